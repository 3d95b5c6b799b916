// Building the items of a graphics journal for the Windows 2000 journal's
// tests, and reading back what a job spools.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "journal/spooler2k/spl_job.h"

namespace mfp::journal::spooler2k::testing {

using Bytes = std::vector<std::uint8_t>;

template <FixedRecord T>
Bytes Of(const T& record) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &record, sizeof(T));
  return b;
}

inline Bytes U32(std::uint32_t v) { return Of(LeU32(v)); }

inline Rect32 R(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
  return Rect32{LeI32(l), LeI32(t), LeI32(r), LeI32(b)};
}

inline ClipHeader Clip(const Rect32& bounds, std::uint8_t complexity = kClipRect) {
  ClipHeader c;
  c.bounds = bounds;
  c.complexity = complexity;
  return c;
}

inline SurfaceBlock Surface(std::int32_t w, std::int32_t h, std::int32_t stride, std::uint32_t format) {
  SurfaceBlock s;
  s.width = w, s.height = h, s.stride = stride, s.format = format;
  return s;
}

inline Bytes ColourTable(std::initializer_list<std::uint32_t> entries, std::uint16_t sourceType = 0,
                         std::uint16_t destinationType = 0) {
  ColourTableHead head;
  head.sourceType = sourceType;
  head.destinationType = destinationType;
  head.count = static_cast<std::uint32_t>(entries.size());
  Bytes b = Of(head);
  for (std::uint32_t e : entries) {
    Bytes v = U32(e);
    b.insert(b.end(), v.begin(), v.end());
  }
  return b;
}

inline Bytes Rects(std::initializer_list<Rect32> rects, std::uint32_t more = 0) {
  ClipRectBlock block;
  block.more = more;
  block.count = static_cast<std::uint32_t>(rects.size());
  std::size_t i = 0;
  for (const Rect32& r : rects) block.rects[i++] = r;
  return Of(block);
}

// A point block of points in dots (turned into 28.4 here).
inline Bytes Points(std::uint32_t flags, std::initializer_list<std::pair<std::int32_t, std::int32_t>> points) {
  PointBlockHead head;
  head.flags = flags;
  head.count = static_cast<std::uint32_t>(points.size());
  Bytes b = Of(head);
  for (auto [x, y] : points) {
    Bytes p = Of(OutputPoint{LeI32(x * 16), LeI32(y * 16)});
    b.insert(b.end(), p.begin(), p.end());
  }
  return b;
}

// A brush data block: its head counts 0 to 31, then `data`.
inline Bytes BrushData(const Bytes& data) {
  Bytes b(kBrushDataHeadBytes);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A4 at `resolution`, margins 0 mm, paper code 9, printer "MFP Printer".
inline JobSettings Settings(std::uint16_t resolution = 300, bool landscape = false) {
  JobSettings s{};
  const std::uint16_t shorter = resolution == 300 ? 2480 : 4961, longer = resolution == 300 ? 3508 : 7016;
  s.bandWidth = shorter;
  s.bandHeight = BandHeightFor(resolution);
  s.pageWidth = landscape ? longer : shorter;
  s.pageHeight = landscape ? shorter : longer;
  s.planeCount = 4;
  std::memcpy(s.printerName.data(), "MFP Printer", 12);
  s.resolution = resolution;
  s.sheetFeeder = 1;
  s.orientation = landscape ? 2 : 1;
  s.paperSize = 9;
  s.copies = 1;
  return s;
}

// Feeds items to a job, one write each.
class Feed {
 public:
  explicit Feed(SplJob& job) : job_(job) {}
  Feed& Op(std::uint8_t op) { return Raw({op}); }
  Feed& Raw(const Bytes& item) {
    job_.Write(item);
    return *this;
  }
  template <FixedRecord T>
  Feed& Block(const T& block) {
    return Raw(Of(block));
  }
  Feed& Word(std::uint32_t v) { return Raw(U32(v)); }

 private:
  SplJob& job_;
};

// The stream the job writes, read back whole (each record decoded).
inline SpoolJobData Spool(const SplJob& job) {
  MemorySink sink;
  EXPECT_TRUE(job.WriteStream(sink));
  SpoolJobData data;
  SpoolError error;
  EXPECT_TRUE(ReadBandSpoolJob(sink.bytes(), &data, &error)) << error.message;
  return data;
}

// The records of band `band` of the job's last page.
inline const std::vector<RecordNode>& Records(const SplJob& job, unsigned band) {
  return job.pages().back()->bands().at(band).records();
}

template <class View>
View Decode(const RecordNode& record) {
  RecordView view;
  std::string problem;
  EXPECT_TRUE(DecodeRecord(record.type, record.data, &view, &problem)) << problem;
  EXPECT_TRUE(std::holds_alternative<View>(view));
  return std::holds_alternative<View>(view) ? std::get<View>(view) : View{};
}

}  // namespace mfp::journal::spooler2k::testing
