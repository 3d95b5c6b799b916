/*
 * Carries out commands that a separate user interface sends as WM_COPYDATA messages. A message
 * holds just a command number; settings and pixels travel through named shared mappings, and
 * answers go to the interface's window, found by its caption. A preview is scanned completely
 * within its message. A final scan keeps jobs_ open between calls: Scan starts the first job,
 * StartNextJob moves on to the following ones, and EndSequence closes the mapping and notifies the
 * interface. The job index and the cursor into the extra data live as long as that mapping.
 */
#include "scanner/ui_bridge.h"

#include <cmath>
#include <cstring>
#include <string>

#include "outside/dravel/twain32.h"
#include "platform/kernel/little_endian.h"
#include "platform/kernel/win32.h"
#include "platform/module/resource.h"
#include "scanner/data_source.h"
#include "scanner/message_catalog.h"

using namespace mfp::res;

// The title is replaced when the dialog opens. The button is hidden, yet its click is still routed
// to OnCloseRequest.
MFP_DIALOG(kUiBridge,
           Dialog(mfp::scanner::kBridgeTemplate, u"TamraScan-MFP7702.0", 0, 0, 94, 9, WS_POPUP | WS_CAPTION),
           PushButton(u"Button1", mfp::scanner::kBridgeCloseButton, 0, 0, 50, 9).Hidden());

namespace mfp::scanner {

namespace {

constexpr UINT kTextUiNotFound = 541;

// The length includes the terminating zero, which a REG_SZ value is expected to store.
void WriteSetting(const char* name, const std::string& value) {
  CDataSourceApp::WriteRegistryValue(HKEY_CURRENT_USER, kScannerSettingsKey, name, value.c_str(),
                                     static_cast<DWORD>(value.size() + 1), REG_SZ);
}

}  // namespace

// Opens an existing mapping, dropping the one held before. A size of 0 maps all of it. After a
// failure the object is closed again.
bool MappingView::Open(const char* name, std::size_t size) {
  Close();
  mapping_ = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
  if (!mapping_) return false;
  base_ = static_cast<std::uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, size));
  if (!base_) {
    Close();
    return false;
  }
  MEMORY_BASIC_INFORMATION info{};
  // The region's size is rounded up to whole pages, so a smaller requested size narrows it: 100
  // bytes asked of a 4096-byte region leave 100. If the query fails the size is 0 and At gives out
  // no bytes.
  size_ = VirtualQuery(base_, &info, sizeof info) ? info.RegionSize : 0;
  if (size != 0 && size < size_) size_ = size;
  return true;
}

void MappingView::Close() {
  if (base_) UnmapViewOfFile(base_);
  if (mapping_) CloseHandle(mapping_);
  base_ = nullptr;
  mapping_ = HANDLE{};
  size_ = 0;
}

// Bounds check for data laid out by the other side. The count is compared with what remains,
// because offset + count could wrap: at offset 4090 of 4096, ten bytes are refused. An empty span
// means out of range.
std::span<std::uint8_t> MappingView::At(std::size_t offset, std::size_t count) const {
  if (!base_ || offset > size_ || count > size_ - offset) return {};
  return {base_ + offset, count};
}

BEGIN_MESSAGE_MAP(CUiBridgeDlg, CDialog)
  ON_WM_COPYDATA()
  ON_BN_CLICKED(kBridgeCloseButton, OnCloseRequest)
END_MESSAGE_MAP()

CUiBridgeDlg::~CUiBridgeDlg() {
  // Closed directly, not through EndSequence, so no message goes to the interface during
  // destruction.
  jobs_.Close();
  WriteSetting("ApPath", "");
  WriteSetting("DstID", "");
}

BOOL CUiBridgeDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  TheMessageCatalog().Load((app_.GetSourceFolder() + "\\message.msg").c_str());
  SetWindowTextA(m_hWnd, (app_.GetSourceName() + "1.0").c_str());
  return TRUE;
}

