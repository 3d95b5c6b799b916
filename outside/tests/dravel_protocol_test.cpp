// The protocol class over a scripted data source: the states and the
// triplets each one takes, the capability store's answers and checks, the
// notifications through events, and the ends of memory and native
// transfers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "outside/dravel/capability_store.h"
#include "outside/dravel/protocol.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/machine_fixture.h"
#include "platform/twain/one_value.h"

namespace {

using mfp::dravel::ReadItem;
using mfp::dravel::Twain32;

// A data source that records the slots called and serves an image of
// `rows` rows of `rowBytes` bytes.
class ScriptedSource : public mfp::scanner::CTamraScanAppRoot {
 public:
  // Tests compare this list in order. SetProgressVisible, SetInvertFlag, TransferMemory and the
  // size queries leave no entry, so a new push_back in one of them would break the exact list in
  // the state test.
  std::vector<std::string> calls;
  // 0 accepts the open; the refusal test uses 2.
  TW_UINT16 openResult = 0;
  // 0 accepts the enable. The refusal test uses 4, 2 and 5, and each must come out as its own
  // condition code.
  TW_UINT16 enableResult = 0;
  // Answered at the end of an image and passed on as the pending count: 0xFFFF says that more
  // follow, 0 that none do.
  TW_UINT16 moreJobs = 0;
  // 6 is the value with which TransferNative hands out a bitmap; with another value the handle
  // stays untouched.
  TW_UINT16 nativeResult = 6;
  bool failRead = false;
  // 12 bytes are 4 pixels of 3 bytes, which is how GetImageInfo derives the width.
  std::uint32_t rowBytes = 12;
  std::int32_t rows = 5;
  // Refilled by GetImageInfo and used up by TransferMemory, so a second image delivers rows only
  // after its information has been asked for again.
  std::uint32_t rowsLeft = 5;
  // Points back at the protocol under test, set by the fixture and not owned. The slots test it
  // for null before they call back.
  Twain32* protocol = nullptr;
  // -1 means not told yet, which keeps a missing call apart from a real 0 or 1.
  int progressVisible = -1;          // as ENABLEDS told it
  int invert = -1;
  std::vector<std::uint32_t> cancelledAtEnd;  // the cancelled flag at each end of an image

