// The settings of a Windows 2000 job as the graphics journal changes them:
// the page setup, orientation and copies calls, the copier settings of
// copier documents, margins to dots and the minimum margins of each paper.
#include <algorithm>

#include "journal/spooler2k/spl_job.h"

namespace mfp::journal::spooler2k {

namespace {

constexpr std::uint16_t kLandscape = 2;

// The smallest margins of a paper, in 300-dpi dots.
struct MinimumMargins {
  std::uint16_t top, bottom, left, right;
};

// The two groups differ in the bottom minimum alone; for a paper outside both, PageSetup leaves
// the margins as MarginsToDots made them.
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
  // Both divisions truncate, so 120 held dots become 10 mm, then 118 dots, and 236 at 600 dpi. The
  // resolution factor is a whole number too: below 300 dpi it is 0 and the minimum raises nothing.
  const std::uint32_t mm = held * 254u / 3000u;
  return mm * 3000u / 254u * (resolution / 300u);
}

void RaiseTo(LeU16& margin, std::uint32_t minimum) {
  if (margin < minimum) margin = static_cast<std::uint16_t>(std::min<std::uint32_t>(minimum, 0xFFFF));
}

std::uint16_t Clamp16(std::int64_t v) { return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 0xFFFF)); }

}  // namespace

bool IsCopierDocument(std::u16string_view name) {
  // A shorter name cannot match, and this test keeps name[i] in range in the loop below.
  if (name.size() < kCopierDocumentPrefix.size()) return false;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  for (std::size_t i = 0; i < kCopierDocumentPrefix.size(); ++i) {
    if (lower(name[i]) != lower(kCopierDocumentPrefix[i])) return false;
  }
  return true;
}

// Converts in place, so the margins must be fresh millimetres; a second run would scale dots
// again. At 600 dpi a margin of 10 gives 236 dots, stored as 235 on the left and top and 237 on
// the right and bottom. A margin of 0 stays 0 on the left and top but becomes 1 on the other two.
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
      // A media type of 259, the fallback in ReadCopierSettings, gives index 0.
      s.mediaIndex = static_cast<std::uint16_t>(copier.mediaType - 259);
      s.highResolution = copier.highResolution;
      if (copier.documentType == 0) s.planeCount = 4;
      if (copier.documentType == 1) s.planeCount = 1;
    }
  }

  // The margins as the page's orientation sees them.
  const bool landscape = s.orientation == kLandscape;
  const std::uint16_t l = block.leftMm, t = block.topMm, r = block.rightMm, b = block.bottomMm;
  // When the page and its source differ in orientation, the margins move round by a quarter turn;
  // the second case is the inverse of the first.
  if (landscape && block.sourceOrientation == 1) {
    s.leftMargin = t, s.topMargin = r, s.rightMargin = b, s.bottomMargin = l;
  } else if (s.orientation == 1 && block.sourceOrientation == kLandscape) {
    s.leftMargin = b, s.topMargin = l, s.rightMargin = t, s.bottomMargin = r;
  } else {
    s.leftMargin = l, s.topMargin = t, s.rightMargin = r, s.bottomMargin = b;
  }
  MarginsToDots(s);

  // The minimums are dots, so this must follow MarginsToDots. On a landscape page they take the
  // same turn as the margins, so the paper's top minimum holds the left margin.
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
  // The bands lie across the shorter side in either orientation, so this does not follow
  // pageWidth.
  s.bandWidth = block.paperWidth;
  s.bandHeight = BandHeightFor(s.resolution);
  // This must come after the copier settings, whose highResolution it overrides at 300 dpi.
  if (s.resolution == 300) s.highResolution = 0;
}

void SplJob::Orientation(std::uint8_t orientation) {
  JobSettings& s = settings_;
  if (orientation == s.orientation) return;
  // The swap must precede the choice of bandWidth, which reads the new sides: 2400 by 3400 becomes
  // 3400 by 2400 and bandWidth is 2400. The margins are not turned here.
  std::swap(s.pageWidth.bytes, s.pageHeight.bytes);
  s.orientation = orientation;
  s.bandHeight = BandHeightFor(s.resolution);
  s.bandWidth = orientation != 1 ? s.pageHeight : s.pageWidth;
}

}  // namespace mfp::journal::spooler2k
