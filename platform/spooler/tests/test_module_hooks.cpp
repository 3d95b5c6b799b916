// A printer driver's configuration file with spooler hooks, for the
// spooler's tests. It keeps an account of the calls it gets and writes it as
// the job's data at the end of the document:
//   start(<document>,<orientation>,<private byte>) [page] w<bytes> ... end
// A document named "refuse" is refused at its start.
#include <cstring>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/spooler/winspool.h"

namespace {

struct Job {
  HANDLE printer{};
  DWORD id = 0;
  std::string account;
};
Job g_job;

const HANDLE kHandle(0x4000);  // the hook handle this module hands out

std::string Narrow(const WCHAR* s) {
  std::string out;
  for (; s && *s; ++s) out += static_cast<char>(*s);
  return out;
}

}  // namespace

MFP_EXPORT HANDLE WINAPI DrvSplStartDoc(HANDLE printer, DWORD jobId) {
  DWORD needed = 0;
  if (GetJobW(printer, jobId, 2, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
  std::string buffer(needed, '\0');
  auto* bytes = reinterpret_cast<LPBYTE>(buffer.data());
  if (!GetJobW(printer, jobId, 2, bytes, needed, &needed)) return {};
  JOB_INFO_2W info;
  std::memcpy(&info, bytes, sizeof info);
  std::string document = Narrow(info.pDocument);
  if (document == "refuse") return {};
  g_job = Job{printer, jobId, "start(" + document};
  if (info.pDevMode) {
    const DEVMODEW* mode = info.pDevMode;
    const auto* extra = reinterpret_cast<const BYTE*>(mode) + mode->dmSize;
    g_job.account += "," + std::to_string(mode->dmOrientation) + "," +
                     (mode->dmDriverExtra ? std::to_string(extra[0]) : std::string("-"));
  }
  g_job.account += ")";
  return kHandle;
}

MFP_EXPORT BOOL WINAPI DrvSplStartPage(HANDLE handle) {
  if (handle == kHandle) g_job.account += " [page";
  return TRUE;
}

MFP_EXPORT BOOL WINAPI DrvSplWritePrinter(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD written) {
  if (handle == kHandle) g_job.account += " w" + std::string(static_cast<const char*>(buffer), size);
  *written = size;
  return TRUE;
}

MFP_EXPORT BOOL WINAPI DrvSplEndPage(HANDLE handle) {
  if (handle == kHandle) g_job.account += "]";
  return TRUE;
}

MFP_EXPORT void WINAPI DrvSplEndDoc(HANDLE handle) {
  if (handle != kHandle) return;
  g_job.account += " end";
  DWORD written = 0;
  WritePrinter(g_job.printer, g_job.account.data(), static_cast<DWORD>(g_job.account.size()), &written);
}

MFP_EXPORT void WINAPI DrvSplClose(HANDLE handle) {
  if (handle == kHandle) g_job = Job{};
}

MFP_EXPORT BOOL WINAPI DrvSplAbort(HANDLE handle) {
  if (handle != kHandle) return FALSE;
  return SetJobW(g_job.printer, g_job.id, 0, nullptr, JOB_CONTROL_CANCEL);
}
