// The settings of a Windows 2000 job: from its device mode when it starts,
// then from the page setup, orientation and copies calls of the graphics
// journal; the copier settings of copier documents; margins to dots and the
// minimum margins of each paper.
#include <algorithm>

#include "journal/spooler2k/spl_job.h"
#include "platform/kernel.h"

namespace mfp::journal::spooler2k {

namespace {

constexpr std::uint16_t kLandscape = 2;

// The smallest margins of a paper, in 300-dpi dots.
struct MinimumMargins {
  std::uint16_t top, bottom, left, right;
};

std::optional<MinimumMargins> MinimumsOf(std::uint16_t paper) {
  switch (paper) {
    case 1:
    case 9:
    case 11:
    case 13:
    case 70:
    case 256: return MinimumMargins{24, 120, 40, 40};
    case 19:
    case 20:
    case 27:
    case 28:
    case 31:
    case 34: return MinimumMargins{24, 150, 40, 40};
    default: return std::nullopt;  // no minimum
  }
}

// A minimum held at 300 dpi, through whole millimetres, at `resolution`.
std::uint32_t MinimumDots(std::uint16_t held, std::uint16_t resolution) {
  const std::uint32_t mm = held * 254u / 3000u;
  return mm * 3000u / 254u * (resolution / 300u);
}

void RaiseTo(LeU16& margin, std::uint32_t minimum) {
  if (margin < minimum) margin = static_cast<std::uint16_t>(std::min<std::uint32_t>(minimum, 0xFFFF));
}

std::uint16_t Clamp16(std::int64_t v) { return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 0xFFFF)); }

}  // namespace

JobSettings SettingsFromDevMode(const DriverDevMode& mode) {
  const DEVMODEW& dm = mode.dm;
  const JobSettings& driver = mode.driver;
  JobSettings s{};
  const auto paperWidth = static_cast<std::uint16_t>(dm.dmPaperWidth);
  const auto paperLength = static_cast<std::uint16_t>(dm.dmPaperLength);
  const std::uint16_t shorter = std::min(paperWidth, paperLength), longer = std::max(paperWidth, paperLength);
  const bool landscape = dm.dmOrientation == kLandscape;
  s.bandWidth = shorter;
  s.bandHeight = dm.dmPrintQuality == 300 ? 800 : 400;
  s.pageWidth = landscape ? longer : shorter;
  s.pageHeight = landscape ? shorter : longer;
  s.reserved8 = driver.reserved8;
  s.colorSelector = driver.colorSelector;
  s.planeCount = driver.colorSelector == 1 ? std::uint16_t{1} : std::uint16_t{driver.planeCount};
  s.mediaIndex = static_cast<std::uint16_t>(dm.dmMediaType - 259);
  std::size_t nameLength = 0;
  while (nameLength < CCHDEVICENAME && dm.dmDeviceName[nameLength] != 0) ++nameLength;
  char name[4 * CCHDEVICENAME] = {};
  const int n = WideCharToMultiByte(CP_ACP, 0, dm.dmDeviceName, static_cast<int>(nameLength), name, sizeof name,
                                    nullptr, nullptr);
  std::copy_n(name, std::min<std::size_t>(n > 0 ? n : 0, s.printerName.size() - 1), s.printerName.data());
  s.resolution = static_cast<std::uint16_t>(dm.dmPrintQuality);
  s.sheetFeeder = dm.dmDefaultSource == DMBIN_MANUAL ? 0 : 1;
  s.orientation = static_cast<std::uint16_t>(dm.dmOrientation);
  s.reverseOrder = driver.reverseOrder;
  s.paperSize = static_cast<std::uint16_t>(dm.dmPaperSize);
  s.copies = static_cast<std::uint16_t>(dm.dmCopies);
  s.highResolution = driver.highResolution;
  s.brightness = driver.brightness;
  s.contrast = driver.contrast;
  s.saturation = driver.saturation;
  s.redAdjust = driver.redAdjust;
  s.greenAdjust = driver.greenAdjust;
  s.blueAdjust = driver.blueAdjust;
  // No pages per sheet, no poster: those are the Windows 98 driver's.
  s.leftMargin = driver.leftMargin;
  s.topMargin = driver.topMargin;
  s.rightMargin = driver.rightMargin;
  s.bottomMargin = driver.bottomMargin;
  s.alignA = driver.alignA;
  s.alignB = driver.alignB;
  s.alignC = driver.alignC;
  s.alignD = driver.alignD;
  s.reserved108 = driver.reserved108;
  s.deviceOption = driver.deviceOption;
  return s;
}

