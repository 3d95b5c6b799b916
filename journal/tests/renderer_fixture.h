// What the tests of the journal's record writers share: a Windows 98
// machine with the image library in its system folder, jobs and the call
// records their writers take, source images whose pixels tell where they
// came from, and the records of a job as the band spool reader reads them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "journal/band_spool.h"
#include "journal/renderers.h"
#include "journal/tests/sample_jobs.h"
#include "platform/machine/control.h"
#include "platform/testing/machine_fixture.h"

namespace mfp::journal::testing {

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.Install(mfp::testing::BinDir() / "RastilPa.dll", "C:\\WINDOWS\\SYSTEM\\RastilPa.dll");
  }
  mfp::testing::MachineRoot machine_{platform::Flavour::Windows98};
};

// A4 portrait at `resolution` (2480 x 3508 at 300 dpi, bands of 800),
// margins 0: a landscape page turns onto sheet columns K - 1 - y with K the
// band width.
inline JobSettings PageSettings(std::uint16_t resolution = 300) {
  JobSettings s = SampleSettings(resolution);
  s.leftMargin = s.topMargin = s.rightMargin = s.bottomMargin = 0;
  return s;
}

inline JobSettings Landscape(JobSettings s) {
  s.orientation = 2;
  std::swap(s.pageWidth.bytes, s.pageHeight.bytes);
  return s;
}

inline BandWindow WholePage(const JobSettings& s) {
  BandWindow b;
  b.top = 0, b.bottom = s.pageHeight, b.left = 0, b.right = s.pageWidth;
  return b;
}

inline Rect16 Rect(std::int16_t l, std::int16_t t, std::int16_t r, std::int16_t b) {
  Rect16 x;
  x.left = l, x.top = t, x.right = r, x.bottom = b;
  return x;
}

inline SizeRect16 Sized(std::int16_t x, std::int16_t y, std::int16_t w, std::int16_t h) {
  SizeRect16 r;
  r.x = x, r.y = y, r.width = w, r.height = h;
  return r;
}

// ---- Source images ----

// A pixel's bytes in a record (blue, green, red), or a grey byte.
using Rgb = std::array<std::uint8_t, 3>;
inline Rgb PixelAt(const std::uint8_t* rows, std::size_t stride, std::size_t row, std::size_t column) {
  const std::uint8_t* p = rows + row * stride + 3 * column;
  return {p[0], p[1], p[2]};
}

// The colour that marks source pixel (row from the top, column): blue the
// row, green the column (each modulo 256), red `tag`.
inline Rgb Mark(int row, int column, std::uint8_t tag = 0x24) {
  return {static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column), tag};
}

struct DeviceImage {
  DeviceBitmapHeader header{};
  Bytes bits;
};

// A 24-bit device bitmap of Mark pixels, or a 1-bit one with ink where
// `ink(row, column)` says.
template <class Ink>
DeviceImage MonoBitmap(std::uint16_t width, std::uint16_t height, Ink ink) {
  DeviceImage d;
  d.header.type = 0x4D42;
  d.header.width = width, d.header.height = height, d.header.planes = 1, d.header.bitsPerPixel = 1;
  const std::size_t stride = (width + 15) / 16 * 2;
  d.header.bytesPerRow = static_cast<std::uint16_t>(stride);
  d.bits.assign(stride * height, 0);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      if (ink(r, c)) d.bits[r * stride + c / 8] |= static_cast<std::uint8_t>(0x80 >> (c % 8));
    }
  }
  return d;
}

inline DeviceImage ColourBitmap(std::uint16_t width, std::uint16_t height) {
  DeviceImage d;
  d.header.type = 0x1234;
  d.header.width = width, d.header.height = height, d.header.planes = 1, d.header.bitsPerPixel = 24;
  const std::size_t stride = RowBytes(width, 3);
  d.header.bytesPerRow = static_cast<std::uint16_t>(stride);
  d.bits.assign(stride * height, 0);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) std::memcpy(&d.bits[r * stride + 3 * c], Mark(r, c).data(), 3);
  }
  return d;
}

// A 24-bit bottom-up DIB of Mark pixels (or of one colour).
struct Dib {
  Bytes info;
  Bytes bits;
  DibSource Source() const { return DibSource(info.data(), bits.data()); }
};

inline Dib ColourDib(std::int32_t width, std::int32_t height, const Rgb* solid = nullptr) {
  Dib d;
  DibInfoHeader h{};
  h.size = sizeof h;
  h.width = width;
  h.height = height;
  h.planes = 1;
  h.bitCount = 24;
  d.info.resize(sizeof h);
  std::memcpy(d.info.data(), &h, sizeof h);
  const std::size_t stride = RowBytes(static_cast<std::uint64_t>(width), 3);
  d.bits.assign(stride * static_cast<std::size_t>(height), 0);
  for (int r = 0; r < height; ++r) {
    std::uint8_t* row = d.bits.data() + static_cast<std::size_t>(height - 1 - r) * stride;
    for (int c = 0; c < width; ++c) std::memcpy(row + 3 * c, (solid ? *solid : Mark(r, c)).data(), 3);
  }
  return d;
}

