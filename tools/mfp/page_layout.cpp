// Where the image lands: the paper sizes and margins of a job as the
// journal and the print monitor compute them, the job context the monitor
// fills, and the image resampled onto the printable area row by row.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/mfp/raster.h"

namespace mfp::road {

// Names match exactly and in lower case, and sizes are held in tenths of a millimetre. Any other
// text must parse as a custom size, so "100x150" gives 1000 by 1500 under kPaperCustom.
std::optional<Paper> PaperByName(const std::string& name) {
  if (name == "a4") return Paper{kPaperA4, 2100, 2970};
  if (name == "letter") return Paper{kPaperLetter, 2159, 2794};
  if (name == "a5") return Paper{kPaperA5, 1480, 2100};
  if (name == "b5") return Paper{kPaperB5, 1820, 2570};
  if (name == "a6") return Paper{kPaperA6, 1050, 1480};
  // Envelopes, printed as the special media they are.
  if (name == "dl") return Paper{27, 1100, 2200};
  if (name == "c5") return Paper{28, 1620, 2290};
  if (name == "c6") return Paper{31, 1140, 1620};
  if (name == "b5-envelope") return Paper{34, 1760, 2500};
  // WIDTHxHEIGHT in millimetres: the carriage takes sheets up to letter
  // width, the feed up to legal length.
  const auto cross = name.find('x');
  if (cross == std::string::npos || cross == 0 || cross + 1 >= name.size()) return std::nullopt;
  // Returns -1 for anything but one to four digits, which the range check below then refuses. The
  // length limit also keeps std::stoi from overflowing, and a second "x" fails as a non-digit.
  auto number = [](const std::string& text) -> int {
    if (text.empty() || text.size() > 4) return -1;
    for (char c : text)
      if (c < '0' || c > '9') return -1;
    return std::stoi(text);
  };
  const int w = number(name.substr(0, cross)), h = number(name.substr(cross + 1));
  if (w < 50 || w > 216 || h < 50 || h > 356) return std::nullopt;
  return Paper{kPaperCustom, 10 * w, 10 * h};
}

namespace {

// Rounds to the nearest dot, an inch being 254 tenths of a millimetre: A4's 2100 at 600 dpi is
// 1260127 / 254 = 4961. The product is taken as long before the division.
int Dots(int tenthMm, int dpi) { return static_cast<int>((static_cast<long>(tenthMm) * dpi + 127) / 254); }

// The journal's minimum margin: the held 300-dpi value to whole
// millimetres and back, at the job's resolution.
int MinimumMargin(int held, int dpi) {
  // Both divisions must truncate in this order, so the result is not simply the held value scaled.
  // Held 24 gives 2 mm, then 23 dots, and 46 at 600 dpi; held 120 gives 10 mm, 118 and 236.
  const int mm = held * 254 / 3000;
  return mm * 3000 / 254 * (dpi / 300);
}

std::uint8_t PaperIndexOf(std::uint16_t code) {
  switch (code) {
    case 1: return 0;
    case 9: return 6;
    case 11: return 4;
    case 13: return 2;
    case 27: return 12;
    case 28: return 13;
    case 31: return 15;
    case 34: return 14;
    case 70: return 22;
    case 256: return 255;
    default: return 0;
  }
}

}  // namespace

PageGeometry GeometryOf(const JobOptions& options) {
  PageGeometry g;
  // A 1200-dpi job is laid out on the 600-dpi grid too; JobContextOf tells the two apart again by
  // options.resolution.
  g.pixelDpi = options.resolution == 300 ? 300 : 600;
  g.bandWidth = Dots(options.paper.widthTenthMm, g.pixelDpi);
  g.pageHeight = Dots(options.paper.heightTenthMm, g.pixelDpi);
  // Margins of 0 mm become the paper's minimums: top 24, bottom 120 (150
  // for envelopes), left and right 40 at 300 dpi.
  const std::uint16_t code = options.paper.code;
  const bool envelope = code == 27 || code == 28 || code == 31 || code == 34;
  g.topMargin = MinimumMargin(24, g.pixelDpi);
  g.bottomMargin = MinimumMargin(envelope ? 150 : 120, g.pixelDpi);
  g.leftMargin = MinimumMargin(40, g.pixelDpi);
  g.rightMargin = MinimumMargin(40, g.pixelDpi);
  // For A4 at 600 dpi this leaves 4961 - 70 - 70 = 4821 dots across and 7016 - 46 - 236 = 6734
  // down.
  g.printableWidth = g.bandWidth - g.leftMargin - g.rightMargin;
  g.printableHeight = g.pageHeight - g.topMargin - g.bottomMargin;
  return g;
}

vemodpp::FCJobContext JobContextOf(const JobOptions& options, const PageGeometry& page) {
  vemodpp::FCJobContext c{};
  const int planes = huetone::kPlaneCount[options.colorMode];
  // The row width is counted in 300-dpi dots, whatever the job's resolution, and rounded up to a
  // multiple of 16: letter's 5100 dots at 600 dpi become 2550, then 2560.
  c.rowWidth = static_cast<std::uint16_t>((page.bandWidth / (page.pixelDpi / 300) + 15) / 16 * 16);
  // The margins become the head's offsets at the effective resolution.
  const int l = page.leftMargin, t = page.topMargin;
  // The margins arrive in pixelDpi dots, so the factors differ by case. The top offset comes out
  // as 22 in all three (2 * 23 - 24 at 300 dpi, 46 - 24 otherwise), while the left one is 11, 34
  // or 56. A margin smaller than the head's own offset gives 0, not a negative value.
  switch (options.resolution) {
    case 300:
      c.leftMargin = static_cast<std::int16_t>(std::max(0, l - 24));
      c.topMargin = static_cast<std::int16_t>(std::max(0, 2 * t - 24));
      break;
    case 1200:
      c.leftMargin = static_cast<std::int16_t>(std::max(0, 2 * l - 84));
      c.topMargin = static_cast<std::int16_t>(std::max(0, t - 24));
      break;
    default:
      c.leftMargin = static_cast<std::int16_t>(std::max(0, l - 36));
      c.topMargin = static_cast<std::int16_t>(std::max(0, t - 24));
      break;
  }
  c.alignA = c.alignC = c.alignD = 15;
  c.alignB = 8;
  c.planeVariant = 1;
  c.planeCount = static_cast<std::uint8_t>(planes);
  c.compression = 1;
  c.passHint = planes == 1 ? 1 : 2;
  c.reserved33 = 3;
  c.paperIndex = PaperIndexOf(options.paper.code);
  c.sheetFeeder = 1;
  c.quality = static_cast<std::uint8_t>(options.mediaIndex);
  c.resolutionCode = options.resolution == 1200 ? 4 : options.resolution == 600 ? 2 : 0;
  c.reserved38 = planes == 6 ? 2 : 1;
  c.keepMono = 1;
  c.ioMode = 16;
  c.writeHandle = INVALID_HANDLE_VALUE;
  c.readHandle = INVALID_HANDLE_VALUE;
  c.debugHandle = INVALID_HANDLE_VALUE;
  return c;
}

namespace {

// One output pixel's source pixels and their weights (summing to 4096).
struct Taps {
  // weights[k] belongs to source pixel first + k, so the run has no gaps.
  int first = 0;
  std::vector<std::int32_t> weights;
};

constexpr int kWeightBits = 12;

// A triangle filter, as wide as one output pixel's footprint when
// shrinking, so that every source pixel counts.
std::vector<Taps> TapsFor(int sourceSize, int targetSize) {
  std::vector<Taps> taps(static_cast<std::size_t>(targetSize));
  const double scale = static_cast<double>(sourceSize) / targetSize;
  // The support never falls below one source pixel, so enlarging blends the two nearest pixels,
  // while shrinking widens the triangle with the scale.
  const double support = std::max(1.0, scale);
  for (int o = 0; o < targetSize; ++o) {
    // Pixel centres are matched, not corners. Shrinking 4 pixels to 2, output 0 is centred at 0.5
    // and reaches from source -1 to 2, with weights 512, 1536, 1536 and 512; folding -1 onto pixel
    // 0 leaves 2048, 1536 and 512.
    const double centre = (o + 0.5) * scale - 0.5;
    const int lo = static_cast<int>(std::ceil(centre - support)), hi = static_cast<int>(std::floor(centre + support));
    std::vector<double> w;
    double sum = 0;
    for (int s = lo; s <= hi; ++s) {
      const double v = std::max(0.0, 1 - std::abs(s - centre) / support);
      w.push_back(v);
      sum += v;
    }
    // Taps past the image edge fold onto the edge pixel.
    Taps& t = taps[static_cast<std::size_t>(o)];
    const int first = std::clamp(lo, 0, sourceSize - 1), last = std::clamp(hi, 0, sourceSize - 1);
    t.first = first;
    t.weights.assign(static_cast<std::size_t>(last - first + 1), 0);
    int given = 0;
    for (int s = lo; s <= hi; ++s) {
      const auto weight = static_cast<std::int32_t>(std::lround(w[static_cast<std::size_t>(s - lo)] / sum * 4096));
      t.weights[static_cast<std::size_t>(std::clamp(s, 0, sourceSize - 1) - first)] += weight;
      given += weight;
    }
    // Rounding each weight can miss 4096 by a little, which would shift the tone of flat areas. At
    // a 3:1 reduction 455, 910, 1365, 910 and 455 add up to 4095, so the middle one becomes 1366.
    auto largest = std::max_element(t.weights.begin(), t.weights.end());
    *largest += (1 << kWeightBits) - given;
  }
  return taps;
}

class PlacedImage final : public PageSource {
 public:
  // The image is kept by reference and read again in Row, so it must outlive this object; the
  // geometry is copied. Without Fit::kPage one image pixel becomes one dot, and what exceeds the
  // printable area is cut off.
  PlacedImage(const RgbImage& image, const PageGeometry& page, Fit fit) : image_(image), page_(page) {
    int w = image.width, h = image.height;
    if (fit == Fit::kPage) {
      const double scale = std::min(static_cast<double>(page.printableWidth) / image.width,
                                    static_cast<double>(page.printableHeight) / image.height);
      w = std::max(1, static_cast<int>(std::lround(image.width * scale)));
      h = std::max(1, static_cast<int>(std::lround(image.height * scale)));
      w = std::min(w, page.printableWidth);
      h = std::min(h, page.printableHeight);
    }
    // Coordinates count from the printable area's corner, not the sheet's. An image wider than the
    // area gets a negative x0_ and loses both sides equally: 5001 dots on 4821 give -90, so output
    // column 0 shows image column 90. Vertically it starts at the top and loses its end.
    x0_ = (page.printableWidth - w) / 2;
    width_ = w;
    height_ = h;
    left = std::max(0, x0_);
    right = std::min(page.printableWidth, x0_ + w);
    top = 0;
    bottom = std::min(page.printableHeight, h);
    columns_ = TapsFor(image.width, w);
    rows_ = TapsFor(image.height, h);
    std::size_t most = 1;
    for (const Taps& t : rows_) most = std::max(most, t.weights.size());
    // An output row needs consecutive source rows, at most `most` of them, so with the modulo in
    // Across they fall into different slots and stay there for the next output row.
    cache_.resize(most + 1);
  }

