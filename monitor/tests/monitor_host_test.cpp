// The spooler's monitor host over a scripted language monitor: what it does
// with short, empty and failed writes.
#include <gtest/gtest.h>

#include <string>

#include "monitor/tests/scripted_monitor.h"
#include "platform/machine/control.h"
#include "platform/spooler/monitor_host.h"
#include "platform/spooler/spooler_internal.h"
#include "platform/spooler/winspool.h"
#include "platform/testing/forked_child.h"
#include "platform/testing/machine_fixture.h"

namespace mfp::monitor::testing {
namespace {

namespace sp = platform::spooler;

// Fixture for tests that drive the spooler's host by hand. The scripted monitor is also loaded
// into the test process, so its script can be set before a job and its record of bytes and calls
// read afterwards.
class MonitorHostTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    platform::UseVirtualClock();
    // With this off, a submitted job waits in its queue until a test calls DespoolNext, so each
    // step can be checked on its own.
    sp::SetDespoolOnDemand(false);
    ASSERT_TRUE(platform::AddPrinterQueue("MFP K770", "USB001", "Ridur"));
    // The monitor must be in the system folder before LoadLibraryA looks for it by its bare name.
    machine_.Install(mfp::testing::BinDir() / kScriptMonFile, std::string("C:\\WINNT\\system32\\") + kScriptMonFile);
    ASSERT_TRUE(sp::SetLanguageMonitor(u"MFP K770", u"Script Monitor", u"ScriptMon.dll"));
    module_ = LoadLibraryA(kScriptMonFile);  // the instance the host will use
    ASSERT_TRUE(module_);
    script_ = reinterpret_cast<ScriptWritesFn>(GetProcAddress(module_, "ScriptWrites"));
    taken_ = reinterpret_cast<TakenBytesFn>(GetProcAddress(module_, "TakenBytes"));
    calls_ = reinterpret_cast<CallsMadeFn>(GetProcAddress(module_, "CallsMade"));
    ASSERT_TRUE(script_ && taken_ && calls_);
  }
  void TearDown() override { FreeLibrary(module_); }

  // Spools the bytes as one complete RAW job and returns its id. The document is ended before
  // returning, so a host never meets a half-written job here.
  DWORD Submit(const std::string& bytes) {
    HANDLE printer{};
    EXPECT_TRUE(OpenPrinterA("MFP K770", &printer, nullptr));
    DOC_INFO_1A info{const_cast<char*>("Report"), nullptr, const_cast<char*>("RAW")};
    DWORD id = StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&info));
    DWORD written = 0;
    EXPECT_TRUE(WritePrinter(printer, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), &written));
    EXPECT_TRUE(EndDocPrinter(printer));
    ClosePrinter(printer);
    return id;
  }
  // The first call, without a buffer, only gives the length; the second fills the string. Calls
  // works the same way.
  std::string Taken() {
    std::string out(taken_(nullptr, 0), '\0');
    taken_(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
    return out;
  }
  std::string Calls() {
    std::string out(calls_(nullptr, 0), '\0');
    calls_(out.data(), out.size());
    return out;
  }
  // Empty when GetJobW fails, which the tests read as a job that has left its queue. The buffer
  // has to hold the structure and the strings behind it, or a queued job would look gone too.
  std::optional<DWORD> Status(DWORD id) {
    HANDLE printer{};
    OpenPrinterA("MFP K770", &printer, nullptr);
    BYTE buffer[1024];
    DWORD needed = 0;
    std::optional<DWORD> status;
    if (GetJobW(printer, id, 1, buffer, sizeof buffer, &needed)) {
      status = reinterpret_cast<JOB_INFO_1W*>(buffer)->Status;
    }
    ClosePrinter(printer);
    return status;
  }

  HMODULE module_{};
  ScriptWritesFn script_ = nullptr;
  TakenBytesFn taken_ = nullptr;
  CallsMadeFn calls_ = nullptr;
};

// A job's reason is the expected one, or begins with it.
bool ReasonIs(std::u16string_view reason, std::u16string_view expected) {
  // An empty expectation needs its own test: every string begins with the empty one, so the prefix
  // comparison would accept whatever reason came.
  return expected.empty() ? reason.empty() : reason.substr(0, expected.size()) == expected;
}

