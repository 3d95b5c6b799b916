#include "maintenance/version_dialog.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "maintenance/monitor_binding.h"
#include "maintenance/records.h"
#include "platform/kernel/version.h"

namespace mfp::maintenance {

namespace {
struct DriverFile {
  const char* name;
  const char* folder;  // below the system folder
  bool driverFolder;   // else in the printer driver folder's "2"
};
// The print command processor's file is VemoDpp.dll; the driver
// interface's dialogs are installed with the driver's files.
constexpr DriverFile kFiles[] = {{"Ridur.drv", "", false},
                                 {"Hulm32a.dll", "", true},
                                 {"Vemomona.dll", "", false},
                                 {"Vemo32a.dll", "", false},
                                 {"VemoDpp.dll", "\\K770", false}};

std::string PathOf(const DriverFile& f) {
  std::string path = SystemPath(f.folder) + "\\" + f.name;
  if (!f.driverFolder || GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return path;
  char driver[MAX_PATH] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(driver), MAX_PATH, &needed)) return path;
  return std::string(driver) + "\\2\\" + f.name;
}

// The file's FileVersion under its first language and code page; empty
// when it has no version information, no pair or no FileVersion.
std::string FileVersion(const std::string& path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return {};
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(path.c_str(), handle, size, block.data())) return {};
  void* pairs = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &pairs, &length) || !pairs || length < 4) return {};
  WORD pair[2];
  std::memcpy(pair, pairs, sizeof pair);
  char query[64];
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\FileVersion", pair[0], pair[1]);
  void* text = nullptr;
  if (!VerQueryValueA(block.data(), query, &text, &length) || !text || length == 0) return {};
  return std::string(static_cast<const char*>(text), strnlen(static_cast<const char*>(text), length));
}
}  // namespace

BEGIN_MESSAGE_MAP(CDriverVersionDlg, CDialog)
ON_BN_CLICKED(kVersionOkButton, OnOkButton)
ON_WM_PAINT()
END_MESSAGE_MAP()

CDriverVersionDlg::CDriverVersionDlg() : CDialog(kVersionDialog) {}

std::string CDriverVersionDlg::VersionList() {
  std::string list;
  for (const DriverFile& f : kFiles) {
    list += std::string(f.name) + ":  ";
    const std::string version = FileVersion(PathOf(f));
    // A file without a version adds no line break: the next name follows.
    if (!version.empty()) list += version + "\n";
  }
  return list;
}

BOOL CDriverVersionDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  list_ = VersionList();
  SetDlgItemText(kVersionList, list_.c_str());
  return TRUE;
}

void CDriverVersionDlg::OnPaint() {
  CPaintDC dc(this);
  char shown[1024] = {};
  GetDlgItemText(kVersionList, shown, sizeof shown);
  if (list_ != shown) SetDlgItemText(kVersionList, list_.c_str());
}

}  // namespace mfp::maintenance
