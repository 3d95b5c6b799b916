// The spooler's client side: queues in the machine database and the
// registry, RAW jobs in spool files, job information and job control.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/testing/forked_child.h"
#include "platform/testing/machine_fixture.h"

namespace {

using mfp::platform::AddPrinterQueue;
using mfp::platform::ReadJobSpoolFile;

// Drives the Win32 print calls on a machine with two queues and checks each result through job
// information, the spool file and the last error. A document runs from StartDoc through Write to
// EndDocPrinter on one handle, and the id that StartDoc gives is then the key by which Job and
// ReadJobSpoolFile find it. The derived fixture adds a queue whose driver module rewrites journal
// documents. GetLastError is read straight after the call that failed, since a later call may
// replace its value.
class SpoolerTest : public mfp::testing::MachineTest {
 protected:
  // Covers both overloads of AddPrinterQueue, 8-bit and UTF-16. Tests count on these two queues
  // and on their order, as PrinterQueues()[1] must be the one on LPT1:. A failed ASSERT here makes
  // gtest skip the test's body.
  void SetUp() override {
    ASSERT_TRUE(AddPrinterQueue("MFP Printer", "USB001", "MFP Driver"));
    ASSERT_TRUE(AddPrinterQueue(u"Caf\u00E9", u"LPT1:", u"Other Driver"));
  }

  // Uses EXPECT because gtest's ASSERT macros return void and cannot stand in a function that
  // returns a value. A test therefore runs on after a failed open. The caller closes the handle
  // with ClosePrinter.
  HANDLE Open(const char* name = "MFP Printer") {
    HANDLE h{};
    EXPECT_TRUE(OpenPrinterA(name, &h, nullptr)) << name;
    return h;
  }

