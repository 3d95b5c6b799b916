#include "platform/testing/child_process.h"

#include "platform/machine/control.h"
#include "platform/testing/machine_fixture.h"

namespace mfp::testing {

ChildProcess::ChildProcess(const std::string& commandLine) {
  HANDLE childIn{}, childOut{};
  if (!CreatePipe(&childIn, &toChild_, nullptr, 0) || !CreatePipe(&fromChild_, &childOut, nullptr, 0)) return;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn;
  startup.hStdOutput = childOut;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::string line = commandLine;
  started_ = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info_);
  // The child holds its own ends now; closing ours lets end-of-file through.
  CloseHandle(childIn);
  CloseHandle(childOut);
}

ChildProcess::~ChildProcess() {
  if (toChild_) CloseHandle(toChild_);
  if (started_) {
    DWORD code = 0;
    if (GetExitCodeProcess(info_.hProcess, &code) && code == STILL_ACTIVE) TerminateProcess(info_.hProcess, 1);
    Wait();
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  if (fromChild_) CloseHandle(fromChild_);
}

void ChildProcess::WriteLine(const std::string& line) {
  std::string data = line + "\n";
  DWORD put = 0;
  WriteFile(toChild_, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
}

std::string ChildProcess::ReadLine() {
  for (;;) {
    auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    char buf[256];
    DWORD got = 0;
    if (!ReadFile(fromChild_, buf, sizeof buf, &got, nullptr) || got == 0) {
      std::string rest;
      rest.swap(pending_);
      return rest;
    }
    pending_.append(buf, got);
  }
}

DWORD ChildProcess::Wait() {
  // A virtual clock stands still while a thread waits for another process
  // only as long as another thread runs; here the wait itself keeps it
  // moving at the real pace, so an infinite wait is the honest one.
  WaitForSingleObject(info_.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info_.hProcess, &code);
  return code;
}

std::string InstallTestChild() {
  auto root = platform::MachineRoot();
  std::filesystem::copy_file(BinDir() / "mfp_test_child", root / "c" / "child.exe",
                             std::filesystem::copy_options::overwrite_existing);
  return "C:\\child.exe";
}

}  // namespace mfp::testing
