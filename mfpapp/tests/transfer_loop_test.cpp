// The transfer loop against a scripted source: a queue of images, each
// member able to fail, and a host that records what it was asked.
#include "mfpapp/transfer_loop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <utility>

#include "mfpapp/tests/settings_values.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/control.h"
#include "platform/machine/registry.h"
#include "platform/testing/machine_fixture.h"

namespace mfp::mfpapp {
namespace {

// A scripted image. A negative height stands for top-down rows, and an announced count of 0 or
// more replaces the computed one, so header and byte count can disagree.
struct FakeImage {
  int width, height, bits;
  std::int64_t announced = -1;  // byte count the size query gives (-1: the header's)
};

// Plays the source for RunTransferLoop. The image at the front of the queue answers two queries
// with null bits, then one transfer, which removes it. Only DoMemXfer looks at the failing set;
// the other members give fixed answers or count their calls.
class FakeDriver : public CTwainDriver {
 public:
  std::deque<FakeImage> images;
  std::set<std::string> failing;  // members that answer 0
  // formatQueries counts the null-bits calls for the front image and goes back to 0 after its
  // transfer; the other three run for the driver's whole life.
  int formatQueries = 0, cancels = 0, disables = 0, closes = 0;

  int LoadSM() override { return 1; }
  int OpenSM(HWND) override { return 1; }
  int CloseSM(HWND) override { return 1; }
  int UnloadSM() override { return 1; }
  int GetAllDriverName(char names[kMaxNames][kNameBytes], const char*) override {
    names[0][0] = '\0';
    return 1;
  }
  int GetDefaultDriverName(char name[kNameBytes], const char*) override {
    name[0] = '\0';
    return 0;
  }
  int OpenDS(const char*) override { return 1; }
  int EnableDS(int, HWND) override { return 1; }
  int DisableDS(int, HWND) override { return ++disables; }
  int CloseDS() override { return ++closes; }
  std::uint16_t TwainFilter(MSG*) override { return kNoEvent; }
  int DoMemXfer(BITMAPINFO* header, BYTE* bits, tagScanData* data) override {
    // An empty queue answers 0 to the format query, which the loop takes as its normal end,
    // LoopEnd::NoImage.
    if (images.empty()) return 0;
    const FakeImage& f = images.front();
    if (!bits) {
      ++formatQueries;
      // The first query for an image is the format query and a later one is the size query, so a
      // test can fail either by name.
      if (failing.count(formatQueries == 1 ? "format" : "size")) return 0;
      // Clears the colour table along with the header, so the pointer must lead to a whole
      // ImageHeader, not just a BITMAPINFO.
      std::memset(header, 0, sizeof(ImageHeader));
      header->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      header->bmiHeader.biWidth = f.width;
      header->bmiHeader.biHeight = f.height;
      header->bmiHeader.biBitCount = static_cast<WORD>(f.bits);
      // The absolute height keeps the count positive for top-down rows, so in that case it is the
      // sign of the height that HeaderFits refuses.
      const std::int64_t bytes = RowBytes(f.width, f.bits) * std::abs(f.height);
      data->byteCount = static_cast<std::uint32_t>(f.announced >= 0 ? f.announced : bytes);
      return 1;
    }
    if (failing.count("transfer")) return 0;
    // Writes as many bytes as the caller's data announces, so the loop must pass on the size
    // query's answer with a buffer at least that large.
    std::memset(bits, 0x5A, data->byteCount);
    images.pop_front();
    formatQueries = 0;
    return 1;
  }
  int CancelXfer() override { return ++cancels; }
  int GetCapImageType(int* type) override {
    *type = 2;
    return 1;
  }
};

// Answers the loop's prompts from flags and records each question, delivery and error box in
// order.
class FakeHost : public LoopHost {
 public:
  std::string folder;
  bool cancelSave = false, cancelPrinter = false, cancelOcr = false, refuseWorker = false;
  std::vector<std::string> asked;
  std::vector<ScannedImage> delivered;
  std::vector<UINT> boxes;
  int saves = 0;
  std::function<void()> afterDelivery;  // runs once, after the first delivery