  TW_UINT16 OpenSource() override {
    calls.push_back("open");
    return openResult;
  }
  // What a source pushes while it opens: its default job's values.
  void InitCapabilities() override {
    calls.push_back("push");
    if (!protocol) return;
    // WhatTheSourcePushesAtOpenIsTheDefault relies on these values. No pixel type is pushed, so
    // that capability keeps the protocol's own default.
    protocol->ICap_SetXCurResolution(CTWAIN32::FloatToFIX32(100));
    protocol->ICap_SetCurGamma(CTWAIN32::FloatToFIX32(1.5f));
    TW_IMAGELAYOUT layout{};
    // Each pair is the whole part and the fraction of a FIX32, in the order left, top, right,
    // bottom: a frame from (0, 0) to (4, 6).
    layout.Frame = TW_FRAME{{0, 0}, {0, 0}, {4, 0}, {6, 0}};
    protocol->ImageInfo_SetImageLayout(layout);
  }
  void SetProgressVisible(TW_UINT16 visible) override { progressVisible = visible; }
  void SetInvertFlag(std::uint32_t flag) override { invert = static_cast<int>(flag); }
  TW_UINT16 CommitCapabilities() override {
    calls.push_back("pull");
    return 0;
  }
  TW_UINT16 EnableUi(TW_UINT16 show, HWND, std::uint32_t, std::uint32_t) override {
    calls.push_back(show ? "enable-ui" : "enable");
    return enableResult;
  }
  void DisableUi() override { calls.push_back("disable"); }
  TW_UINT16 EndOfTransfer() override {
    calls.push_back("end");
    // The flag is sampled during the call because the protocol may lower it afterwards, as the
    // transfer count test shows.
    if (protocol) cancelledAtEnd.push_back(protocol->ScanCancelled());
    return moreJobs;
  }
  // Samples the flag into the same list as EndOfTransfer, so a test sees one sequence whichever of
  // the two slots the protocol picks.
  TW_UINT16 AdvanceJob() override {
    calls.push_back("advance");
    if (protocol) cancelledAtEnd.push_back(protocol->ScanCancelled());
    return moreJobs;
  }
  TW_UINT16 ResetTransfers() override {
    calls.push_back("reset");
    return 1;
  }
  TW_UINT16 GetImageInfo(TW_IMAGEINFO* info) override {
    calls.push_back("info");
    *info = TW_IMAGEINFO{};
    info->ImageWidth = static_cast<TW_INT32>(rowBytes / 3);
    info->ImageLength = rows;
    info->BitsPerPixel = 24;
    rowsLeft = static_cast<std::uint32_t>(rows);
    // Success is 1 here and in TransferMemory, while OpenSource and EnableUi succeed with 0.
    return 1;
  }
  std::uint32_t GetBytesPerLine(TW_IMAGEINFO*) override { return rowBytes; }
  std::uint32_t GetSpoolSize() override { return 1000; }
  TW_UINT16 TransferMemory(void* buffer, std::uint32_t size, std::uint32_t* written) override {
    *written = 0;
    if (failRead) {
      // The cancel is raised before the failure is returned, so the protocol finds the flag set
      // when it turns the 0 into a return code.
      if (protocol) protocol->SetScanCancel();
      return 0;
    }
    // Hands out whole rows only. With a 24-byte buffer and 5 rows of 12 bytes, the calls give 2, 2
    // and 1 rows.
    std::uint32_t n = std::min(size / rowBytes, rowsLeft);
    std::memset(buffer, 0x5A, n * rowBytes);
    rowsLeft -= n;
    *written = n * rowBytes;
    return 1;
  }
  TW_UINT16 TransferNative(HGLOBAL* bitmap) override {
    calls.push_back("native");
    // The block is zeroed and movable, and it belongs to the receiver: the tests free it with
    // GlobalFree.
    if (nativeResult == 6) *bitmap = GlobalAlloc(GHND, 64);
    return nativeResult;
  }
};

// Joins one scripted source to one protocol object and wraps the triplets the tests send most. The
// helpers go through Run as an application's calls would, so the tests check state changes and not
// just return values.
class ProtocolTest : public mfp::testing::MachineTest {
 protected:
  ProtocolTest() { source_.protocol = &protocol_; }

  TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    return protocol_.Run(nullptr, dg, dat, msg, data);
  }
  // Asked directly after the call under test, before another triplet can replace the condition.
  // After a success the expected answer is TWCC_SUCCESS.
  TW_UINT16 Condition() {
    TW_STATUS status{};
    Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
  }
  void Open() { ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, nullptr), TWRC_SUCCESS); }
  // With show at 0 the next event already reports a transfer as ready. With 1 the protocol waits
  // until NotifyXferReady is called.
  void Enable(TW_UINT16 show = 0) {
    TW_USERINTERFACE ui{show, 0, HWND{}};
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  }
  TW_UINT16 ProcessEvent(TW_UINT16* message) {
    MSG msg{};
    // The message starts as 0xEEEE, so a test that expects MSG_NULL proves the protocol wrote the
    // field.
    TW_EVENT event{&msg, 0xEEEE};
    TW_UINT16 rc = Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
    *message = event.TWMessage;
    return rc;
  }
  // Opens, enables without an interface and fetches the ready message, since it is the event that
  // moves the state from 5 to 6. A failed ASSERT in here leaves only the helper, not the calling
  // test.
  void ToState6() {
    Open();
    Enable();
    TW_UINT16 message = 0;
    ASSERT_EQ(ProcessEvent(&message), TWRC_DSEVENT);
    ASSERT_EQ(message, MSG_XFERREADY);
    ASSERT_EQ(protocol_.State(), 6);
  }
  // SET of a one-value container.
  TW_UINT16 SetCap(TW_UINT16 id, TW_UINT16 type, TW_UINT32 item) {
    // The item is a raw 32-bit word, so a FIX32 value must be packed into it first. The result is
    // the return code of the SET triplet.
    return mfp::twain::SetOneValue(id, type, item, [&](TW_CAPABILITY* cap) {
      return Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, cap);
    });
  }
  // GET: the container's bytes.
  std::vector<std::uint8_t> GetCap(TW_UINT16 id, TW_UINT16 msg, TW_UINT16* conType) {
    // TWON_DONTCARE16 leaves the choice of container to the protocol, which writes the chosen type
    // back into the structure.
    TW_CAPABILITY cap{id, TWON_DONTCARE16, HGLOBAL{}};
    // A refusal gives an empty vector and leaves *conType alone, so callers that index the bytes
    // count on success.
    if (Call(DG_CONTROL, DAT_CAPABILITY, msg, &cap) != TWRC_SUCCESS) return {};
    *conType = cap.ConType;
    auto* p = static_cast<std::uint8_t*>(GlobalLock(cap.hContainer));
    // The bytes are copied out before the handle is unlocked and freed, because the container
    // belongs to the application after a GET.
    std::vector<std::uint8_t> bytes(p, p + GlobalSize(cap.hContainer));
    GlobalUnlock(cap.hContainer);
    GlobalFree(cap.hContainer);
    return bytes;
  }

  // Declared before protocol_, which takes its address on construction; members are built in
  // declaration order and destroyed in reverse.
  ScriptedSource source_;
  Twain32 protocol_{&source_};
};

