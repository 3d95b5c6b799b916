// The hidden bridge between the data source and its settings interface:
// a modeless dialog (204) that takes the interface's WM_COPYDATA commands
// on the application thread and answers with commands of its own to the
// interface's window, found by caption. Records, device and driver data
// travel through the interface's mapping "TamraData", preview rows through
// "PrevData" (layouts in scanner/ui_mapping.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/afx/afxwin.h"
#include "scanner/scan_job_record.h"
#include "scanner/ui_mapping.h"

class CTWAIN32;

namespace mfp::scanner {

class CDataSourceApp;

constexpr UINT kBridgeTemplate = 204;
constexpr int kBridgeCloseButton = 421;

// A view of a named mapping of the interface, with the view's size, so
// that nothing is read or written outside it.
class MappingView {
 public:
  MappingView() = default;
  ~MappingView() { Close(); }
  MappingView(const MappingView&) = delete;
  MappingView& operator=(const MappingView&) = delete;
  // Opens `name` for writing and views `size` bytes (0: all of it).
  bool Open(const char* name, std::size_t size = 0);
  void Close();
  bool open() const { return base_ != nullptr; }
  std::span<std::uint8_t> bytes() const { return {base_, size_}; }
  // `count` bytes at `offset`, or an empty span when they are not all in
  // the view.
  std::span<std::uint8_t> At(std::size_t offset, std::size_t count) const;

 private:
  HANDLE mapping_{};
  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
};

class CUiBridgeDlg : public CDialog {
 public:
  CUiBridgeDlg(CDataSourceApp& app, CTWAIN32& protocol) : app_(app), protocol_(protocol) {}
  ~CUiBridgeDlg() override;

  BOOL CreateBridge(CWnd* parent) { return Create(kBridgeTemplate, parent); }
  BOOL OnInitDialog() override;

  // The next enabled job of a multi-job scan: 1 when its scan started; 0
  // when the sequence ended (the view released, command 1 sent).
  int StartNextJob(int cancel);
  // 1 when the interface's window took the command, 0 when there is none.
  int SendUiCommand(std::uint32_t command);
  HWND FindUiWindow();
  // The bridge's current job from a record of the interface.
  void LoadJobRecord(const ScanJobRecord& record, bool finalScan);
  // Ends a running job sequence after a failed transfer: the view is
  // released and the interface told, once.
  void EndSequence();

  bool announced() const { return announced_ != 0; }
  bool holdsJobView() const { return jobs_.open(); }
  const ScanJobRecord& currentJob() const { return current_; }
  std::uint32_t layoutWord() const { return layoutWord_; }
  std::uint16_t jobIndex() const { return jobIndex_; }
  std::uint16_t jobCount() const { return jobCount_; }

 protected:
  BOOL OnCopyData(CWnd* from, COPYDATASTRUCT* data);
  void OnCloseRequest();
  DECLARE_MESSAGE_MAP()

 private:
  void Preview();
  void Scan();
  void WriteDeviceInfo();
  void DriverParams(bool apply);
  // The box for a mapping that cannot be opened or viewed.
  void ShowMappingError();
  // Loads the job at the current index as a final scan; false when its
  // record is not in the view.
  bool LoadJob(std::uint16_t index);
  // The next extra block, DstID, the scan start and the pixel type: false
  // when the scan did not start or the block is not in the view.
  bool StartCurrentJob();

  CDataSourceApp& app_;
  CTWAIN32& protocol_;
  std::uint32_t announced_ = 0;
  ScanJobRecord current_{};
  MappingView jobs_;
  std::size_t extraCursor_ = 0;
  std::uint32_t layoutWord_ = 0;
  std::uint16_t jobCount_ = 0;
  std::uint16_t jobIndex_ = 0;
};

}  // namespace mfp::scanner
