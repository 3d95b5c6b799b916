/*
 * Shows a sample picture that follows six trackbars. OnInitDialog builds the picture and keeps an
 * untouched copy in original_. Each Refresh limits the values, rewrites the texts and renders from
 * that copy into bits_, the memory of the displayed bitmap, so repeated moves do not add up. The
 * bitmap must therefore exist before the first Refresh.
 */
#include "maintenance/colour_dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "maintenance/colour_preview.h"
#include "maintenance/records.h"
#include "maintenance/translate_file.h"

namespace mfp::maintenance {

namespace {
constexpr int kStride = (CColorSettingDlg::kPictureWidth * 3 + 3) & ~3;
constexpr std::size_t kBytes = static_cast<std::size_t>(kStride) * CColorSettingDlg::kPictureHeight;
// This table and kTexts are indexed by CColorSettingDlg::Value, so their order must follow that
// enum.
constexpr int kTrackbars[] = {kRedTrackbar, kGreenTrackbar, kBlueTrackbar, kBrightnessTrackbar, kContrastTrackbar,
                              kSaturationTrackbar};
constexpr int kTexts[] = {kRedText, kGreenText, kBlueText, kBrightnessText, kContrastText, kSaturationText};
}  // namespace

// The caller owns the bitmap. *bits points into the bitmap's own memory and is valid only until
// the bitmap is deleted; it is null when creation fails.
HBITMAP MakeSamplePicture(std::uint8_t** bits) {
  constexpr int w = CColorSettingDlg::kPictureWidth, h = CColorSettingDlg::kPictureHeight;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = h;  // bottom-up, as a bitmap resource loads
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* raw = nullptr;
  HBITMAP bitmap = CreateDIBSection(HDC{}, &info, DIB_RGB_COLORS, &raw, nullptr, 0);
  *bits = static_cast<std::uint8_t*>(raw);
  if (!bitmap || !raw) return bitmap;
  for (int row = 0; row < h; ++row) {
    // Row 0 in memory is the bottom line: it gives y = 199, inside the grey band.
    const int y = h - 1 - row;  // from the top
    std::uint8_t* line = *bits + static_cast<std::ptrdiff_t>(row) * kStride;
    for (int x = 0; x < w; ++x) {
      int r, g, b;
      if (y >= 170) {  // greys, dark to light
        r = g = b = x * 255 / (w - 1);
      } else {
        // A hue wheel across, its saturation falling towards the grey band.
        const int sextant = x * 6 / w, f = (x * 6 % w) * 255 / w;
        // Each sextant moves one channel while the others stay at 0 or 255. At x = 38, 228 / 152
        // gives sextant 1 and f = 76 * 255 / 152 = 127, so the colour is (128, 255, 0).
        const int rgb[6][3] = {{255, f, 0}, {255 - f, 255, 0}, {0, 255, f}, {0, 255 - f, 255}, {f, 0, 255}, {255, 0, 255 - f}};
        // The weight of the pure hue against mid grey 128. At y = 85 both weigh 85, so a channel
        // of 255 becomes 191 and one of 0 becomes 64.
        const int keep = 170 - y;  // 170 at the top
        r = (rgb[sextant][0] * keep + 128 * (170 - keep)) / 170;
        g = (rgb[sextant][1] * keep + 128 * (170 - keep)) / 170;
        b = (rgb[sextant][2] * keep + 128 * (170 - keep)) / 170;
      }
      line[3 * x] = static_cast<std::uint8_t>(b);
      line[3 * x + 1] = static_cast<std::uint8_t>(g);
      line[3 * x + 2] = static_cast<std::uint8_t>(r);
    }
  }
  return bitmap;
}

BEGIN_MESSAGE_MAP(CColorSettingDlg, CDialog)
ON_WM_PAINT()
ON_WM_HSCROLL()
ON_BN_CLICKED(kDefaultButton, OnDefault)
END_MESSAGE_MAP()

CColorSettingDlg::CColorSettingDlg() : CDialog(kColorSettingDialog) {}

CColorSettingDlg::~CColorSettingDlg() {
  if (picture_) DeleteObject(HGDIOBJ(picture_.value));
}

BOOL CColorSettingDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  picture_ = MakeSamplePicture(&bits_);
  // The copy must be taken before the first Refresh, which overwrites bits_. Without bits it stays
  // empty and Render does nothing.
  if (bits_) original_.assign(bits_, bits_ + kBytes);
  SendDlgItemMessage(kPicture, STM_SETIMAGE, IMAGE_BITMAP, static_cast<LPARAM>(picture_.value));
  for (int v = 0; v < kValueCount; ++v) {
    const int step = v == kSaturation ? 20 : 12;
    // Both limits share one 32-bit argument, so -100 is cut to its 16-bit pattern. The range
    // precedes the position because a trackbar limits positions to its current range, which by
    // default has no negative part.
    SendDlgItemMessage(kTrackbars[v], TBM_SETRANGE, TRUE, MAKELONG(static_cast<WORD>(-100), 100));
    SendDlgItemMessage(kTrackbars[v], TBM_SETPOS, TRUE, values[static_cast<std::size_t>(v)]);
    SendDlgItemMessage(kTrackbars[v], TBM_SETTICFREQ, static_cast<WPARAM>(step), 0);
    SendDlgItemMessage(kTrackbars[v], TBM_SETPAGESIZE, 0, step);
  }
  Translation().TranslateWindow(m_hWnd);
  Refresh();
  return TRUE;
}