TEST_F(ProtocolTest, StatesFollowTheTripletsAndRefuseOutOfOrderOnes) {
  struct Step {
    TW_UINT32 dg;
    TW_UINT16 dat, msg;
  };
  // Before the source is open only identity, open and status come.
  for (Step s : {Step{DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS}, Step{DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT},
                 Step{DG_IMAGE, DAT_IMAGEINFO, MSG_GET}, Step{DG_CONTROL, DAT_CAPABILITY, MSG_GET},
                 Step{DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER}, Step{DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS}}) {
    // One zeroed buffer serves for each structure, as a refused triplet should not need its
    // contents.
    std::uint8_t scratch[64] = {};
    EXPECT_EQ(Call(s.dg, s.dat, s.msg, scratch), TWRC_FAILURE) << s.dat << "/" << s.msg;
    EXPECT_EQ(Condition(), TWCC_SEQERROR);
  }
  Open();
  EXPECT_EQ(protocol_.State(), 4);
  // A second open is out of order too and must leave the session open.
  EXPECT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, nullptr), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_SEQERROR);
  TW_IMAGEINFO info{};
  // Image information belongs to state 6, so it is refused in state 4 although the source is open.
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_FAILURE);
  Enable();
  EXPECT_EQ(protocol_.State(), 5);
  // Capabilities are read-only once enabled.
  EXPECT_EQ(SetCap(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_SEQERROR);
  // Closing from state 5 is refused; the source has to be disabled first, as done below.
  EXPECT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_FAILURE);
  TW_UINT16 message = 0;
  EXPECT_EQ(ProcessEvent(&message), TWRC_DSEVENT);
  EXPECT_EQ(message, MSG_XFERREADY);
  EXPECT_EQ(protocol_.State(), 6);
  TW_PENDINGXFERS pending{};
  // RESET drops what is pending and goes from state 6 to 5 in one call, without a transfer.
  EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
  EXPECT_EQ(protocol_.State(), 5);
  EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS);
  EXPECT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
  EXPECT_EQ(protocol_.State(), 3);
  // The exact list also proves that the refused triplets never reached the recorded slots. The
  // capabilities are pulled before the source is enabled, and closing adds no entry.
  EXPECT_EQ(source_.calls, (std::vector<std::string>{"open", "push", "pull", "enable", "reset", "disable"}));
}

TEST_F(ProtocolTest, RefusedOpenAndEnableKeepTheirStateWithACondition) {
  // A refused open leaves state 3, so the same object can open once the source agrees.
  source_.openResult = 2;
  EXPECT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, nullptr), TWRC_FAILURE);
  EXPECT_EQ(protocol_.State(), 3);
  source_.openResult = 0;
  Open();
  // A refused enable stays in state 4, which lets the rounds follow one another without a disable
  // between them.
  for (auto [result, condition] : {std::pair{4, TWCC_MAXCONNECTIONS}, std::pair{2, TWCC_LOWMEMORY},
                                   std::pair{5, TWCC_OPERATIONERROR}}) {
    source_.enableResult = static_cast<TW_UINT16>(result);
    TW_USERINTERFACE ui{0, 0, HWND{}};
    EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_FAILURE);
    EXPECT_EQ(Condition(), condition);
    EXPECT_EQ(protocol_.State(), 4);
  }
}