  // The scratch buffer must hold bandWidth * 3 bytes. Each call rewrites sum_ and cache_, so calls
  // on one object must not overlap.
  const std::uint8_t* Row(int y, std::uint8_t* scratch) override {
    std::memset(scratch, 0xFF, static_cast<std::size_t>(page_.bandWidth) * 3);
    if (y < top || y >= bottom) return scratch;
    const Taps& vertical = rows_[static_cast<std::size_t>(y)];
    sum_.assign(static_cast<std::size_t>(width_) * 3, 0);
    for (std::size_t k = 0; k < vertical.weights.size(); ++k) {
      const std::vector<std::int32_t>& across = Across(vertical.first + static_cast<int>(k));
      const std::int32_t w = vertical.weights[k];
      for (std::size_t i = 0; i < sum_.size(); ++i) sum_[i] += w * across[i];
    }
    // The sums carry 12 bits of vertical weight over the 4 fraction bits from Across. White stays
    // exact: 4080 * 4096 shifted down by 16 is 255, and the largest sum fits in 32 bits.
    constexpr int kShift = kWeightBits + 4;
    for (int x = left; x < right; ++x) {
      const std::int32_t* s = &sum_[static_cast<std::size_t>(x - x0_) * 3];
      std::uint8_t* out = scratch + static_cast<std::size_t>(x) * 3;
      for (int c = 0; c < 3; ++c) {
        const std::int32_t v = (s[c] + (1 << (kShift - 1))) >> kShift;
        out[2 - c] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));  // RGB to the bitmap's BGR
      }
    }
    return scratch;
  }

