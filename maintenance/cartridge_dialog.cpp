/*
 * Checks the user's statement about the two cartridge slots against the device and reports through
 * alignmentNeeded whether an alignment should follow. The caller sets the monitor module, printer,
 * port and starting types before DoModal. Each radio click stores a type and a prompt; OK then
 * queries the device, compares, asks for change codes and clears counters, in that order. The
 * detected fields serve first for types and then for change codes, so their meaning depends on how
 * far OK got.
 */
#include "maintenance/cartridge_dialog.h"

#include "maintenance/monitor_binding.h"
#include "maintenance/records.h"
#include "maintenance/translate_file.h"
#include "platform/shell/html_help.h"

namespace mfp::maintenance {

namespace {
constexpr char kPromptChange[] =
    "Open the front panel and change the cartridge.\nPlease check the following settings, then click OK button.";
constexpr char kPromptNew[] =
    "Please ensure you have stripped the wrapper and fixed the cartridge well.\nConfirm your settings, then click OK "
    "button.";

// One radio button: its slot, the cartridge type it claims and the instruction shown for it.
struct RadioChoice {
  int id;
  bool left;
  std::uint8_t type;
  const char* prompt;
};
// An "old" button and a "new" one can claim the same type: kLeftOld and kLeftNewColor both give
// kCartColor and differ only in the prompt.
constexpr RadioChoice kRadios[] = {
    {kLeftOld, true, kCartColor, kPromptChange},       {kLeftNewColor, true, kCartColor, kPromptNew},
    {kLeftNewColorHigh, true, kCartColorHigh, kPromptNew}, {kRightOld, false, kCartBlack, kPromptChange},
    {kRightNewBlack, false, kCartBlack, kPromptNew},   {kRightNewBlackHigh, false, kCartBlackHigh, kPromptNew},
    {kRightNewPhoto, false, kCartPhoto, kPromptNew}};

// Also used for the alignment advice after a successful change, which therefore appears under the
// same "Error" caption.
void ErrorBox(HWND owner, const char* text) { MessageBoxA(owner, Tr(text).c_str(), Tr("Error").c_str(), MB_OK); }
}  // namespace

// The caller owns the returned bitmap and must delete it. It is null when the section cannot be
// created.
HBITMAP MakeCartridgePicture() {
  constexpr int kWidth = 120, kHeight = 80;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kWidth;
  // A negative height makes the section top-down, so y = 0 below is the top row.
  info.bmiHeader.biHeight = -kHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(HDC{}, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) return bitmap;
  // Rows of a DIB are padded to four bytes; 120 pixels take 360 bytes, which needs no padding.
  const int stride = (kWidth * 3 + 3) & ~3;
  auto* rows = static_cast<std::uint8_t*>(bits);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = rows + y * stride + x * 3;  // blue, green, red
      const bool body = y >= 10 && y < 70;
      const bool leftSlot = body && x >= 10 && x < 55;
      const bool rightSlot = body && x >= 65 && x < 110;
      std::uint8_t b = 224, g = 224, r = 224;
      if (leftSlot) {  // the colour cartridge: cyan, magenta and yellow bands
        // Three bands of 20 rows, each with one channel off. Row 35 gives (35 - 10) / 20 = 1, so
        // green is 0 and the band is magenta.
        const int band = (y - 10) / 20;
        b = band == 2 ? 0 : 255;
        g = band == 1 ? 0 : 255;
        r = band == 0 ? 0 : 255;
      } else if (rightSlot) {
        b = g = r = 32;
      }
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  }
  return bitmap;
}

BEGIN_MESSAGE_MAP(CInstallCartridgeDlg, CDialog)
ON_BN_CLICKED(kOkButton, OnOkButton)
ON_BN_CLICKED(kCancelButton, OnCancelButton)
ON_BN_CLICKED(kHelpButton, OnHelp)
ON_CONTROL_RANGE(BN_CLICKED, kLeftOld, kRightNewBlackHigh, OnRadio)
ON_WM_PAINT()
END_MESSAGE_MAP()

CInstallCartridgeDlg::CInstallCartridgeDlg() : CDialog(kInstallCartridgeDialog), prompt(kPromptChange) {}

CInstallCartridgeDlg::~CInstallCartridgeDlg() {
  if (picture_) DeleteObject(HGDIOBJ(picture_.value));
}