TEST_F(ProtocolTest, NotificationsComeWithTheNextEvent) {
  Open();
  Enable(1);  // with the settings interface nothing is ready yet
  TW_UINT16 message = 0;
  EXPECT_EQ(ProcessEvent(&message), TWRC_NOTDSEVENT);
  EXPECT_EQ(message, MSG_NULL);
  // The notification only leaves a message behind; the application learns of it from its next
  // event. A close request keeps state 5, since disabling is left to the application.
  protocol_.NotifyCloseDSReq();
  EXPECT_EQ(ProcessEvent(&message), TWRC_DSEVENT);
  EXPECT_EQ(message, MSG_CLOSEDSREQ);
  EXPECT_EQ(protocol_.State(), 5);
  // Here the event does change the state: reporting the transfer as ready moves it from 5 to 6.
  protocol_.NotifyXferReady();
  EXPECT_EQ(ProcessEvent(&message), TWRC_DSEVENT);
  EXPECT_EQ(message, MSG_XFERREADY);
  EXPECT_EQ(protocol_.State(), 6);
}

TEST_F(ProtocolTest, SetChecksValuesAgainstWhatIsAdvertised) {
  Open();
  // Packs a FIX32 as the item of a one-value container: whole part in the low 16 bits, fraction in
  // the high 16, so 600 becomes 0x00000258. The cast through uint16 keeps a negative whole part
  // from spreading its sign into the fraction.
  auto fix = [](float v) {
    TW_FIX32 f = CTWAIN32::FloatToFIX32(v);
    return static_cast<TW_UINT32>(static_cast<std::uint16_t>(f.Whole)) | (static_cast<TW_UINT32>(f.Frac) << 16);
  };
  // Pushed before the cases run, so 9601 lies just outside the advertised range.
  protocol_.ICap_SetXMaxResolution(CTWAIN32::FloatToFIX32(9600));
  // The cases share one session and their order matters. Shadow 255 fails against the highlight in
  // force; once highlight is 100, shadow 99 passes because it lies just below.
  struct Case {
    TW_UINT16 cap, type;
    TW_UINT32 item;
    TW_UINT16 rc, condition;
  } cases[] = {
      {ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY, TWRC_SUCCESS, TWCC_SUCCESS},
      {ICAP_PIXELTYPE, TWTY_UINT16, 3, TWRC_FAILURE, TWCC_BADVALUE},            // not in the enumeration
      {ICAP_XRESOLUTION, TWTY_FIX32, fix(600), TWRC_SUCCESS, TWCC_SUCCESS},
      {ICAP_XRESOLUTION, TWTY_FIX32, fix(9601), TWRC_FAILURE, TWCC_BADVALUE},   // above the pushed maximum
      {ICAP_XRESOLUTION, TWTY_UINT16, 600, TWRC_FAILURE, TWCC_BADVALUE},        // FIX32 only
      {ICAP_BRIGHTNESS, TWTY_FIX32, fix(-1000.5f), TWRC_FAILURE, TWCC_BADVALUE},
      {ICAP_SHADOW, TWTY_FIX32, fix(255), TWRC_FAILURE, TWCC_BADVALUE},         // not below the highlight
      {ICAP_HIGHLIGHT, TWTY_FIX32, fix(100), TWRC_SUCCESS, TWCC_SUCCESS},
      {ICAP_SHADOW, TWTY_FIX32, fix(99), TWRC_SUCCESS, TWCC_SUCCESS},
      {ICAP_PHYSICALWIDTH, TWTY_FIX32, fix(3), TWRC_FAILURE, TWCC_BADVALUE},    // read-only
      {ZCAP_COLORWIZARD, TWTY_UINT16, 15, TWRC_SUCCESS, TWCC_SUCCESS},
      {ZCAP_COLORWIZARD, TWTY_UINT16, 16, TWRC_FAILURE, TWCC_BADVALUE},
      {0x7777, TWTY_UINT16, 0, TWRC_FAILURE, TWCC_BADCAP},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetCap(c.cap, c.type, c.item), c.rc) << std::hex << c.cap << " " << c.item;
    EXPECT_EQ(Condition(), c.condition) << std::hex << c.cap;
  }
  EXPECT_EQ(protocol_.ICap_GetCurPixelType(), TWPT_GRAY);
  // Still 600: neither the value above the maximum nor the one of the wrong type replaced it.
  EXPECT_EQ(CTWAIN32::FIX32ToFloat(protocol_.ICap_GetXCurResolution()), 600.0f);
  EXPECT_TRUE(protocol_.CapIsSet(ICAP_XRESOLUTION));
  // A refused SET must not mark the capability as negotiated.
  EXPECT_FALSE(protocol_.ICap_GetbBrightnessIsSet());
  EXPECT_EQ(protocol_.ZoltCap_GetCurColorWizard(), 15);
  EXPECT_TRUE(protocol_.ZoltCap_GetbCurColorWizardIsSet());
}