  bool AskSaveFile(bool is48, std::string* target) override {
    asked.push_back(is48 ? "save48" : "save");
    // Cancelling leaves the target empty and the count of saves unchanged, so the loop has no file
    // to remove.
    if (cancelSave) return false;
    *target = folder + "Image" + std::to_string(++saves) + ".bmp";
    // A real file is made so that tests can see whether the loop deletes it. The handle is closed
    // at once because, with no sharing allowed, an open one would block that deletion.
    HANDLE h = CreateFileA(target->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(h);
    return true;
  }
  bool SelectPrinter() override {
    asked.push_back("printer");
    return !cancelPrinter;
  }
  bool AskOcrOutputFile(std::string* output) override {
    asked.push_back("ocr");
    *output = folder + "page.txt";
    return !cancelOcr;
  }
  bool Deliver(ScannedImage image) override {
    if (refuseWorker) return false;
    delivered.push_back(std::move(image));
    // The member is emptied before the function runs, so later deliveries find nothing to call.
    if (afterDelivery) std::exchange(afterDelivery, nullptr)();
    return true;
  }
  void Box(UINT id) override { boxes.push_back(id); }
};

class TransferLoopTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    GetTempPathA(sizeof temp, temp);
    host_.folder = temp;
  }
  static void Set(const std::string& key, const char* name, const std::string& value) {
    SetUserString(key, name, value);
  }
  bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