// A font of the characters 32 to 90: glyph i (character 32 + i) is 6, 8 or
// 10 pixels wide; 'X' is solid ink, the others a pattern that tells its
// rows and columns apart.
class TestFont {
 public:
  static constexpr int kFirst = 32, kLast = 90;
  static int Width(int glyph) { return 6 + 2 * (glyph % 3); }
  static bool Ink(int glyph, int row, int column) {
    return glyph == 'X' - kFirst || (row + 2 * column + glyph) % 5 == 0;
  }

  explicit TestFont(int height, std::uint16_t type = 0) {
    const int count = kLast - kFirst + 1;
    const std::size_t table = sizeof(FontFilePrefix) + kFontGlyphTableOffset;
    std::size_t at = table + count * sizeof(GlyphTableEntry);
    std::vector<std::size_t> offsets;
    for (int g = 0; g < count; ++g) offsets.push_back(at), at += GlyphBitsBytes(Width(g), height);
    file_.assign(at, 0);
    FontFilePrefix prefix{};
    prefix.version = 0x0300;
    prefix.size = static_cast<std::uint32_t>(file_.size());
    std::memcpy(file_.data(), &prefix, sizeof prefix);
    FontInfo info{};
    info.type = type;
    info.pixelHeight = static_cast<std::uint16_t>(height);
    info.firstChar = kFirst;
    info.lastChar = kLast;
    info.defaultChar = '?' - kFirst;
    std::memcpy(file_.data() + sizeof prefix, &info, sizeof info);
    for (int g = 0; g < count; ++g) {
      GlyphTableEntry e;
      e.width = static_cast<std::uint16_t>(Width(g));
      e.offset = static_cast<std::uint32_t>(offsets[g]);
      std::memcpy(file_.data() + table + g * sizeof e, &e, sizeof e);
      // Column stripes of 8 pixels, a byte per row, the leftmost bit first.
      for (int r = 0; r < height; ++r) {
        for (int c = 0; c < Width(g); ++c) {
          if (Ink(g, r, c)) file_[offsets[g] + (c / 8) * height + r] |= static_cast<std::uint8_t>(0x80 >> (c % 8));
        }
      }
    }
  }
  const std::uint8_t* info() const { return file_.data() + sizeof(FontFilePrefix); }

 private:
  Bytes file_;
};

// ---- The records of a job ----

// The job's open sheet closed and its stream read back through the band
// spool reader, every record decoded.
class Spooled {
 public:
  struct Record {
    unsigned page = 0;  // in stream order: tile by tile
    BandHeader band{};
    std::uint16_t type = 0;
    std::span<const std::uint8_t> data;
    RecordView view;
  };

  explicit Spooled(Win98Job& job) {
    job.spool().StartNewPage();
    MemorySink sink;
    ok_ = job.spool().WriteStream(sink);
    bytes_ = sink.Take();
    SpoolError error;
    ok_ = ok_ && ReadBandSpoolJob(bytes_, &data_, &error);
    problem_ = error.message;
    for (unsigned p = 0; ok_ && p < data_.pages.size(); ++p) {
      for (const SpoolBand& band : data_.pages[p].bands) {
        for (const SpoolRecord& r : band.records) {
          Record rec{p, band.header, r.type, r.data, {}};
          std::string why;
          ok_ = ok_ && DecodeRecord(r.type, r.data, &rec.view, &why);
          if (!why.empty()) problem_ = why;
          records_.push_back(std::move(rec));
        }
      }
    }
  }
  Spooled(const Spooled&) = delete;
  Spooled& operator=(const Spooled&) = delete;

  bool ok() const { return ok_; }
  const std::string& problem() const { return problem_; }
  const SpoolJobData& job() const { return data_; }
  // The records of `type` (an empty page's record left out).
  std::vector<const Record*> Of(std::uint16_t type) const {
    std::vector<const Record*> out;
    for (const Record& r : records_) {
      if (r.type != type) continue;
      const auto* text = std::get_if<TextRecordView>(&r.view);
      if (!text || !text->emptyPage) out.push_back(&r);
    }
    return out;
  }
  const std::vector<Record>& records() const { return records_; }

 private:
  bool ok_ = false;
  std::string problem_;
  Bytes bytes_;
  SpoolJobData data_;
  std::vector<Record> records_;
};

template <class View>
const View& ViewOf(const Spooled::Record* r) {
  return std::get<View>(r->view);
}

}  // namespace mfp::journal::testing