void CUiBridgeDlg::OnCloseRequest() { protocol_.NotifyCloseDSReq(); }

// Commands run inside the message, so the sender waits until they are finished. Unknown numbers
// fall through to the base class like the rest.
BOOL CUiBridgeDlg::OnCopyData(CWnd* from, COPYDATASTRUCT* data) {
  if (data) {
    switch (data->dwData) {
      case kUiAnnounce: announced_ = 1; break;
      case kUiPreview: Preview(); break;
      case kUiScan: Scan(); break;
      case kUiDoNotNotify: app_.SetDoNotNotify(); break;
      case kUiWriteDeviceInfo: WriteDeviceInfo(); break;
      case kUiApplyDriverParams: DriverParams(true); break;
      case kUiWriteDriverParams: DriverParams(false); break;
      default: break;
    }
  }
  return CDialog::OnCopyData(from, data);
}

HWND CUiBridgeDlg::FindUiWindow() {
  char caption[128] = {};
  // One byte is held back so that the zeroed buffer keeps its terminator. If no caption is stored,
  // the default is used and written back for the next time.
  if (!CDataSourceApp::ReadRegistryValue(kScannerSettingsKey, "UICaption", caption, sizeof caption - 1)) {
    std::strcpy(caption, kDefaultUiCaption);
    WriteSetting("UICaption", caption);
  }
  HWND window = FindWindowA(nullptr, caption);
  if (!window) app_.ShowTextBox(kTextUiNotFound);
  return window;
}

// Sends the number alone, without data, and returns only after the interface has handled it.
// Returns 0 if its window is not found.
int CUiBridgeDlg::SendUiCommand(std::uint32_t command) {
  HWND window = FindUiWindow();
  if (!window) return 0;
  COPYDATASTRUCT block{command, 0, nullptr};
  SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block));
  return 1;
}

// Defaults go in first and the record is laid over them, so nothing remains from the previous job.
void CUiBridgeDlg::LoadJobRecord(const ScanJobRecord& record, bool finalScan) {
  app_.SetJobDefaults(current_);
  CopySettingsRecord(record, current_, finalScan);
  if (current_.autoLevels == 1) {
    for (LevelChannel& level : current_.levels) level.gamma = 1.0f;
  }
  // One byte longer than the record's fields and zeroed, since a name that fills its field has no
  // terminator.
  char target[sizeof record.targetProfile + 1] = {};
  char source[sizeof record.sourceProfile + 1] = {};
  std::memcpy(target, record.targetProfile, sizeof record.targetProfile);
  std::memcpy(source, record.sourceProfile, sizeof record.sourceProfile);
  app_.SetIcmProfiles(record.matchingIntent, target, source);
}

void CUiBridgeDlg::ShowMappingError() {
  // Read before anything else, as later calls may overwrite it.
  const DWORD code = GetLastError();
  char text[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, text, sizeof text, nullptr);
  std::string box = app_.GetSourceName() + " " + text;
  AfxMessageBox(box.c_str(), MB_OK | MB_ICONERROR | MB_TOPMOST);
}