  FakeDriver driver_;
  FakeHost host_;
};

// With no destination set, each image takes the file prompt. A fourth pass finds the queue empty
// and ends the loop without a cancel.
TEST_F(TransferLoopTest, EveryPendingImageReachesItsDestinationInTurn) {
  driver_.images = {{100, 50, 24}, {64, 10, 48}, {33, 7, 1}};
  EXPECT_EQ(RunTransferLoop(driver_, host_, HWND{}), LoopEnd::NoImage);
  ASSERT_EQ(host_.delivered.size(), 3u);
  EXPECT_EQ(host_.asked, (std::vector<std::string>{"save", "save48", "save"}));
  EXPECT_EQ(host_.delivered[0].target, host_.folder + "Image1.bmp");
  EXPECT_EQ(host_.delivered[1].header.header.biBitCount, 48);
  // A row of 33 one-bit pixels needs 5 bytes, padded to 8; seven rows make 56.
  EXPECT_EQ(host_.delivered[2].byteCount, 8u * 7);
  EXPECT_EQ(host_.delivered[2].bits[0], 0x5A);
  EXPECT_EQ(driver_.cancels, 0);
  EXPECT_TRUE(host_.boxes.empty());
}

// The settings are read anew on each run: 2 leads to the printer prompt and 40 to the program
// under Dest40. The third run asks nothing, hence two prompts for three deliveries.
TEST_F(TransferLoopTest, PromptsFollowTheDestination) {
  const std::string key = kSettingsKey;
  Set(key, "DstID", "2");
  driver_.images = {{10, 10, 8}};
  RunTransferLoop(driver_, host_, HWND{});
  Set(key, "DstID", "40");
  Set(key + "\\Dest40", "Path", "C:\\Ocr\\sprint.exe");
  Set(key + "\\Dest40", "NeedOCR", "TRUE");
  driver_.images = {{10, 10, 8}};
  RunTransferLoop(driver_, host_, HWND{});
  Set(key + "\\Dest40", "NeedOCR", "FALSE");  // the OCR program as a plain program
  driver_.images = {{10, 10, 8}};
  RunTransferLoop(driver_, host_, HWND{});
  EXPECT_EQ(host_.asked, (std::vector<std::string>{"printer", "ocr"}));
  ASSERT_EQ(host_.delivered.size(), 3u);
  EXPECT_EQ(host_.delivered[1].ocrOutput, host_.folder + "page.txt");
  EXPECT_EQ(host_.delivered[1].destination.path, "C:\\Ocr\\sprint.exe");
}

// In each case the first image succeeds and the second fails at another step. 299 bytes is one
// short of the 300 that ten rows of 30 bytes need even before padding.
TEST_F(TransferLoopTest, AFailedPassRemovesOnlyItsOwnFileAndCancels) {
  struct Case {
    const char* name;
    FakeImage second;
    const char* failing;
    bool cancelSave;
  } cases[] = {
      {"transfer fails", {10, 10, 24}, "transfer", false},
      {"size query fails", {10, 10, 24}, "size", false},
      {"prompt cancelled", {10, 10, 24}, "", true},
      {"too few bytes", {10, 10, 24, 299}, "", false},
      {"top-down rows", {10, -10, 24}, "", false},
      {"unknown depth", {10, 10, 32}, "", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriver driver;
    FakeHost host;
    // A prefix for each case keeps one case's leftover files from deciding another's checks.
    host.folder = host_.folder + "case" + std::to_string(++n) + "-";
    driver.images = {{10, 10, 24}, c.second};
    // The first image is delivered; the failure is the second pass's.
    host.afterDelivery = [&] {
      if (*c.failing) driver.failing.insert(c.failing);
      host.cancelSave = c.cancelSave;
    };
    EXPECT_EQ(RunTransferLoop(driver, host, HWND{}), LoopEnd::Failed);
    ASSERT_EQ(host.delivered.size(), 1u);
    EXPECT_TRUE(Exists(host.delivered[0].target));  // the earlier pass's file stays
    // A cancelled prompt is not counted, so saves stays at 1; the other cases fail after the
    // second file was made.
    EXPECT_EQ(host.saves, c.cancelSave ? 1 : 2);
    EXPECT_FALSE(Exists(host.folder + "Image2.bmp"));
    EXPECT_EQ(driver.cancels, 1);
  }
}

// The format query comes before the prompts, so its failure looks like an empty queue: no
// question, no file to remove.
TEST_F(TransferLoopTest, AFailedFormatQueryEndsTheLoopWithoutAPrompt) {
  driver_.images = {{10, 10, 24}};
  driver_.failing.insert("format");
  EXPECT_EQ(RunTransferLoop(driver_, host_, HWND{}), LoopEnd::NoImage);
  EXPECT_TRUE(host_.asked.empty());
  EXPECT_TRUE(host_.delivered.empty());
}

// No memory for the image's bits: "Not enough memory", the source
// disabled and closed, the prompt's file removed, and the program ends.
TEST_F(TransferLoopTest, NoMemoryForTheImageClosesTheSource) {
  driver_.images = {{10, 10, 24}};
  // The limit covers only the run and is lifted before the checks.
  mfp::platform::FailAllocationsAfter(0);
  const LoopEnd end = RunTransferLoop(driver_, host_, HWND{});
  mfp::platform::FailAllocationsAfter(-1);
  EXPECT_EQ(end, LoopEnd::OutOfMemory);
  EXPECT_EQ(host_.boxes, std::vector<UINT>{kTextNotEnoughMemory});
  EXPECT_EQ(driver_.disables, 1);
  EXPECT_EQ(driver_.closes, 1);
  // Closing the source takes the place of CancelXfer on this path.
  EXPECT_EQ(driver_.cancels, 0);
  EXPECT_TRUE(host_.delivered.empty());
  EXPECT_FALSE(Exists(host_.folder + "Image1.bmp"));
}

// Both transfers complete before the delivery is refused, so each image leaves the queue, each
// refusal shows one box, and the loop ends as usual.
TEST_F(TransferLoopTest, AWorkerThatCannotStartBoxesAndTheLoopGoesOn) {
  driver_.images = {{10, 10, 24}, {10, 10, 8}};
  host_.refuseWorker = true;
  EXPECT_EQ(RunTransferLoop(driver_, host_, HWND{}), LoopEnd::NoImage);
  EXPECT_EQ(host_.boxes, (std::vector<UINT>{kTextAcceptDataError, kTextAcceptDataError}));
  EXPECT_TRUE(driver_.images.empty());
}

}  // namespace
}  // namespace mfp::mfpapp