TEST_F(ProtocolTest, GetAnswersWithTheCapabilitysContainer) {
  Open();
  protocol_.ICap_SetXCurResolution(CTWAIN32::FloatToFIX32(150));
  TW_UINT16 type = 0;
  auto range = GetCap(ICAP_XRESOLUTION, MSG_GET, &type);
  ASSERT_EQ(type, TWON_RANGE);
  ASSERT_EQ(range.size(), sizeof(TW_RANGE));
  // ReadItem decodes the bytes by the item type given, so a FIX32 compares as a plain number.
  EXPECT_EQ(ReadItem(&range[offsetof(TW_RANGE, CurrentValue)], TWTY_FIX32), 150);
  auto enumeration = GetCap(ICAP_PIXELTYPE, MSG_GET, &type);
  ASSERT_EQ(type, TWON_ENUMERATION);
  // The list follows the header directly: three pixel types of 2 bytes each.
  ASSERT_EQ(enumeration.size(), sizeof(TW_ENUMERATION) + 3 * 2);
  EXPECT_EQ(ReadItem(&enumeration[offsetof(TW_ENUMERATION, NumItems)], TWTY_UINT32), 3);
  // Offset 4 is the third 16-bit item, after two of 2 bytes.
  EXPECT_EQ(ReadItem(&enumeration[sizeof(TW_ENUMERATION) + 4], TWTY_UINT16), TWPT_RGB);
  auto current = GetCap(ICAP_PIXELTYPE, MSG_GETCURRENT, &type);
  EXPECT_EQ(type, TWON_ONEVALUE);
  auto support = GetCap(ICAP_PHYSICALWIDTH, MSG_QUERYSUPPORT, &type);
  // No SET bit is present, in line with the refusal of a SET of this capability in the test above.
  EXPECT_EQ(ReadItem(&support[offsetof(TW_ONEVALUE, Item)], TWTY_INT32),
            TWQC_GET | TWQC_GETCURRENT | TWQC_GETDEFAULT);
  // RESET brings the default back and forgets the negotiation.
  ASSERT_EQ(SetCap(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
  auto reset = GetCap(ICAP_PIXELTYPE, MSG_RESET, &type);
  // The answer to RESET already carries the restored value, so the application needs no second
  // GET.
  EXPECT_EQ(ReadItem(&reset[offsetof(TW_ONEVALUE, Item)], TWTY_UINT16), TWPT_RGB);
  EXPECT_FALSE(protocol_.CapIsSet(ICAP_PIXELTYPE));
  // The supported list: the data source's and then the vendor capabilities.
  auto supported = GetCap(CAP_SUPPORTEDCAPS, MSG_GET, &type);
  EXPECT_EQ(type, TWON_ARRAY);
  // The count is pinned, so adding a supported capability means changing this number.
  EXPECT_EQ(ReadItem(&supported[offsetof(TW_ARRAY, NumItems)], TWTY_UINT32), 14);
  EXPECT_EQ(ReadItem(&supported[sizeof(TW_ARRAY)], TWTY_UINT16), ZCAP_BLUR);
}

TEST_F(ProtocolTest, MemoryTransferEndsOnTheBlockThatCompletesTheImage) {
  ToState6();
  TW_SETUPMEMXFER setup{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
  // The unary plus gives the macro a copy of the value instead of a reference to the field, which
  // a packed structure may not allow.
  EXPECT_EQ(+setup.MinBufSize, 12u);  // one row
  EXPECT_EQ(+setup.MaxBufSize % 12, 0u);
  std::vector<std::uint8_t> buffer(24);
  TW_IMAGEMEMXFER xfer{};
  // 11 bytes is one less than a row, although the buffer behind it is larger: the protocol has to
  // go by the stated length. The refusal leaves state 6, so the same request can be repeated with
  // a proper length.
  xfer.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, 11, buffer.data()};
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_FAILURE);  // below one row
  EXPECT_EQ(Condition(), TWCC_BADVALUE);
  EXPECT_EQ(protocol_.State(), 6);
  xfer.Memory.Length = 24;
  std::vector<TW_UINT16> codes;
  std::vector<TW_UINT32> offsets;
  for (int i = 0; i < 3; ++i) {
    codes.push_back(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer));
    offsets.push_back(+xfer.YOffset);
  }
  // The block with the last row answers TWRC_XFERDONE itself; no further empty call is needed to
  // learn of the end.
  EXPECT_EQ(codes, (std::vector<TW_UINT16>{TWRC_SUCCESS, TWRC_SUCCESS, TWRC_XFERDONE}));
  // The offset is the number of rows delivered before the block: 2 rows a block give 0, 2 and 4,
  // and the last block holds the one row left of 5.
  EXPECT_EQ(offsets, (std::vector<TW_UINT32>{0, 2, 4}));
  EXPECT_EQ(+xfer.Rows, 1u);
  EXPECT_EQ(+xfer.BytesWritten, 12u);
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_FAILURE);  // nothing after the image
  // A further job keeps state 6 and asks for its information anew.
  source_.moreJobs = 0xFFFF;
  TW_PENDINGXFERS pending{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  EXPECT_EQ(pending.Count, 0xFFFF);
  EXPECT_EQ(protocol_.State(), 6);
  // Rows come again only because the protocol asked for the new image's information, which refills
  // the source.
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_SUCCESS);
  source_.moreJobs = 0;
  // Only two of the five rows were fetched; an image may be ended early.
  ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  EXPECT_EQ(pending.Count, 0);
  EXPECT_EQ(protocol_.State(), 5);
  // Two images make two requests for information and two ends, however many blocks each took.
  EXPECT_EQ(std::count(source_.calls.begin(), source_.calls.end(), "info"), 2);
  EXPECT_EQ(std::count(source_.calls.begin(), source_.calls.end(), "end"), 2);
}

