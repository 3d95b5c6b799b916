/*
 * Stands in for a real port: the functions in the MONITOR table succeed, except reads, and leave
 * their trace in one process-wide log. FakePortMonitor clears that log and returns the table, so a
 * second call wipes what an earlier table recorded. Tests read the result through FakeLog.
 */
#include "monitor/tests/fake_port_monitor.h"

#include <mutex>

namespace mfp::monitor::testing {
namespace {

std::mutex g_lock;

void Log(std::string call) {
  std::lock_guard lock(g_lock);
  FakeLog().calls.push_back(std::move(call));
}

// Keeps the low byte of each character, which suits ASCII names; null gives an empty string.
std::string Narrow(LPWSTR s) {
  std::string out;
  for (; s && *s; ++s) out += static_cast<char>(*s);
  return out;
}

BOOL WINAPI OpenPort(LPWSTR name, PHANDLE port) {
  Log("OpenPort " + Narrow(name));
  *port = HANDLE(kFakePortHandle);
  return TRUE;
}
BOOL WINAPI StartDocPort(HANDLE, LPWSTR, DWORD jobId, DWORD, LPBYTE) {
  Log("StartDocPort " + std::to_string(jobId));
  return TRUE;
}
// Adds to the byte total without an entry in calls, and reports the full size so no caller sees a
// short write.
BOOL WINAPI WritePort(HANDLE, LPBYTE, DWORD size, LPDWORD written) {
  std::lock_guard lock(g_lock);
  FakeLog().bytesWritten += size;
  *written = size;
  return TRUE;
}
BOOL WINAPI ReadPort(HANDLE, LPBYTE, DWORD, LPDWORD read) {
  *read = 0;
  return FALSE;
}
BOOL WINAPI EndDocPort(HANDLE) {
  Log("EndDocPort");
  return TRUE;
}
BOOL WINAPI ClosePort(HANDLE) {
  Log("ClosePort");
  return TRUE;
}
BOOL WINAPI SetPortTimeOuts(HANDLE, LPCOMMTIMEOUTS t, DWORD) {
  Log("SetPortTimeOuts");
  FakeLog().timeouts = *t;
  return TRUE;
}

}  // namespace

FakePortLog& FakeLog() {
  static FakePortLog log;
  return log;
}

MONITOR FakePortMonitor() {
  FakeLog() = {};
  MONITOR m{};
  m.pfnOpenPort = &OpenPort;
  m.pfnStartDocPort = &StartDocPort;
  m.pfnWritePort = &WritePort;
  m.pfnReadPort = &ReadPort;
  m.pfnEndDocPort = &EndDocPort;
  m.pfnClosePort = &ClosePort;
  m.pfnSetPortTimeOuts = &SetPortTimeOuts;
  return m;
}

}  // namespace mfp::monitor::testing
