// The progress dialog (202) of a scan and the callback through which the
// scanner-control DLL reports warm-up, reading, calibrating and speed
// measuring; a click on the dialog's Cancel button, pressed and released
// within one kind of progress, answers "cancel".
#pragma once

#include <cstdint>
#include <string>

#include "platform/afx/afxwin.h"

namespace mfp::scanner {

constexpr UINT kProgressTemplate = 202;
constexpr int kProgressBar = 422;
constexpr int kProgressStatus = 405;
constexpr int kProgressJobLine = 425;

enum ProgressKind : std::uint16_t {
  kProgressWarmUp = 0,
  kProgressReading = 1,
  kProgressCalibrating = 3,
  kProgressMeasuring = 4,
};

class CProgressDlg : public CDialog {
 public:
  // Loads the data source's catalogue (`folder`\message.msg).
  explicit CProgressDlg(const std::string& folder);
  ~CProgressDlg() override;
  BOOL CreateProgress(CWnd* parent) { return Create(kProgressTemplate, parent); }
  BOOL OnInitDialog() override;
  // Withdraws the published controls, then destroys the window.
  BOOL DestroyWindow() override;
  HWND cancelButton() const { return ::GetDlgItem(m_hWnd, IDCANCEL); }

 private:
  HFONT font_{};
};

// The progress-visible flag of the interface (0: the dialog stays
// minimised after a warm-up).
void SetProgressShown(bool visible);

// 1 go on, 0 cancel.
int WINAPI ScanProgressCallback(std::uint16_t kind, std::uint16_t value);

// A translated format used only when it has the same conversions as the
// original, so that a translation cannot make the formatting read
// arguments that are not there.
std::string FormatTranslated(const std::string& translated, const char* original, int a, int b = 0);

}  // namespace mfp::scanner