 private:
  // Source row `sy` filtered across, 16 times the value (4 fraction bits),
  // from a small cache of the rows the last output rows used.
  const std::vector<std::int32_t>& Across(int sy) {
    // The returned reference holds until another source row takes the same slot, so the caller
    // must use it up before asking for the next row.
    Cached& slot = cache_[static_cast<std::size_t>(sy) % cache_.size()];
    if (slot.row == sy) return slot.values;
    slot.row = sy;
    slot.values.assign(static_cast<std::size_t>(width_) * 3, 0);
    const std::uint8_t* src = image_.Row(sy);
    for (int x = 0; x < width_; ++x) {
      const Taps& t = columns_[static_cast<std::size_t>(x)];
      std::int32_t acc[3] = {0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const std::uint8_t* p = src + 3 * static_cast<std::size_t>(t.first + static_cast<int>(k));
        for (int c = 0; c < 3; ++c) acc[c] += t.weights[k] * p[c];
      }
      // Drops 8 of the 12 weight bits with rounding, so 255 becomes 4080.
      for (int c = 0; c < 3; ++c)
        slot.values[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] =
            (acc[c] + (1 << (kWeightBits - 5))) >> (kWeightBits - 4);
    }
    return slot.values;
  }

  struct Cached {
    // No source row is -1, so an unused slot never counts as a hit.
    int row = -1;
    std::vector<std::int32_t> values;
  };