  // Returns the new job's id, or 0 when the start is refused. A null datatype leaves the choice to
  // the handle. It must stay static: the lambda run in child processes captures nothing and still
  // calls it.
  static DWORD StartDoc(HANDLE h, const char* name, const char* datatype = "RAW", const char* output = nullptr) {
    DOC_INFO_1A info{const_cast<LPSTR>(name), const_cast<LPSTR>(output), const_cast<LPSTR>(datatype)};
    return StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&info));
  }

  // True only when the call succeeds and also reports the full length as written, so a short write
  // counts as a failure. For an empty string 0 equals 0, and the call's own result decides.
  static bool Write(HANDLE h, const std::string& bytes) {
    DWORD written = 0;
    return WritePrinter(h, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), &written) &&
           written == bytes.size();
  }

  // Level-2 information of a job, or nothing.
  std::optional<JOB_INFO_2W> Job(HANDLE h, DWORD id) {
    DWORD needed = 0;
    // The first call passes no buffer and must fail for lack of room, which also gives the size.
    // Another error, such as a job that this printer does not have, ends here as nullopt.
    if (GetJobW(h, id, 2, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    buffer_.assign(needed, 0);
    if (!GetJobW(h, id, 2, buffer_.data(), needed, &needed)) return std::nullopt;
    JOB_INFO_2W info;
    // Only the fixed structure is copied. Its string and device mode pointers still lead into
    // buffer_, so they hold until the next call of Job, which refills that buffer. Compare or copy
    // the strings before asking for another job.
    std::memcpy(&info, buffer_.data(), sizeof info);
    return info;
  }

  std::vector<BYTE> buffer_;
};

TEST_F(SpoolerTest, QueuesAreInTheRegistryAndNamedWithoutRegardToCase) {
  HKEY key{};
  // The key is opened in lower case although the queue was added as "MFP Printer", so this also
  // checks that the registry finds it whatever the case.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\mfp printer", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  char value[64];
  DWORD size = sizeof value, type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "Port", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_STREQ(value, "USB001");
  // The query overwrites size with the length it found, 7 for "USB001" with its terminator.
  // Without this reset the next query would offer only 7 bytes for "MFP Driver", which needs 11.
  size = sizeof value;
  ASSERT_EQ(RegQueryValueExA(key, "Printer Driver", nullptr, &type, reinterpret_cast<BYTE*>(value), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(value, "MFP Driver");
  RegCloseKey(key);

  std::string error;
  EXPECT_FALSE(AddPrinterQueue("mfp PRINTER", "USB002", "X", &error));
  EXPECT_NE(error.find("already exists"), std::string::npos);
  // An empty name and names with a backslash or a comma are refused. The count of two below shows
  // that none of the refused calls left a queue behind.
  EXPECT_FALSE(AddPrinterQueue("", "USB002", "X"));
  EXPECT_FALSE(AddPrinterQueue("a\\b", "USB002", "X"));
  EXPECT_FALSE(AddPrinterQueue("a,b", "USB002", "X"));
  ASSERT_EQ(mfp::platform::PrinterQueues().size(), 2u);
  EXPECT_EQ(mfp::platform::PrinterQueues()[1].port, u"LPT1:");

  HANDLE h{};
  EXPECT_TRUE(OpenPrinterW(u"CAF\u00C9", &h, nullptr));  // Latin-1 letters fold too
  EXPECT_TRUE(ClosePrinter(h));
  EXPECT_FALSE(OpenPrinterA("No Such Printer", &h, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  // Before the failed open, h still held the handle closed above, so a null here shows that the
  // failure cleared it.
  EXPECT_FALSE(h);
  EXPECT_FALSE(OpenPrinterA(nullptr, &h, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  PRINTER_DEFAULTSA emf{const_cast<LPSTR>("EMF"), nullptr, PRINTER_ACCESS_USE};
  EXPECT_FALSE(OpenPrinterA("MFP Printer", &h, &emf));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATATYPE));
}

TEST_F(SpoolerTest, ARawJobIsSpooledAndStaysQueued) {
  HANDLE h = Open("mfp printer");
  DWORD id = StartDoc(h, "Report", nullptr);  // the handle's datatype: RAW
  ASSERT_NE(id, 0u);
  auto spooling = Job(h, id);
  ASSERT_TRUE(spooling);
  EXPECT_EQ(spooling->Status & JOB_STATUS_SPOOLING, JOB_STATUS_SPOOLING);
  EXPECT_FALSE(ReadJobSpoolFile(id));  // not while it is written

  // Data inside and outside pages, and more than the spooler gathers at once.
  std::string data = "header";
  ASSERT_TRUE(Write(h, data));
  for (int page = 0; page < 2; ++page) {
    ASSERT_TRUE(StartPagePrinter(h));
    ASSERT_TRUE(EndPagePrinter(h));
  }
  std::string big(300000, '\0');
  // As 31 is odd, i * 31 runs through all 256 byte values in each 256 bytes. Zeros and line ends
  // are among them, so text handling or a stop at a terminator would show in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  ASSERT_TRUE(Write(h, big));
  data += big;
  // An empty write succeeds and adds nothing, which is why data is not extended here.
  ASSERT_TRUE(Write(h, ""));
  ASSERT_TRUE(EndDocPrinter(h));

  auto done = Job(h, id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->JobId, id);
  EXPECT_EQ(std::u16string(done->pPrinterName), u"MFP Printer");
  EXPECT_EQ(std::u16string(done->pDocument), u"Report");
  EXPECT_EQ(std::u16string(done->pDatatype), u"RAW");
  EXPECT_EQ(std::u16string(done->pDriverName), u"MFP Driver");
  EXPECT_EQ(done->Status, 0u);
  // Pages are counted from the StartPagePrinter and EndPagePrinter pairs, not from the data: the
  // two pages above were empty and still count. PagesPrinted stays 0 because nothing has gone to
  // the port.
  EXPECT_EQ(done->TotalPages, 2u);
  EXPECT_EQ(done->PagesPrinted, 0u);
  // The bytes written outside pages count in full: 6 for the header and 300000 for the block make
  // 300006.
  EXPECT_EQ(done->Size, data.size());
  EXPECT_EQ(done->Position, 1u);
  EXPECT_GE(done->Submitted.wYear, 2024);
  EXPECT_EQ(done->pDevMode, nullptr);
  EXPECT_EQ(ReadJobSpoolFile(id), data);
  auto file = mfp::platform::JobSpoolFile(id);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->parent_path(), machine_.root() / "spool");

  // Level 1, a short buffer, a job the printer does not have.
  DWORD needed = 0;
  EXPECT_FALSE(GetJobA(h, id, 1, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> one(needed);
  // One byte too few must fail, and needed must come back as the full size again, because the next
  // call passes it as the length of the buffer.
  EXPECT_FALSE(GetJobA(h, id, 1, one.data(), needed - 1, &needed));
  ASSERT_TRUE(GetJobA(h, id, 1, one.data(), needed, &needed));
  JOB_INFO_1A info1;
  std::memcpy(&info1, one.data(), sizeof info1);
  EXPECT_STREQ(info1.pDocument, "Report");
  EXPECT_EQ(info1.TotalPages, 2u);
  EXPECT_FALSE(GetJobA(h, id + 100, 1, one.data(), needed, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetJobA(h, id, 3, one.data(), needed, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  HANDLE other = Open("Caf\xE9");  // the ANSI code page's e acute
  // The id is valid on the machine, but job information is given only through a handle of the
  // job's own queue.
  EXPECT_FALSE(Job(other, id));
  EXPECT_TRUE(ClosePrinter(other));
  EXPECT_TRUE(ClosePrinter(h));
}

TEST_F(SpoolerTest, DocumentRulesAndErrors) {
  HANDLE h = Open();
  // Starts at 7 so that the 0 expected below proves that the failing write set it.
  DWORD written = 7;
  EXPECT_FALSE(WritePrinter(h, const_cast<char*>("x"), 1, &written));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(StartPagePrinter(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
  EXPECT_FALSE(EndDocPrinter(h));
  EXPECT_FALSE(AbortPrinter(h));

  EXPECT_EQ(StartDoc(h, "Meta", "EMF"), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATATYPE));
  DOC_INFO_1A info{const_cast<LPSTR>("Doc"), nullptr, nullptr};
  EXPECT_EQ(StartDocPrinterA(h, 2, reinterpret_cast<LPBYTE>(&info)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  DWORD id = StartDoc(h, "Doc", "raw");
  ASSERT_NE(id, 0u);
  // A handle holds one document at a time. The refused second start leaves the first one open, as
  // the write after it shows.
  EXPECT_EQ(StartDoc(h, "Again"), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_STATE));
  ASSERT_TRUE(Write(h, "abc"));
  EXPECT_TRUE(AbortPrinter(h));  // the job and its data go
  EXPECT_FALSE(Job(h, id));
  EXPECT_FALSE(mfp::platform::JobSpoolFile(id));

  // A handle closed with a document open takes the job with it.
  id = StartDoc(h, "Unfinished");
  ASSERT_NE(id, 0u);
  EXPECT_FALSE(CloseHandle(h));  // a printer handle is not a kernel object's
  EXPECT_TRUE(ClosePrinter(h));
  EXPECT_FALSE(ClosePrinter(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  HANDLE again = Open();
  EXPECT_FALSE(Job(again, id));
  EXPECT_FALSE(StartDoc(HANDLE{}, "x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // An event is a live handle of another kind, so this checks that ClosePrinter tests the kind of
  // handle and not only whether it exists.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(ClosePrinter(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
  ClosePrinter(again);
}

TEST_F(SpoolerTest, JobIdsAreMachineWideAndOnlyIncrease) {
  HANDLE a = Open(), b = Open("Caf\xE9");
  std::vector<DWORD> ids;
  for (HANDLE h : {a, b, a}) {
    ids.push_back(StartDoc(h, "x"));
    ASSERT_TRUE(EndDocPrinter(h));
  }
  // Deletes the newest job on purpose. If ids were made as the highest one still queued plus one,
  // the next job would get this id again; the loop below requires a greater one.
  ASSERT_TRUE(SetJobA(a, ids[2], 0, nullptr, JOB_CONTROL_DELETE));
  ids.push_back(StartDoc(a, "after a delete"));
  ASSERT_TRUE(EndDocPrinter(a));
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);

  // Two processes spooling at once never get the same id.
  auto results = mfp::testing::RunInChildren(2, [](int) {
    HANDLE h{};
    if (!OpenPrinterA("MFP Printer", &h, nullptr)) return 1;
    DWORD last = 0;
    for (int i = 0; i < 20; ++i) {
      DWORD id = StartDoc(h, "child");
      // Since last starts at 0, the comparison also catches a failed StartDoc, which returns 0.
      // The child's result tells the cases apart: 1 for a failed open, 2 for an id that did not
      // grow or a document that did not end.
      if (id <= last || !EndDocPrinter(h)) return 2;
      last = id;
    }
    return 0;
  });
  EXPECT_EQ(results, (std::vector<int>{0, 0}));
  DWORD needed = 0, count = 0;
  // This call only fetches the size, so its result is not checked. The children have ended by now,
  // and the size still fits for the second call.
  EnumJobsA(a, 0, 1000, 1, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(EnumJobsA(a, 0, 1000, 1, buffer.data(), needed, &needed, &count));
  // Of the four jobs made before the children ran, one went to the other printer and one was
  // deleted, which leaves two here. Two children with 20 jobs each add 40.
  EXPECT_EQ(count, 2u + 40u);  // the first printer's two and the children's
  std::set<DWORD> seen;
  for (DWORD i = 0; i < count; ++i) {
    JOB_INFO_1A info;
    std::memcpy(&info, buffer.data() + i * sizeof info, sizeof info);
    EXPECT_TRUE(seen.insert(info.JobId).second);
    EXPECT_EQ(info.Position, i + 1);
  }
  // A window of the queue.
  ASSERT_TRUE(EnumJobsA(a, 40, 10, 1, buffer.data(), needed, &needed, &count));
  EXPECT_EQ(count, 2u);
  ClosePrinter(a);
  ClosePrinter(b);
}

TEST_F(SpoolerTest, JobControl) {
  HANDLE h = Open();
  DWORD id = StartDoc(h, "Controlled");
  ASSERT_TRUE(Write(h, "data"));
  ASSERT_TRUE(EndDocPrinter(h));
  ASSERT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_PAUSE));
  EXPECT_EQ(Job(h, id)->Status, JOB_STATUS_PAUSED);
  ASSERT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_RESUME));
  EXPECT_EQ(Job(h, id)->Status, 0u);
  ASSERT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_RESTART));
  EXPECT_EQ(Job(h, id)->Status & JOB_STATUS_RESTART, JOB_STATUS_RESTART);
  EXPECT_FALSE(SetJobW(h, id, 0, nullptr, 99));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SetJobW(h, id, 3, nullptr, JOB_CONTROL_PAUSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  // Level 1 needs a JOB_INFO_1W to read the report from, so a null pointer is refused even with no
  // control command.
  EXPECT_FALSE(SetJobW(h, id, 1, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Level 1 carries a monitor's report: the status text and error bits.
  std::u16string reason = u"paper jam";
  JOB_INFO_1W report{};
  report.pStatus = reason.data();
  report.Status = JOB_STATUS_ERROR | JOB_STATUS_PRINTING;  // only the error bits are taken
  report.PagesPrinted = 2;
  ASSERT_TRUE(SetJobW(h, id, 1, reinterpret_cast<LPBYTE>(&report), 0));
  auto reported = Job(h, id);
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->Status & (JOB_STATUS_ERROR | JOB_STATUS_PRINTING), JOB_STATUS_ERROR);
  EXPECT_EQ(std::u16string(reported->pStatus), reason);
  EXPECT_EQ(reported->PagesPrinted, 2u);
  // Restarting wipes the monitor's report: the status text becomes empty and the error bit goes,
  // as the next two checks show.
  ASSERT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_RESTART));  // cleared again
  EXPECT_EQ(std::u16string(Job(h, id)->pStatus), u"");
  EXPECT_EQ(Job(h, id)->Status & JOB_STATUS_ERROR, 0u);
  EXPECT_FALSE(SetJobW(h, id + 1, 0, nullptr, JOB_CONTROL_PAUSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Nobody is writing this job any more, so cancelling removes it and its spool file at once. The
  // later case, with a writer still at work, only marks the job first.
  ASSERT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_CANCEL));
  EXPECT_FALSE(Job(h, id));
  EXPECT_FALSE(mfp::platform::JobSpoolFile(id));
  // It left its queue as cancelled.
  auto left = mfp::platform::ReportOfJob(id);
  ASSERT_TRUE(left);
  EXPECT_FALSE(left->inQueue);
  EXPECT_EQ(left->outcome, mfp::platform::JobOutcome::kCancelled);
  EXPECT_EQ(left->document, u"Controlled");

  // Cancelled while it is written: the writer learns it at the latest when
  // the document ends, and the job goes.
  id = StartDoc(h, "Cancelled");
  ASSERT_TRUE(Write(h, "part"));
  HANDLE other = Open();
  ASSERT_TRUE(SetJobW(other, id, 0, nullptr, JOB_CONTROL_CANCEL));
  // The writer still has the document open, so the job stays listed and is only marked as being
  // deleted. It is gone once the writer's EndDocPrinter has failed with ERROR_PRINT_CANCELLED.
  EXPECT_EQ(Job(other, id)->Status & JOB_STATUS_DELETING, JOB_STATUS_DELETING);
  EXPECT_FALSE(StartPagePrinter(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_CANCELLED));
  EXPECT_FALSE(Write(h, "more"));
  EXPECT_FALSE(EndDocPrinter(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_CANCELLED));
  EXPECT_FALSE(Job(other, id));
  ClosePrinter(other);
  ClosePrinter(h);
}

TEST_F(SpoolerTest, AnOutputFileTakesTheData) {
  HANDLE h = Open();
  DWORD id = StartDoc(h, "To a file", "RAW", "C:\\job.prn");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(Write(h, "raw bytes"));
  ASSERT_TRUE(EndDocPrinter(h));
  EXPECT_EQ(machine_.ReadFile("C:\\job.prn"), "raw bytes");
  EXPECT_FALSE(Job(h, id));  // printed: it left the queue
  ClosePrinter(h);
}

TEST_F(SpoolerTest, DeletingAQueueTakesItsJobsAndKey) {
  HANDLE h = Open();
  DWORD id = StartDoc(h, "Doomed");
  ASSERT_TRUE(EndDocPrinter(h));
  // The queue is deleted while h is still open on it. The handle can still be closed afterwards,
  // but a new document on it fails because its printer name no longer exists.
  ASSERT_TRUE(mfp::platform::DeletePrinterQueue("mfp printer"));
  EXPECT_FALSE(mfp::platform::JobSpoolFile(id));
  EXPECT_EQ(StartDoc(h, "orphan"), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  ClosePrinter(h);
  HKEY key{};
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Printers\\MFP Printer", 0,
                          KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(mfp::platform::DeletePrinterQueue("mfp printer"));
  EXPECT_EQ(mfp::platform::PrinterQueues().size(), 1u);
}

TEST_F(SpoolerTest, PrinterDataIsPerQueueAndSeenByEveryHandle) {
  HANDLE a = Open(), b = Open("mfp printer"), other = Open("Caf\xE9");
  DWORD type = 0, value = 0, needed = 7;
  EXPECT_EQ(GetPrinterDataW(a, u"Progress", &type, reinterpret_cast<LPBYTE>(&value), 4, &needed),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  DWORD progress = 1234;
  // The printer data calls return an error code and not a BOOL, so 0 means success here.
  EXPECT_EQ(SetPrinterDataW(a, u"Progress", REG_DWORD, reinterpret_cast<LPBYTE>(&progress), 4), 0u);
  EXPECT_EQ(GetPrinterDataW(b, u"progress", &type, reinterpret_cast<LPBYTE>(&value), 4, &needed), 0u);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 1234u);
  EXPECT_EQ(needed, 4u);
  std::uint16_t small = 0;
  // Two bytes cannot hold a REG_DWORD. The call reports ERROR_MORE_DATA and sets needed to the
  // full 4 bytes, so a caller can try again with enough room.
  EXPECT_EQ(GetPrinterDataW(b, u"Progress", &type, reinterpret_cast<LPBYTE>(&small), 2, &needed),
            static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(GetPrinterDataW(other, u"Progress", &type, reinterpret_cast<LPBYTE>(&value), 4, &needed),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetPrinterDataW(HANDLE(0x1234), u"Progress", &type, reinterpret_cast<LPBYTE>(&value), 4, &needed),
            static_cast<DWORD>(ERROR_INVALID_HANDLE));
  for (HANDLE h : {a, b, other}) ClosePrinter(h);
}

// ---- Device modes ----

// A wide device mode of `extra` private bytes counting up from 7.
std::string WideDevMode(short orientation, WORD extra) {
  DEVMODEW mode{};
  const char16_t name[] = u"MFP Printer";
  std::memcpy(mode.dmDeviceName, name, sizeof name);
  mode.dmSpecVersion = DM_SPECVERSION;
  // dmSize covers the public part only. The driver's bytes follow directly after it and are
  // counted in dmDriverExtra, so the string returned is sizeof mode plus extra bytes long.
  mode.dmSize = sizeof mode;
  mode.dmDriverExtra = extra;
  mode.dmFields = DM_ORIENTATION;
  mode.dmOrientation = orientation;
  mode.dmMediaType = 262;
  std::string bytes(reinterpret_cast<const char*>(&mode), sizeof mode);
  for (WORD i = 0; i < extra; ++i) bytes.push_back(static_cast<char>(7 + i));
  return bytes;
}

TEST_F(SpoolerTest, JobsCarryTheDeviceModeOfTheirHandleInEitherForm) {
  DEVMODEA mode{};
  std::memcpy(mode.dmDeviceName, "MFP Printer", 12);
  std::memcpy(mode.dmFormName, "A4", 3);
  mode.dmSize = sizeof mode;
  // Must agree with the three bytes appended below, because the device mode is read as dmSize
  // bytes and then dmDriverExtra more.
  mode.dmDriverExtra = 3;
  mode.dmOrientation = DMORIENT_LANDSCAPE;
  mode.dmPrintQuality = 600;
  mode.dmMediaType = 260;
  std::string bytes(reinterpret_cast<const char*>(&mode), sizeof mode);
  bytes += "\x01\x02\x03";
  PRINTER_DEFAULTSA defaults{nullptr, reinterpret_cast<DEVMODEA*>(bytes.data()), PRINTER_ACCESS_USE};
  HANDLE h{};
  ASSERT_TRUE(OpenPrinterA("MFP Printer", &h, &defaults));
  DWORD id = StartDoc(h, "Landscape");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(EndDocPrinter(h));

  auto info = Job(h, id);
  ASSERT_TRUE(info);
  ASSERT_TRUE(info->pDevMode);
  const DEVMODEW& wide = *info->pDevMode;
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&wide) % alignof(DEVMODEW), 0u);
  EXPECT_EQ(std::u16string(wide.dmDeviceName), u"MFP Printer");
  EXPECT_EQ(std::u16string(wide.dmFormName), u"A4");
  EXPECT_EQ(wide.dmSize, sizeof(DEVMODEW));
  EXPECT_EQ(wide.dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(wide.dmPrintQuality, 600);
  EXPECT_EQ(wide.dmMediaType, 260u);
  ASSERT_EQ(wide.dmDriverExtra, 3);
  // The driver's part is carried over unchanged and starts right after the wide public part, at
  // its new size. Offset 2 in it is the last of the bytes 1, 2, 3.
  EXPECT_EQ(reinterpret_cast<const BYTE*>(&wide)[sizeof(DEVMODEW) + 2], 3);

  DWORD needed = 0;
  ASSERT_FALSE(GetJobA(h, id, 2, nullptr, 0, &needed));
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetJobA(h, id, 2, buffer.data(), needed, &needed));
  JOB_INFO_2A narrow;
  std::memcpy(&narrow, buffer.data(), sizeof narrow);
  ASSERT_TRUE(narrow.pDevMode);
  EXPECT_STREQ(narrow.pDevMode->dmDeviceName, "MFP Printer");
  // The same job read through the 8-bit call gives the 8-bit layout with its own size, so the
  // driver's bytes start at sizeof(DEVMODEA) and the first of them is 1.
  EXPECT_EQ(narrow.pDevMode->dmSize, sizeof(DEVMODEA));
  EXPECT_EQ(narrow.pDevMode->dmMediaType, 260u);
  EXPECT_EQ(reinterpret_cast<const BYTE*>(narrow.pDevMode)[sizeof(DEVMODEA)], 1);
  ClosePrinter(h);

  // A handle without one gives none; one whose sizes cannot be right is refused.
  h = Open();
  id = StartDoc(h, "Plain");
  ASSERT_TRUE(EndDocPrinter(h));
  EXPECT_FALSE(Job(h, id)->pDevMode);
  ClosePrinter(h);
  std::string bad = WideDevMode(1, 0);
  // 20 bytes would not even cover the device name, which takes 64 in the wide form. The open
  // itself is refused, before a job could carry such a mode.
  reinterpret_cast<DEVMODEW*>(bad.data())->dmSize = 20;
  PRINTER_DEFAULTSW badDefaults{nullptr, reinterpret_cast<DEVMODEW*>(bad.data()), PRINTER_ACCESS_USE};
  EXPECT_FALSE(OpenPrinterW(u"MFP Printer", &h, &badDefaults));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// ---- Driver hooks ----

constexpr const char* kHooksModule = "TestModhooks.dll";

// Adds a third queue whose driver has a hook module. The base SetUp runs first, then the driver is
// registered before the queue that names it, and the module is installed in the driver directory.
class HookedSpoolerTest : public SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    ASSERT_TRUE(mfp::platform::RegisterPrinterDriver("Hooked Driver", kHooksModule));
    ASSERT_TRUE(AddPrinterQueue("Hooked", "USB002", "Hooked Driver"));
    machine_.Install(mfp::testing::BinDir() / kHooksModule,
                     std::string("C:\\WINNT\\system32\\spool\\drivers\\w32x86\\2\\") + kHooksModule);
  }

  // PRINTER_DEFAULTSW wants a pointer to a mutable device mode, so this takes the string by
  // pointer and passes its bytes directly, without a copy of its own.
  HANDLE OpenHooked(std::string* devMode) {
    PRINTER_DEFAULTSW defaults{nullptr, reinterpret_cast<DEVMODEW*>(devMode->data()), PRINTER_ACCESS_USE};
    HANDLE h{};
    EXPECT_TRUE(OpenPrinterW(u"Hooked", &h, &defaults));
    return h;
  }

  // Landscape with one private byte of value 7. The hooks' output shows both, so the expected
  // texts in the tests change with this line.
  std::string devMode_ = WideDevMode(DMORIENT_LANDSCAPE, 1);
};

// Traces a document of two pages. The name, then 2 for landscape and 7 for the private byte,
// appear in the start text. Each page becomes one bracketed piece with a w before the written
// bytes, so "abc" gives [page wabc].
TEST_F(HookedSpoolerTest, ADocumentPassesThroughTheDriversHooks) {
  HANDLE h = OpenHooked(&devMode_);
  DWORD id = StartDoc(h, "Letter", kJournalDatatypeA);
  ASSERT_NE(id, 0u);
  for (const char* page : {"abc", "de"}) {
    ASSERT_TRUE(StartPagePrinter(h));
    ASSERT_TRUE(Write(h, page));
    ASSERT_TRUE(EndPagePrinter(h));
  }
  ASSERT_TRUE(EndDocPrinter(h));
  // The job holds what the hooks wrote, nothing of what the writer did.
  EXPECT_EQ(ReadJobSpoolFile(id), "start(Letter,2,7) [page wabc] [page wde] end");
  EXPECT_EQ(Job(h, id)->TotalPages, 2u);
  ClosePrinter(h);
}

// The hooks take the driver's graphics journal only: a RAW document on the
// same printer is the job as written. A driver added as version 3, as the
// installer adds it, runs its hooks as a version-2 driver does.
TEST_F(HookedSpoolerTest, OnlyJournalDocumentsRunTheHooksWhateverTheDriversVersion) {
  HANDLE h = OpenHooked(&devMode_);
  DWORD raw = StartDoc(h, "refuse");  // a name the hooks would refuse
  ASSERT_NE(raw, 0u);
  ASSERT_TRUE(Write(h, "band spool job"));
  ASSERT_TRUE(EndDocPrinter(h));
  EXPECT_EQ(ReadJobSpoolFile(raw), "band spool job");
  ClosePrinter(h);

  ASSERT_TRUE(mfp::testing::AddVersion3PrinterDriver("Version 3 Driver", kHooksModule));
  ASSERT_TRUE(AddPrinterQueue("Three", "USB004", "Version 3 Driver"));
  PRINTER_DEFAULTSW defaults{nullptr, reinterpret_cast<DEVMODEW*>(devMode_.data()), PRINTER_ACCESS_USE};
  ASSERT_TRUE(OpenPrinterW(u"Three", &h, &defaults));
  DWORD id = StartDoc(h, "Memo", kJournalDatatypeA);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(StartPagePrinter(h));
  ASSERT_TRUE(Write(h, "xy"));
  ASSERT_TRUE(EndPagePrinter(h));
  ASSERT_TRUE(EndDocPrinter(h));
  EXPECT_EQ(ReadJobSpoolFile(id), "start(Memo,2,7) [page wxy] end");
  ClosePrinter(h);
}

TEST_F(HookedSpoolerTest, ARefusedStartAnAbortAndAClosedHandleLeaveNoJob) {
  HANDLE h = OpenHooked(&devMode_);
  // The hooks refuse a document of this name, and the start then gives no id and
  // ERROR_GEN_FAILURE. The handle stays usable, as the next StartDoc on it succeeds.
  EXPECT_EQ(StartDoc(h, "refuse", kJournalDatatypeA), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_FALSE(Write(h, "x"));  // no document

  DWORD aborted = StartDoc(h, "Aborted", kJournalDatatypeA);
  ASSERT_NE(aborted, 0u);
  ASSERT_TRUE(Write(h, "x"));
  ASSERT_TRUE(AbortPrinter(h));
  EXPECT_FALSE(mfp::platform::JobSpoolFile(aborted));

  DWORD open = StartDoc(h, "Left open", kJournalDatatypeA);
  ASSERT_NE(open, 0u);
  ClosePrinter(h);
  EXPECT_FALSE(mfp::platform::JobSpoolFile(open));
}

TEST_F(HookedSpoolerTest, AJobCancelledBeforeTheHooksWriteItFailsItsEnd) {
  HANDLE h = OpenHooked(&devMode_);
  DWORD id = StartDoc(h, "Cancelled", kJournalDatatypeA);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(Write(h, "data"));
  HANDLE other = Open("Hooked");
  ASSERT_TRUE(SetJobW(other, id, 0, nullptr, JOB_CONTROL_CANCEL));
  // Nothing is asked of h between the cancel and this call, so the end of the document is the
  // first point at which the writer can learn of it. The spool file must be gone as well.
  EXPECT_FALSE(EndDocPrinter(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_CANCELLED));
  EXPECT_FALSE(mfp::platform::JobSpoolFile(id));
  ClosePrinter(other);
  ClosePrinter(h);
}

TEST_F(HookedSpoolerTest, ADriverWhoseFileIsMissingCannotStartADocument) {
  // Neither registering the driver nor adding its queue needs the file to exist. Its absence shows
  // only when a journal document starts, which fails with ERROR_UNKNOWN_PRINTER_DRIVER.
  ASSERT_TRUE(mfp::platform::RegisterPrinterDriver("Broken Driver", "Missing.dll"));
  ASSERT_TRUE(AddPrinterQueue("Broken", "USB003", "Broken Driver"));
  HANDLE h = Open("Broken");
  EXPECT_EQ(StartDoc(h, "Nothing", kJournalDatatypeA), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PRINTER_DRIVER));
  ClosePrinter(h);
  std::string error;
  // A driver file given with a full path is refused and the cause is put in error, while the bare
  // file names used elsewhere in these tests are accepted.
  EXPECT_FALSE(mfp::platform::RegisterPrinterDriver("Elsewhere", "C:\\x.dll", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
