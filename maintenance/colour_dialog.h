// The colour setting dialog: six trackbars (red, green and blue offsets,
// brightness, contrast, saturation) and a sample picture that shows their
// effect at once.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/afx/afxwin.h"

namespace mfp::maintenance {

class CColorSettingDlg : public CDialog {
 public:
  static constexpr int kPictureWidth = 152, kPictureHeight = 200;
  enum Value { kRed, kGreen, kBlue, kBrightness, kContrast, kSaturation, kValueCount };

  CColorSettingDlg();
  ~CColorSettingDlg() override;

  std::array<int, kValueCount> values{};  // -100..100

  // The picture as shown now (24-bit rows, bottom row first).
  const std::uint8_t* shownBits() const { return bits_; }
  const std::vector<std::uint8_t>& originalBits() const { return original_; }

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnPaint();
  afx_msg void OnHScroll(UINT code, UINT pos, CScrollBar* bar);
  void OnDefault();
  DECLARE_MESSAGE_MAP()

 private:
  // The values limited, their texts, and the picture rendered anew.
  void Refresh();
  void Render();

  HBITMAP picture_{};
  std::uint8_t* bits_ = nullptr;
  std::vector<std::uint8_t> original_;
};

// The sample picture (bitmap 254): a 152 x 200 24-bit DIB section of hues
// across, fading to grey downwards, with a band of greys at the bottom.
HBITMAP MakeSamplePicture(std::uint8_t** bits);

}  // namespace mfp::maintenance