TEST_F(MonitorHostTest, ShortWritesAreOfferedAgainAndAFailedWriteEndsTheJob) {
  std::string data;
  // The letters repeat every 26 bytes, so a chunk of 16 lost or sent twice shifts the rest and
  // shows in the comparison.
  for (int i = 0; i < 100; ++i) data += static_cast<char>('A' + i % 26);
  using platform::JobOutcome;
  struct Case {
    const char* name;
    // One entry for each write: the number of bytes to take, or a constant for a special event.
    // Writes after the last entry are still taken: in the first case 3+0+5+1+0+16 = 25 bytes
    // follow the script and the other 75 come after it.
    std::vector<long> script;
    std::size_t taken;  // bytes the monitor ends up with
    JobOutcome outcome;
    const char16_t* reason;  // of a failed job (its start), which stays in its queue with a note
  };
  // The outcome does not follow from the byte count: a job the monitor deletes counts as printed
  // with 0 bytes, while one with a reported error fails although all 100 arrived.
  const Case cases[] = {
      {"short and empty writes", {3, 0, 5, 1, 0, 16}, 100, JobOutcome::kPrinted, u""},
      {"a failed write after 10 bytes", {10, kFailWrite}, 10, JobOutcome::kFailed,
       u"the monitor failed a write"},
      {"a failed first write", {kFailWrite}, 0, JobOutcome::kFailed, u"the monitor failed a write"},
      // The monitor's own end of a job: it deletes it.
      {"empty writes until the monitor deletes the job", {0, 0, kDeleteJob, 0}, 0, JobOutcome::kPrinted, u""},
      {"an error the monitor reports, with its reason", {10, kReportError}, 100, JobOutcome::kFailed,
       kReportedReason},
      // Offered no more once a user cancelled it; it leaves its queue.
      {"cancelled by another process while it prints", {10, kCancelElsewhere}, 10, JobOutcome::kCancelled, u""},
  };
  // One host serves all the cases, so its port stays open between jobs and a failed job must not
  // disturb the next.
  sp::MonitorHost host;
  host.SetChunkSize(16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ClearTranscript();
    script_(c.script.data(), c.script.size());
    DWORD id = Submit(data);
    // Read after the job is spooled and before it prints, as the lower bound for its print start
    // and for the pauses.
    const std::uint64_t before = platform::ClockNow();
    auto outcome = host.DespoolNext();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->jobId, id);
    EXPECT_EQ(outcome->printed, c.outcome == JobOutcome::kPrinted) << outcome->message;
    EXPECT_EQ(outcome->bytes, c.taken);
    // Nothing is sent twice, nothing is skipped.
    EXPECT_EQ(Taken(), data.substr(0, c.taken));
    // The port is opened once, for the first job.
    EXPECT_EQ(Calls(), std::string(&c == &cases[0] ? "OpenPortEx " : "") + "StartDocPort EndDocPort ");
    // The report is found by job id even when the job is no longer in its queue.
    auto report = platform::ReportOfJob(id);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->outcome, c.outcome);
    EXPECT_TRUE(ReasonIs(report->reason, c.reason)) << std::string(report->reason.begin(), report->reason.end());
    // Only a failed job stays, in error, until it is removed.
    const bool failed = c.outcome == JobOutcome::kFailed;
    EXPECT_EQ(report->inQueue, failed);
    auto status = Status(id);
    // A job without a status counts as not in error.
    EXPECT_EQ(status && (*status & JOB_STATUS_ERROR), failed);
    EXPECT_EQ(platform::Transcript().size(), failed ? 1u : 0u);
    EXPECT_LE(report->printStart, report->printEnd);
    EXPECT_GE(report->printStart, before);
    // Only the case {0, 0, kDeleteJob, 0} begins with an empty write; the time is the virtual
    // clock's.
    if (c.script.front() == 0) {
      EXPECT_GE(platform::ClockNow() - before, 200u);  // a pause between empty writes
    }
    // The failed job is not offered again.
    EXPECT_FALSE(host.DespoolNext());
    // Only a failed job still has a status here.
    if (status) {
      HANDLE printer{};
      OpenPrinterA("MFP K770", &printer, nullptr);
      SetJobW(printer, id, 0, nullptr, JOB_CONTROL_DELETE);
      ClosePrinter(printer);
      // Removed, it stays a failed one among the finished jobs.
      report = platform::ReportOfJob(id);
      ASSERT_TRUE(report);
      EXPECT_FALSE(report->inQueue);
      EXPECT_EQ(report->outcome, JobOutcome::kFailed);
      EXPECT_TRUE(ReasonIs(report->reason, c.reason));
    }
  }
  // The queue is found whatever the case of its name. Deleted and cancelled jobs are listed too,
  // the latest last.
  const auto finished = platform::FinishedJobs(u"mfp k770", 100);
  ASSERT_EQ(finished.size(), std::size(cases));
  EXPECT_EQ(finished.back().outcome, JobOutcome::kCancelled);
  host.CloseAll();
  std::string calls = Calls();
  // "ClosePort" and its separating space make the 10 characters compared.
  EXPECT_EQ(calls.substr(calls.size() - 10), "ClosePort ");
}