TEST_F(ProtocolTest, AFailedReadCancelsTheTransfer) {
  ToState6();
  source_.failRead = true;
  std::vector<std::uint8_t> buffer(24);
  TW_IMAGEMEMXFER xfer{};
  xfer.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, 24, buffer.data()};
  // The source raised the cancel flag and returned 0, and the protocol reports that as a cancel
  // instead of a failure.
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_CANCEL);
  EXPECT_EQ(protocol_.ScanCancelled(), 1u);
}

TEST_F(ProtocolTest, NativeTransferHandsOutTheBitmapOnce) {
  ToState6();
  TW_HANDLE bitmap{};
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &bitmap), TWRC_XFERDONE);
  EXPECT_TRUE(bitmap);
  // The bitmap is the application's from here on, so the test frees it.
  GlobalFree(bitmap);
  // State 7 lasts until ENDXFER, which is why a second request for the same image is out of order.
  EXPECT_EQ(protocol_.State(), 7);
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &bitmap), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_SEQERROR);
  TW_PENDINGXFERS pending{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  // No memory for the bitmap: the image stays pending.
  protocol_.NotifyXferReady();
  TW_UINT16 message = 0;
  ASSERT_EQ(ProcessEvent(&message), TWRC_DSEVENT);
  // 2 reports a lack of memory. The state stays 6, so the application could free some and ask
  // again.
  source_.nativeResult = 2;
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &bitmap), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_LOWMEMORY);
  EXPECT_EQ(protocol_.State(), 6);
}

}  // namespace

