// ScriptMon.dll: a language monitor for the monitor host's tests. Its
// WritePort takes as many bytes as the next entry of a script allows
// (kFailWrite fails the write; kDeleteJob deletes the job, kReportError
// reports an error of the job, kCancelElsewhere has another process cancel
// it, each taking nothing; kEndProcess ends the process); after the script
// it takes everything. It keeps what it took.
#include <unistd.h>

#include <string>
#include <vector>

#include "monitor/tests/scripted_monitor.h"
#include "platform/spooler/winspool.h"
#include "platform/testing/forked_child.h"

namespace {

// One instance per process links the port functions to the exported helpers: ScriptWrites resets
// it, the port functions use up the script and record into it, and TakenBytes and CallsMade read
// it back.
struct State {
  std::vector<long> script;
  std::size_t next = 0;
  std::vector<std::uint8_t> taken;
  std::vector<std::string> calls;
  std::u16string printer;
  DWORD jobId = 0;
};

State& S() {
  static State s;
  return s;
}

BOOL WINAPI OpenPortEx(LPWSTR, LPWSTR, PHANDLE port, MONITOR*) {
  S().calls.push_back("OpenPortEx");
  *port = HANDLE(0x77);
  return TRUE;
}
BOOL WINAPI StartDocPort(HANDLE, LPWSTR printer, DWORD jobId, DWORD, LPBYTE) {
  S().calls.push_back("StartDocPort");
  S().printer = printer;
  S().jobId = jobId;
  return TRUE;
}
BOOL WINAPI WritePort(HANDLE, LPBYTE buffer, DWORD size, LPDWORD written) {
  State& s = S();
  *written = 0;
  // Each call uses up one entry, even one that fails or takes nothing. With the script {3, -1} and
  // writes of 10 bytes, the first takes 3, the second fails and the third takes all 10.
  long allow = s.next < s.script.size() ? s.script[s.next++] : static_cast<long>(size);
  if (allow == mfp::monitor::testing::kFailWrite) return FALSE;
  // _exit runs no destructors or atexit handlers, so nothing is closed or flushed on the way out.
  if (allow == mfp::monitor::testing::kEndProcess) ::_exit(9);
  if (allow == mfp::monitor::testing::kDeleteJob || allow == mfp::monitor::testing::kReportError ||
      allow == mfp::monitor::testing::kCancelElsewhere) {
    // Opens the queue named at StartDocPort for one action and gives 0 on success, 1 if the open
    // or the action failed. WritePort's own result doesn't depend on it.
    auto onJob = [&](auto&& act) {
      HANDLE printer{};
      if (!OpenPrinterW(s.printer.c_str(), &printer, nullptr)) return 1;
      const BOOL done = act(printer);
      ClosePrinter(printer);
      return done ? 0 : 1;
    };
    if (allow == mfp::monitor::testing::kDeleteJob) {
      onJob([&](HANDLE p) { return SetJobW(p, s.jobId, 0, nullptr, JOB_CONTROL_DELETE); });
    } else if (allow == mfp::monitor::testing::kReportError) {
      std::u16string reason = mfp::monitor::testing::kReportedReason;
      JOB_INFO_1W info{};
      info.pStatus = reason.data();
      info.Status = JOB_STATUS_ERROR;
      onJob([&](HANDLE p) { return SetJobW(p, s.jobId, 1, reinterpret_cast<LPBYTE>(&info), 0); });
    } else {
      mfp::testing::RunInChild(
          [&] { return onJob([&](HANDLE p) { return SetJobW(p, s.jobId, 0, nullptr, JOB_CONTROL_CANCEL); }); });
    }
    // The caller sees a successful write of zero bytes, not a failure.
    return TRUE;
  }
  // The negative codes have returned by now. An entry of 100 for a 40-byte write takes 40; an
  // entry of 0 takes nothing and still succeeds.
  DWORD n = std::min<DWORD>(size, static_cast<DWORD>(allow));
  s.taken.insert(s.taken.end(), buffer, buffer + n);
  *written = n;
  return TRUE;
}
BOOL WINAPI ReadPort(HANDLE, LPBYTE, DWORD, LPDWORD read) {
  *read = 0;
  return FALSE;
}
BOOL WINAPI EndDocPort(HANDLE) {
  S().calls.push_back("EndDocPort");
  return TRUE;
}
BOOL WINAPI ClosePort(HANDLE) {
  S().calls.push_back("ClosePort");
  return TRUE;
}

}  // namespace

MFP_EXPORT LPMONITOREX WINAPI InitializePrintMonitor(LPWSTR) {
  // Static, so the returned pointer stays valid after the call; entries not set here stay null.
  static MONITOREX table = [] {
    MONITOREX t{};
    t.dwMonitorSize = sizeof(MONITOR);
    t.Monitor.pfnOpenPortEx = &OpenPortEx;
    t.Monitor.pfnStartDocPort = &StartDocPort;
    t.Monitor.pfnWritePort = &WritePort;
    t.Monitor.pfnReadPort = &ReadPort;
    t.Monitor.pfnEndDocPort = &EndDocPort;
    t.Monitor.pfnClosePort = &ClosePort;
    return t;
  }();
  return &table;
}

MFP_EXPORT void ScriptWrites(const long* script, std::size_t n) {
  S() = {};
  S().script.assign(script, script + n);
}

// Returns the full count even when room is smaller: with 10 bytes taken and room for 4, it copies
// 4 and returns 10.
MFP_EXPORT std::size_t TakenBytes(std::uint8_t* out, std::size_t room) {
  const auto& t = S().taken;
  std::copy_n(t.begin(), std::min(room, t.size()), out);
  return t.size();
}

// Names come in call order, each followed by a space, with no terminating null; writes and reads
// are not listed.
MFP_EXPORT std::size_t CallsMade(char* out, std::size_t room) {
  std::string all;
  for (const auto& c : S().calls) all += c + " ";
  std::copy_n(all.begin(), std::min(room, all.size()), out);
  return all.size();
}