void CInstallCartridgeDlg::DoDataExchange(CDataExchange* dx) {
  // These indices only set which button looks pressed. OK compares selectedLeft and selectedRight,
  // which OnRadio sets.
  DDX_Radio(dx, kLeftOld, leftRadio);
  DDX_Radio(dx, kRightOld, rightRadio);
}

BOOL CInstallCartridgeDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  picture_ = MakeCartridgePicture();
  Translation().TranslateWindow(m_hWnd);
  return TRUE;
}

void CInstallCartridgeDlg::OnRadio(UINT id) {
  for (const RadioChoice& r : kRadios) {
    if (r.id != static_cast<int>(id)) continue;
    (r.left ? selectedLeft : selectedRight) = r.type;
    prompt = r.prompt;
    // OnPaint writes the prompt text, so the repaint is what makes the new prompt appear.
    Invalidate();
    return;
  }
}

void CInstallCartridgeDlg::OnPaint() {
  CPaintDC dc(this);
  if (picture_) {
    RECT group{};
    ::GetWindowRect(::GetDlgItem(m_hWnd, kCartridgeGroup), &group);
    // GetWindowRect gives screen coordinates, while the paint DC draws in client coordinates.
    ScreenToClient(&group);
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    HGDIOBJ old = memory.SelectObject(HGDIOBJ(picture_.value));
    BITMAP info{};
    ::GetObjectW(HGDIOBJ(picture_.value), sizeof info, &info);
    dc.BitBlt(group.left, group.top + 20, info.bmWidth, info.bmHeight, &memory, 0, 0, SRCCOPY);
    // The bitmap is taken out of the memory DC because GDI cannot delete a bitmap that is still
    // selected, and the destructor deletes this one later.
    memory.SelectObject(old);
    memory.DeleteDC();
  }
  SetDlgItemText(kPromptText, Tr(prompt).c_str());
}

void CInstallCartridgeDlg::OnHelp() {
  HtmlHelpA(HWND{}, SystemPath("\\K770\\VEMOhelp.chm").c_str(), HH_HELP_CONTEXT, 19);
}

void CInstallCartridgeDlg::OnCancel() {
  // Escape and the Cancel button both come here; a cancelled change must not lead to an alignment.
  alignmentNeeded = 0;
  CDialog::OnCancel();
}

void CInstallCartridgeDlg::OnOkButton() {
  MonQueryCartridgeIdFn* query = nullptr;
  MonSetDotCountClearFn* clear = nullptr;
  MonCheckCartChangeFn* check = nullptr;
  if (!MonitorBinding::FindIn(monitor, std::pair{"MonQueryCartridgeId", &query},
                              std::pair{"MonSetDotCountClear", &clear}, std::pair{"MonCheckCartChange", &check})) {
    ErrorBox(m_hWnd, kGetFunctionFailed);
    EndDialog(IDOK);
    return;
  }
  // Asks again, since the cartridges may have been swapped after the caller filled in the detected
  // types.
  query(printer, port, &detectedLeft, &detectedRight);
  // A mismatch in either slot leaves the dialog open for another choice, before any counter is
  // cleared.
  if (detectedRight != selectedRight || detectedLeft != selectedLeft) {
    ErrorBox(m_hWnd, "your selection is wrong!\nPlease push help button!");
    return;
  }
  // This overwrites the detected types with change codes. Anyone who needs the types afterwards
  // has to query again, as the code below and DoInstallCartridge do.
  check(printer, port, &detectedLeft, &detectedRight);
  // 0 no value, 1 not changed; any other code means a new cartridge.
  const bool leftChanged = detectedLeft > 1, rightChanged = detectedRight > 1;
  if (!leftChanged && !rightChanged) {
    alignmentNeeded = 0;
    EndDialog(IDOK);
    return;
  }
  alignmentNeeded = 1;
  query(printer, port, &selectedLeft, &selectedRight);
  // Only a changed slot passes its type; the other passes 0. Codes 2 (left) and 1 (right) give the
  // left type and 0.
  const BYTE left = leftChanged ? selectedLeft : 0, right = rightChanged ? selectedRight : 0;
  clear(printer, port, &left, &right);
  ErrorBox(m_hWnd,
           "To get the best print-outs, you must align your cartridge.\nPlease close the front panel of the printer, "
           "then load the plain paper to start alignment.");
  EndDialog(IDOK);
}

}  // namespace mfp::maintenance