namespace {

TEST_F(ProtocolTest, DriverParametersCarryTheNegotiatedValues) {
  Open();
  mfp::scanner::DEBUGPARAM param{};
  // Each byte holds its own index, so a byte the protocol overwrites can be told from one it
  // passes through.
  for (std::size_t i = 0; i < sizeof param.bytes; ++i) param.bytes[i] = static_cast<std::uint8_t>(i);
  protocol_.ZoltCap_SettwDebugParam(param);
  protocol_.ZoltCap_SetCurDrvBufferSize(1u << 20);
  ASSERT_EQ(SetCap(ZCAP_TESTMODE, TWTY_UINT8, 9), TWRC_SUCCESS);
  // The refused size must leave the 1 << 20 set above in force, which the check of bytes 29 to 31
  // confirms.
  ASSERT_EQ(SetCap(ZCAP_DRVBUFFERSIZE, TWTY_UINT32, 0x10), TWRC_FAILURE);  // below the smallest spool
  const mfp::scanner::DEBUGPARAM back = protocol_.ZoltCap_GettwDebugParam();
  // Byte 24 held 24 before; the 9 comes from the negotiated test mode.
  EXPECT_EQ(back.bytes[24], 9);
  // The buffer size lies low byte first: 1 << 20 is 0x100000, stored as 0x00, 0x00, 0x10.
  EXPECT_EQ(back.bytes[29] | (back.bytes[30] << 8) | (back.bytes[31] << 16), 1 << 20);
  EXPECT_EQ(back.bytes[40], 40);  // the rest passes through
}

}  // namespace

namespace {

// What the source pushes while it opens is its default: GETDEFAULT and
// RESET answer it, for the layout too, and a new session forgets what the
// application negotiated in the last one.
TEST_F(ProtocolTest, WhatTheSourcePushesAtOpenIsTheDefault) {
  Open();
  auto fix = [](float v) { return mfp::twain::Fix32Item(CTWAIN32::FloatToFIX32(v)); };
  TW_UINT16 type = 0;
  auto value = [&](TW_UINT16 cap, TW_UINT16 msg) {
    // A refused GET gives no bytes and becomes -1, which matches none of the expected values. The
    // item is read as FIX32, so the helper suits only capabilities of that type.
    auto bytes = GetCap(cap, msg, &type);
    return bytes.size() >= sizeof(TW_ONEVALUE) ? ReadItem(&bytes[offsetof(TW_ONEVALUE, Item)], TWTY_FIX32) : -1.0;
  };
  EXPECT_EQ(value(ICAP_XRESOLUTION, MSG_GETDEFAULT), 100);
  EXPECT_EQ(value(ICAP_GAMMA, MSG_GETDEFAULT), 1.5);
  ASSERT_EQ(SetCap(ICAP_XRESOLUTION, TWTY_FIX32, fix(300)), TWRC_SUCCESS);
  EXPECT_EQ(value(ICAP_XRESOLUTION, MSG_RESET), 100);
  // RESET must store the default as well as answer it, so the current value is asked for
  // separately.
  EXPECT_EQ(value(ICAP_XRESOLUTION, MSG_GETCURRENT), 100);

  TW_IMAGELAYOUT layout{};
  layout.Frame = TW_FRAME{{1, 0}, {1, 0}, {2, 0}, {2, 0}};
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
  // The order matters: the default is asked for while the negotiated frame is still in force, then
  // RESET puts the default back, and the plain GET shows that it stayed.
  for (TW_UINT16 msg : {MSG_GETDEFAULT, MSG_RESET, MSG_GET}) {
    TW_IMAGELAYOUT got{};
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, msg, &got), TWRC_SUCCESS) << msg;
    EXPECT_EQ(got.Frame.Left.Whole, 0) << msg;
    EXPECT_EQ(got.Frame.Bottom.Whole, 6) << msg;
  }

  ASSERT_EQ(SetCap(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY), TWRC_SUCCESS);
  ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
  Open();
  // The source pushes no pixel type, so gray gives way to the protocol's default.
  EXPECT_EQ(protocol_.ICap_GetCurPixelType(), TWPT_RGB);
  EXPECT_FALSE(protocol_.CapIsSet(ICAP_PIXELTYPE));
}

// ENABLEDS tells the source whether to show its progress and whether the
// application wants 0 to be white.
TEST_F(ProtocolTest, EnableTellsTheSourceItsIndicatorsAndPixelFlavour) {
  struct Case {
    TW_UINT32 indicators, flavour;
    int visible, invert;
  };
  for (const Case& c : {Case{1, TWPF_CHOCOLATE, 1, 0}, Case{0, TWPF_VANILLA, 0, 1}}) {
    Open();
    ASSERT_EQ(SetCap(CAP_INDICATORS, TWTY_BOOL, c.indicators), TWRC_SUCCESS);
    ASSERT_EQ(SetCap(ICAP_PIXELFLAVOR, TWTY_UINT16, c.flavour), TWRC_SUCCESS);
    Enable();
    EXPECT_EQ(source_.progressVisible, c.visible);
    EXPECT_EQ(source_.invert, c.invert);
    // Returns to state 3, without which the next round's Open would be refused.
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS);
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
  }
}