bool IsCopierDocument(std::u16string_view name) {
  if (name.size() < kCopierDocumentPrefix.size()) return false;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  for (std::size_t i = 0; i < kCopierDocumentPrefix.size(); ++i) {
    if (lower(name[i]) != lower(kCopierDocumentPrefix[i])) return false;
  }
  return true;
}

void MarginsToDots(JobSettings& s) {
  auto dots = [&](std::uint16_t mm) { return std::int64_t{s.resolution} * mm * 10 / 254; };
  auto low = [](std::int64_t v) { return Clamp16(v == 0 ? 0 : v - 1); };
  s.leftMargin = low(dots(s.leftMargin));
  s.topMargin = low(dots(s.topMargin));
  s.rightMargin = Clamp16(dots(s.rightMargin) + 1);
  s.bottomMargin = Clamp16(dots(s.bottomMargin) + 1);
}

void SplJob::PageSetup(std::span<const std::uint8_t> item) {
  const auto block = TakeBlock<PageSetupBlock>(item);
  JobSettings& s = settings_;
  s.orientation = block.orientation;
  s.resolution = block.resolution;
  s.copies = block.copies;

  if (copierDocument_ && copierSettings_) {
    const CopierSettings copier = copierSettings_();
    if (copier.copier == 1) {
      s.mediaIndex = static_cast<std::uint16_t>(copier.mediaType - 259);
      s.highResolution = copier.highResolution;
      if (copier.documentType == 0) s.planeCount = 4;
      if (copier.documentType == 1) s.planeCount = 1;
    }
  }

  // The margins as the page's orientation sees them.
  const bool landscape = s.orientation == kLandscape;
  const std::uint16_t l = block.leftMm, t = block.topMm, r = block.rightMm, b = block.bottomMm;
  if (landscape && block.sourceOrientation == 1) {
    s.leftMargin = t, s.topMargin = r, s.rightMargin = b, s.bottomMargin = l;
  } else if (s.orientation == 1 && block.sourceOrientation == kLandscape) {
    s.leftMargin = b, s.topMargin = l, s.rightMargin = t, s.bottomMargin = r;
  } else {
    s.leftMargin = l, s.topMargin = t, s.rightMargin = r, s.bottomMargin = b;
  }
  MarginsToDots(s);

  if (auto minimum = MinimumsOf(s.paperSize)) {
    const auto top = MinimumDots(minimum->top, s.resolution), bottom = MinimumDots(minimum->bottom, s.resolution);
    const auto left = MinimumDots(minimum->left, s.resolution), right = MinimumDots(minimum->right, s.resolution);
    if (landscape) {
      RaiseTo(s.leftMargin, top);
      RaiseTo(s.rightMargin, bottom);
      RaiseTo(s.topMargin, right);
      RaiseTo(s.bottomMargin, left);
    } else {
      RaiseTo(s.topMargin, top);
      RaiseTo(s.bottomMargin, bottom);
      RaiseTo(s.leftMargin, left);
      RaiseTo(s.rightMargin, right);
    }
  }

  if (landscape) {
    s.pageHeight = block.paperWidth;
    s.pageWidth = block.paperLength;
  } else {
    s.pageWidth = block.paperWidth;
    s.pageHeight = block.paperLength;
  }
  s.bandWidth = block.paperWidth;
  s.bandHeight = BandHeightFor(s.resolution);
  if (s.resolution == 300) s.highResolution = 0;
}

void SplJob::Orientation(std::uint8_t orientation) {
  JobSettings& s = settings_;
  if (orientation == s.orientation) return;
  std::swap(s.pageWidth.bytes, s.pageHeight.bytes);
  s.orientation = orientation;
  s.bandHeight = BandHeightFor(s.resolution);
  s.bandWidth = orientation != 1 ? s.pageHeight : s.pageWidth;
}

}  // namespace mfp::journal::spooler2k