// Scans into the second mapping and writes the resulting geometry into the first. The completion
// message is sent even if the scan failed; the geometry then stays at three zeros.
void CUiBridgeDlg::Preview() {
  MappingView data;
  MappingView rows;
  if (!data.Open(kTamraDataName) || !rows.Open(kPrevDataName)) {
    ShowMappingError();
    return;
  }
  float geometry[3] = {};
  std::span<std::uint8_t> recordBytes = data.At(offsetof(PreviewLayout, record), sizeof(ScanJobRecord));
  if (!recordBytes.empty()) {
    ScanJobRecord record{};
    std::memcpy(&record, recordBytes.data(), sizeof record);
    LoadJobRecord(record, false);
    std::span<const std::uint8_t> extra;
    if (record.lightPath == kLightNegativeFilm) {
      std::span<std::uint8_t> size = data.At(offsetof(PreviewLayout, extraSize), 4);
      if (!size.empty()) extra = data.At(kPreviewExtraOffset, le::Get32(size.data()));
    }
    const float r = current_.xResolution;
    const float w = current_.twainFrame[2] - current_.twainFrame[0];
    const float h = current_.twainFrame[3] - current_.twainFrame[1];
    // Rows are rounded up to four bytes: 100 dpi over 8.5 inches gives 2550 bytes of pixels and a
    // row of 2552.
    const auto rowBytes = static_cast<std::uint32_t>(static_cast<std::uint16_t>(std::trunc(r * w * 3 + 3)) & ~3u);
    const auto rowCount = static_cast<std::uint32_t>(std::trunc(r * h));
    bool done = app_.StartScan(current_, 0, extra.empty() ? nullptr : extra.data(),
                               static_cast<std::uint32_t>(extra.size())) != 0;
    // The rows go into PrevData, never past its view.
    const std::size_t wanted = std::min<std::size_t>(std::size_t{rowBytes} * rowCount, rows.bytes().size());
    std::size_t got = 0;
    while (done && got < wanted) {
      std::uint32_t written = 0;
      // Success with nothing written happens when less than one row of room is left; without this
      // test the loop would not end. Rows already received still count as a preview.
      if (!app_.TransferMemory(rows.bytes().data() + got, static_cast<std::uint32_t>(wanted - got), &written) ||
          written == 0) {
        done = got > 0;
        break;
      }
      got += written;
    }
    if (done) {
      std::uint32_t pixels = 0, lines = 0, bytesPerLine = 0;
      app_.GetScanGeometry(&pixels, &lines, &bytesPerLine);
      geometry[0] = static_cast<float>(pixels);
      geometry[1] = static_cast<float>(lines);
      geometry[2] = static_cast<float>(bytesPerLine);
    }
    // The loop can stop when the view is full, before the image has ended, so the scan may still
    // be open.
    if (app_.scan().started) app_.FinishScan();
  }
  if (std::span<std::uint8_t> out = data.At(kPreviewPixelsOffset, sizeof geometry); !out.empty()) {
    std::memcpy(out.data(), geometry, sizeof geometry);
  }
  data.Close();
  rows.Close();
  SendUiCommand(kUiTransferComplete);
}

bool CUiBridgeDlg::LoadJob(std::uint16_t index) {
  std::span<std::uint8_t> bytes =
      jobs_.At(sizeof(ScanLayoutHeader) + std::size_t{index} * sizeof(ScanJobRecord), sizeof(ScanJobRecord));
  if (bytes.empty()) return false;
  ScanJobRecord record{};
  std::memcpy(&record, bytes.data(), sizeof record);
  LoadJobRecord(record, true);
  return true;
}

// Starts the loaded job with its extra data. The blocks follow the job records, each as a 4-byte
// size and its bytes, and extraCursor_ stands at the next one: from 1000, a block of 256 moves it
// to 1260.
bool CUiBridgeDlg::StartCurrentJob() {
  std::span<std::uint8_t> size = jobs_.At(extraCursor_, 4);
  if (size.empty()) return false;
  const std::uint32_t extraSize = le::Get32(size.data());
  std::span<std::uint8_t> extra = jobs_.At(extraCursor_ + 4, extraSize);
  // Sizes are compared instead of testing for empty, because a block of zero bytes is valid.
  if (extra.size() != extraSize) return false;
  extraCursor_ += 4 + std::size_t{extraSize};
  WriteSetting("DstID", std::to_string(current_.destinationId));
  if (!app_.StartScan(current_, 0, extraSize ? extra.data() : nullptr, extraSize)) return false;
  TW_UINT16 pixelType = 2;
  switch (current_.imageKind) {
    case kKindColor: pixelType = 2; break;
    case kKindGray: pixelType = 1; break;
    case kKindBlackWhite: pixelType = 0; break;
    default: break;
  }
  protocol_.ICap_SetCurPixelType(pixelType);
  return true;
}