// The bit depth is bits a sample of the pixel type in force; 16 asks for
// the vendor scan mode of 16-bit samples, and that mode answers 16.
TEST_F(ProtocolTest, BitDepthFollowsThePixelTypeAndAsksForWideSamples) {
  Open();
  struct Step {
    TW_UINT16 cap;
    TW_UINT32 value;
    TW_UINT16 rc;
    double depth;
    TW_UINT16 scanMode;
  };
  // Each step builds on the one before. Depth 16 selects scan mode 3; black and white answers 1
  // but keeps the mode, so going to gray answers 16 again. Depth 8 then returns the mode to 0, and
  // setting mode 3 directly brings 16 back. Refused depths change nothing.
  const Step steps[] = {
      {ICAP_BITDEPTH, 16, TWRC_SUCCESS, 16, 3},   {ICAP_PIXELTYPE, TWPT_BW, TWRC_SUCCESS, 1, 3},
      {ICAP_BITDEPTH, 8, TWRC_FAILURE, 1, 3},     {ICAP_PIXELTYPE, TWPT_GRAY, TWRC_SUCCESS, 16, 3},
      {ICAP_BITDEPTH, 8, TWRC_SUCCESS, 8, 0},     {ZCAP_SCANMODE, 3, TWRC_SUCCESS, 16, 3},
      {ICAP_BITDEPTH, 12, TWRC_FAILURE, 16, 3},
  };
  TW_UINT16 type = 0;
  auto current = GetCap(ICAP_BITDEPTH, MSG_GETCURRENT, &type);
  // Before any step the default colour type answers 8, bits a sample and not 24 a pixel.
  EXPECT_EQ(ReadItem(&current[offsetof(TW_ONEVALUE, Item)], TWTY_UINT16), 8);
  for (const Step& s : steps) {
    EXPECT_EQ(SetCap(s.cap, TWTY_UINT16, s.value), s.rc) << std::hex << s.cap << " " << s.value;
    current = GetCap(ICAP_BITDEPTH, MSG_GETCURRENT, &type);
    EXPECT_EQ(ReadItem(&current[offsetof(TW_ONEVALUE, Item)], TWTY_UINT16), s.depth) << s.value;
    EXPECT_EQ(protocol_.ZoltCap_GetCurScanMode(), s.scanMode) << s.value;
  }
  EXPECT_TRUE(protocol_.ZoltCap_GetbScanModeIsSet());
}

// A transfer count of 2: the end of the second image tells the source the
// sequence is over (the cancelled flag) and answers no pending transfer;
// no image at all is no count.
TEST_F(ProtocolTest, TheTransferCountEndsTheJobSequence) {
  Open();
  EXPECT_EQ(SetCap(CAP_XFERCOUNT, TWTY_INT16, 0), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_BADVALUE);
  ASSERT_EQ(SetCap(CAP_XFERCOUNT, TWTY_INT16, 2), TWRC_SUCCESS);
  // The source goes on promising more images, so only the transfer count can end the sequence.
  source_.moreJobs = 0xFFFF;
  Enable();
  TW_UINT16 message = 0;
  ASSERT_EQ(ProcessEvent(&message), TWRC_DSEVENT);
  TW_HANDLE bitmap{};
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &bitmap), TWRC_XFERDONE);
  GlobalFree(bitmap);
  TW_PENDINGXFERS pending{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  EXPECT_EQ(pending.Count, 0xFFFF);
  EXPECT_EQ(protocol_.State(), 6);
  // The second image is passed over; it still counts.
  ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  // The protocol answers 0 although the source returned 0xFFFF.
  EXPECT_EQ(pending.Count, 0);
  EXPECT_EQ(protocol_.State(), 5);
  // The flag is down at the end of the first image and up at the end of the second.
  EXPECT_EQ(source_.cancelledAtEnd, (std::vector<std::uint32_t>{0, 1}));
  // The flag was raised for that one call only and must not look like a cancel by the user
  // afterwards.
  EXPECT_EQ(protocol_.ScanCancelled(), 0u);
}

}  // namespace