  const RgbImage& image_;
  PageGeometry page_;
  int x0_ = 0, width_ = 0, height_ = 0;
  std::vector<Taps> columns_, rows_;
  std::vector<Cached> cache_;
  std::vector<std::int32_t> sum_;
};

// Draws all rows up front and lets the source go when construction ends. Row then changes nothing
// in the object, at the cost of memory: about 100 MB for a full A4 page at 600 dpi.
class Prerendered final : public PageSource {
 public:
  // The source draws straight into rows_, so `width` must be no less than the row width it writes;
  // for a PlacedImage that is the page's bandWidth.
  Prerendered(std::unique_ptr<PageSource> source, int width) : width_(width) {
    top = source->top, bottom = source->bottom, left = source->left, right = source->right;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    rows_.resize(rowBytes * static_cast<std::size_t>(std::max(0, bottom - top)));
    for (int y = top; y < bottom; ++y) {
      std::uint8_t* row = &rows_[rowBytes * static_cast<std::size_t>(y - top)];
      const std::uint8_t* got = source->Row(y, row);
      // A source may answer with its own storage instead of the buffer it was given.
      if (got != row) std::memcpy(row, got, rowBytes);
    }
  }
  const std::uint8_t* Row(int y, std::uint8_t* scratch) override {
    if (y < top || y >= bottom) {
      std::memset(scratch, 0xFF, static_cast<std::size_t>(width_) * 3);
      return scratch;
    }
    // The scratch buffer stays untouched here, so callers must read through the returned pointer.
    return &rows_[static_cast<std::size_t>(width_) * 3 * static_cast<std::size_t>(y - top)];
  }

 private:
  int width_;
  std::vector<std::uint8_t> rows_;
};

}  // namespace

std::unique_ptr<PageSource> PlaceImage(const RgbImage& image, const PageGeometry& page, Fit fit) {
  return std::make_unique<PlacedImage>(image, page, fit);
}

std::unique_ptr<PageSource> PrerenderedPage(std::unique_ptr<PageSource> source, int width) {
  return std::make_unique<Prerendered>(std::move(source), width);
}

}  // namespace mfp::road