// Does nothing when no sequence is open, so error paths may call it repeatedly and the interface
// is told once.
void CUiBridgeDlg::EndSequence() {
  if (!jobs_.open()) return;
  jobs_.Close();
  SendUiCommand(kUiSequenceEnded);
}

void CUiBridgeDlg::Scan() {
  if (!jobs_.Open(kTamraDataName)) {
    ShowMappingError();
    return;
  }
  std::span<std::uint8_t> header = jobs_.At(0, sizeof(ScanLayoutHeader));
  if (header.empty()) return EndSequence();
  layoutWord_ = le::Get32(header.data());
  jobCount_ = std::min(le::Get16(header.data() + offsetof(ScanLayoutHeader, jobCount)), kMaxUiJobs);
  jobIndex_ = 0;
  // The first extra block lies directly behind the job records.
  extraCursor_ = sizeof(ScanLayoutHeader) + std::size_t{jobCount_} * sizeof(ScanJobRecord);
  if (jobCount_ == 0 || !LoadJob(0)) return EndSequence();
  // Clears a cancel left by an earlier scan before the first job starts. Readiness is reported
  // only after that start succeeds.
  protocol_.ClearScanCancel();
  if (!StartCurrentJob()) return EndSequence();
  protocol_.NotifyXferReady();
}

// Returns 1 once another job has started; otherwise the sequence is closed and 0 returned.
int CUiBridgeDlg::StartNextJob(int cancel) {
  if (!jobs_.open()) return 0;
  if (cancel) {
    // Jumping to the last job makes the loop below end at once: with three jobs the index becomes
    // 2, and 2 + 1 is not below 3.
    jobIndex_ = jobCount_ ? static_cast<std::uint16_t>(jobCount_ - 1) : 0;
    app_.DestroyProgressWindow();
  }
  while (jobIndex_ + 1 < jobCount_) {
    ++jobIndex_;
    if (!LoadJob(jobIndex_)) break;
    // A skipped job leaves extraCursor_ where it is, so the next started job reads the block found
    // there.
    if (!current_.jobEnabled) continue;
    if (StartCurrentJob()) return 1;
    break;
  }
  EndSequence();
  return 0;
}

void CUiBridgeDlg::WriteDeviceInfo() {
  MappingView view;
  if (!view.Open(kTamraDataName, kDeviceInfoBytes)) return ShowMappingError();
  if (std::span<std::uint8_t> out = view.At(0, kDeviceInfoBytes); !out.empty()) app_.CopyDeviceInfo(out);
}

void CUiBridgeDlg::DriverParams(bool apply) {
  MappingView view;
  if (!view.Open(kTamraDataName, sizeof(DriverParamsBlock))) return ShowMappingError();
  std::span<std::uint8_t> bytes = view.At(0, sizeof(DriverParamsBlock));
  if (bytes.empty()) return;
  DriverParamsBlock block{};
  // Copied for both directions: when writing, fields not set below go back with the values they
  // had.
  std::memcpy(&block, bytes.data(), sizeof block);
  if (apply) {
    app_.SetUiDriverOptions(block.multiThread, block.packedTransfer, block.packedMode);
    app_.SetDriverParams(block.param);
  } else {
    // Through aligned copies: the block's fields are packed.
    std::uint32_t multiThread = 0, packedTransfer = 0, packedMode = 0;
    app_.GetUiDriverOptions(&multiThread, &packedTransfer, &packedMode);
    block.multiThread = multiThread;
    block.packedTransfer = packedTransfer;
    block.packedMode = packedMode;
    app_.ReadDriverParams(&block.param);
    std::memcpy(bytes.data(), &block, sizeof block);
  }
}

}  // namespace mfp::scanner