void CColorSettingDlg::OnHScroll(UINT, UINT, CScrollBar*) {
  // Reads all six bars, so it need not find out which one sent the message.
  for (int v = 0; v < kValueCount; ++v)
    values[static_cast<std::size_t>(v)] = static_cast<int>(SendDlgItemMessage(kTrackbars[v], TBM_GETPOS));
  Refresh();
  Default();
}

void CColorSettingDlg::OnDefault() {
  values.fill(0);
  for (int id : kTrackbars) SendDlgItemMessage(id, TBM_SETPOS, TRUE, 0);
  Refresh();
}

void CColorSettingDlg::OnPaint() {
  // The paint DC validates the window's update region; without it Windows would keep sending
  // WM_PAINT.
  CPaintDC dc(this);
  // Refresh invalidates the picture control, not the dialog itself, so this does not set off
  // another paint of the dialog.
  Refresh();
}

void CColorSettingDlg::Refresh() {
  for (int v = 0; v < kValueCount; ++v) {
    int& value = values[static_cast<std::size_t>(v)];
    value = std::clamp(value, -100, 100);
    char text[16];
    // The text shows half the trackbar value, -50..50. The shift rounds down, so -3 is shown as
    // -2.
    std::snprintf(text, sizeof text, "%4d", value >> 1);
    SetDlgItemText(kTexts[v], text);
  }
  Render();
  ::InvalidateRect(::GetDlgItem(m_hWnd, kPicture), nullptr, FALSE);
}

// Applies channel offsets, then brightness and contrast in place, then saturation. Each step
// limits its results to bytes, so changing the order would change the picture.
void CColorSettingDlg::Render() {
  if (!bits_ || original_.size() != kBytes) return;
  std::vector<std::uint8_t> offset(kBytes), adjusted(kBytes);
  ImageDesc image;
  image.width = kPictureWidth;
  image.height = kPictureHeight;
  image.bitsPerPixel = 24;
  image.blueFirst = 1;
  image.source = original_.data();
  image.destination = offset.data();
  const ChannelOffsets offsets{static_cast<std::int16_t>(values[kRed]), static_cast<std::int16_t>(values[kGreen]),
                               static_cast<std::int16_t>(values[kBlue])};
  AdjustRGBOffsets(&image, &offsets);
  ApplyBrightnessContrast(values[kBrightness], values[kContrast], offset.data(), kPictureWidth, 0, kPictureHeight, 0,
                          kPictureWidth);
  // Rows of the picture are width x 3 bytes with no padding at this width.
  static_assert(kStride == kPictureWidth * 3);
  // Only saturation varies here, scaled from -100..100 to -1..1: a trackbar at 40 gives 0.4.
  AdjustHLS(offset.data(), adjusted.data(), kPictureWidth * 3, kPictureWidth, kPictureHeight, 0.0,
            values[kSaturation] / 100.0, 0.0, true);
  std::memcpy(bits_, adjusted.data(), kBytes);
}

}  // namespace mfp::maintenance