// A spooler that dies while it prints a job: whoever waits learns the job
// failed, and the next spooler does not print it again.
TEST_F(MonitorHostTest, AJobLeftPrintingByASpoolerThatDiedFailsAndIsNotPrintedAgain) {
  const long script[] = {10, kEndProcess};
  script_(script, std::size(script));
  const DWORD id = Submit(std::string(100, 'x'));
  // The host runs in a child because the second write ends its process. Exit code 9 instead of the
  // lambda's 0 shows that DespoolNext never returned.
  EXPECT_EQ(mfp::testing::RunInChild([] {
              sp::MonitorHost host;
              host.SetChunkSize(16);
              host.DespoolNext();
              return 0;
            }),
            9);
  // Read before another host exists: the failure must be known without a new spooler starting.
  auto report = platform::ReportOfJob(id);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->outcome, platform::JobOutcome::kFailed);
  EXPECT_EQ(report->reason, sp::kInterruptedReason);
  EXPECT_TRUE(report->inQueue);
  sp::MonitorHost host;
  EXPECT_FALSE(host.DespoolNext());
  const long none[] = {0};
  // The child used up its own copy of the script, so the one here is emptied. The length 0 counts,
  // not the array's single element.
  script_(none, 0);
  const DWORD next = Submit("next");
  auto outcome = host.DespoolNext();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->jobId, next);
  EXPECT_TRUE(outcome->printed);
}

TEST_F(MonitorHostTest, AQueueWithoutAMonitorKeepsItsJobs) {
  ASSERT_TRUE(platform::AddPrinterQueue("Plain", "LPT1:", "Other"));
  EXPECT_FALSE(sp::LanguageMonitorFile(u"Plain"));
  EXPECT_TRUE(sp::LanguageMonitorFile(u"mfp k770"));
  HANDLE printer{};
  ASSERT_TRUE(OpenPrinterA("Plain", &printer, nullptr));
  DOC_INFO_1A info{const_cast<char*>("Kept"), nullptr, const_cast<char*>("RAW")};
  // Spooled before the other job, so the host has to pass over an older job to reach the one it
  // can print.
  DWORD kept = StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&info));
  ASSERT_TRUE(EndDocPrinter(printer));
  DWORD printed = Submit("data");
  sp::MonitorHost host;
  auto outcome = host.DespoolNext();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->jobId, printed);
  EXPECT_FALSE(host.DespoolNext());
  BYTE buffer[512];
  DWORD needed = 0;
  EXPECT_TRUE(GetJobW(printer, kept, 1, buffer, sizeof buffer, &needed));
  // Waiting without a monitor is no error: the job stays queued and unmarked.
  EXPECT_EQ(reinterpret_cast<JOB_INFO_1W*>(buffer)->Status & JOB_STATUS_ERROR, 0u);
  ClosePrinter(printer);
  std::string error;
  // An unknown queue is refused with a message.
  EXPECT_FALSE(sp::SetLanguageMonitor(u"No Such Queue", u"X", u"x.dll", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace mfp::monitor::testing
