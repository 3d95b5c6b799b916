// Record layouts and payloads: byte order of the fields, every record type
// through the writer and the reader, and payloads that contradict
// themselves.
#include <gtest/gtest.h>

#include <cstring>

#include "journal/band_spool.h"
#include "journal/tests/sample_jobs.h"

namespace mfp::journal {
namespace {

using testing::Bytes;
using testing::SamplePayloads;

// Checks the fixed record layouts and the decoder of their payloads against known bytes. The first
// tests set fields and look at the raw memory of the record. The sample payloads then go through
// the stream writer and reader, or straight into DecodeRecord, which fills a variant view or puts
// the problem into words. Decoded unwraps that variant for the tests that check single fields. The
// refusal table edits copies of the same samples at literal offsets, so a change to a sample's
// layout has to be followed there too.
template <FixedRecord T>
Bytes BytesOf(const T& record) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &record, sizeof(T));
  return b;
}

TEST(RecordsTest, FieldsAreLittleEndianAtTheirOffsets) {
  JobSettings s{};
  s.resolution = 0x1234;
  // The low 16 bits are zero, so a conversion that kept only those would read the field back as 0.
  s.highResolution = 0x00010000;  // only a high bit: still 1200 dpi
  s.copies = 3;
  Bytes b = BytesOf(s);
  EXPECT_EQ(b[56], 0x34);
  EXPECT_EQ(b[57], 0x12);
  EXPECT_EQ((Bytes{b.begin() + 68, b.begin() + 72}), (Bytes{0, 0, 1, 0}));
  EXPECT_NE(s.highResolution, 0u);
  EXPECT_EQ(b[66], 3);

  JobHeader h{};
  // Two different non-zero bytes tell the order apart: 0x0201 must lie in memory as 1, then 2.
  h.pageCount = 0x0201;
  EXPECT_EQ(BytesOf(h)[112], 1);
  EXPECT_EQ(BytesOf(h)[113], 2);

  // In two's complement -3 is 0xFFFFFFFD, so FD comes first. Reading it back shows that the sign
  // survives the trip through bytes.
  LeI32 negative = -3;
  EXPECT_EQ(BytesOf(negative), (Bytes{0xFD, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(std::int32_t{negative}, -3);
}

TEST(RecordsTest, PrinterAndPortNamesStopAtTheirRoom) {
  JobSettings s{};
  // The fill also runs over the port name, which lives in the same array from kCopyPortNameOffset.
  // With no NUL to stop at, the printer name has to end by its 40-byte limit.
  std::memset(s.printerName.data(), 'A', s.printerName.size());  // no NUL at all
  EXPECT_EQ(PrinterNameOf(s), std::string(40, 'A'));
  // The bytes behind the NULs are still 'A' from the fill, so both names come out right only if
  // reading stops at the first NUL.
  std::memcpy(s.printerName.data(), "Copier\0\0", 8);
  std::memcpy(s.printerName.data() + kCopyPortNameOffset, "USB001\0", 7);
  EXPECT_EQ(PrinterNameOf(s), "Copier");
  EXPECT_EQ(CopyPortNameOf(s), "USB001");
}

// Each sample payload written into a band, read back and decoded: the bytes
// come back unchanged and the decoded fields say what was written.
TEST(RecordsTest, EveryRecordTypeRoundTrips) {
  const JobSettings settings = testing::SampleSettings();
  for (const auto& sample : SamplePayloads()) {
    SCOPED_TRACE(sample.name);
    // One page with one band with one record, so the counts below are all 1 and a failure points
    // at a single sample.
    Bytes stream = testing::StreamOf(settings, {{sample}});
    SpoolJobData job;
    SpoolError error;
    ASSERT_TRUE(ReadBandSpoolJob(stream, &job, &error)) << error.message;
    // The size checks are ASSERTs because the next lines index element 0. A failed one leaves the
    // whole test, and the samples after it are not tried.
    ASSERT_EQ(job.pages.size(), 1u);
    ASSERT_EQ(job.pages[0].bands.size(), 1u);
    const SpoolBand& band = job.pages[0].bands[0];
    ASSERT_EQ(band.records.size(), 1u);
    EXPECT_EQ(band.records[0].type, sample.type);
    EXPECT_EQ(Bytes(band.records[0].data.begin(), band.records[0].data.end()), sample.data);
    // Each record costs 6 bytes in the band besides its payload: a 283-byte payload makes
    // recordBytes 289.
    EXPECT_EQ(band.header.recordBytes, 6 + sample.data.size());
    RecordView view;
    std::string problem;
    EXPECT_TRUE(DecodeRecord(sample.type, band.records[0].data, &view, &problem)) << problem;
  }
}

// Decodes a sample and hands back the expected alternative. Because it returns a value it cannot
// use ASSERT, so on a wrong type it records the failure and returns an empty View, where std::get
// would throw.
template <class View>
View Decoded(const testing::SamplePayload& sample) {
  RecordView view;
  std::string problem;
  EXPECT_TRUE(DecodeRecord(sample.type, sample.data, &view, &problem)) << problem;
  EXPECT_TRUE(std::holds_alternative<View>(view)) << sample.name;
  return std::holds_alternative<View>(view) ? std::get<View>(view) : View{};
}

// Returns a reference into `all`, so the caller keeps the vector in a local variable for as long
// as it uses the sample. The name must match exactly.
const testing::SamplePayload& Sample(const std::vector<testing::SamplePayload>& all, std::string_view name) {
  for (const auto& s : all) {
    if (s.name == name) return s;
  }
  // A misspelled name ends the test with an exception instead of checking some other payload.
  throw std::runtime_error("no sample " + std::string(name));
}

TEST(RecordsTest, OutputGeometryDecodes) {
  auto all = SamplePayloads();
  auto polyline = Decoded<OutputRecordView>(Sample(all, "pen polyline with a pen-up marker"));
  EXPECT_EQ(polyline.count, 8);  // the marker counts 2
  auto segments = polyline.Segments();
  // Eight counted points pair up into four segments, and the pen-up marker takes the place of one
  // whole segment, here the third.
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[1], (Segment32{10, 10, 20, 0}));
  EXPECT_TRUE(segments[2].IsPenUp());
  EXPECT_FALSE(segments[3].IsPenUp());
  EXPECT_EQ(polyline.pen.colour, 0x000000FFu);

  auto scans = Decoded<OutputRecordView>(Sample(all, "pen poly-scan-line")).Scans();
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[1].first, 102);
  EXPECT_EQ(scans[1].second, 103);
  // Checked before value(3), the last of the scan's four values, is read.
  ASSERT_EQ(scans[1].count(), 4u);
  EXPECT_EQ(scans[1].value(3), 20);

  // Style 4 of type 5: the brush at 4, the points at 274.
  const auto& brushLines = Sample(all, "brush scan lines");
  EXPECT_EQ(brushLines.data[4], 0x90);
  // The brush takes 270 bytes, from 4 to 274, and two points of 8 bytes follow it. In style 5 the
  // same 270 bytes run from 8 to 278.
  EXPECT_EQ(brushLines.data.size(), 274u + 16u);
  auto lines = Decoded<OutputRecordView>(brushLines);
  EXPECT_EQ(lines.brush.hatch, 3);
  EXPECT_EQ(lines.Points(), (std::vector<Point32>{{7, 300}, {11, 19}}));
  // Style 5 of type 5: the ROP2 at 4, the brush at 8, the scans at 278.
  const auto& brushScans = Sample(all, "brush poly-scan-line");
  EXPECT_EQ(brushScans.data[4], 7);
  EXPECT_EQ(brushScans.data[8], 0x90);
  auto fills = Decoded<OutputRecordView>(brushScans);
  EXPECT_EQ(fills.rop2, 7);
  // at() throws on an empty list, so a decoder that found no scans fails here rather than reading
  // past the end.
  EXPECT_EQ(fills.Scans().at(0).first, 20);
}

TEST(RecordsTest, ImageRecordsDecode) {
  auto all = SamplePayloads();
  // The last of the 283 bytes, at 282, says whether a source follows. When one does, its 14-byte
  // header starts at 283.
  EXPECT_EQ(Sample(all, "BitBlt without a source").data.size(), 283u);
  EXPECT_FALSE(Decoded<BitBltView>(Sample(all, "BitBlt without a source")).source);
  // Width 5: 8-byte rows from a 1-bit source, 16-byte rows at 24 bits.
  auto mono = Decoded<BitBltView>(Sample(all, "BitBlt with an 8-bit source"));
  ASSERT_TRUE(mono.source);
  // Rows are padded to a multiple of 4 bytes: five pixels of one byte take 5, rounded up to 8, and
  // five of three bytes take 15, rounded up to 16. Each image has two rows, hence 16 and 32 bytes
  // in all.
  EXPECT_EQ(mono.source->rowBytes, 8);
  EXPECT_EQ(mono.image.size(), 16u);
  auto colour = Decoded<BitBltView>(Sample(all, "BitBlt with a 24-bit source"));
  EXPECT_EQ(colour.source->rowBytes, 16);
  EXPECT_EQ(colour.image.size(), 32u);

  auto dib = Decoded<DibImageView>(Sample(all, "DIB image"));
  EXPECT_EQ(dib.rowBytes, 152u);
  // Two rows of 152. The payload holds a third row's worth of bytes, which the decoder reports as
  // spare instead of counting it as image.
  EXPECT_EQ(dib.rows.size(), 304u);
  EXPECT_EQ(dib.spare.size(), 152u);

  auto stretch = Decoded<StretchDibView>(Sample(all, "stretched DIB"));
  // A destination left of the page must stay negative and not turn into a large unsigned number.
  EXPECT_EQ(stretch.header.x, -4);
  EXPECT_EQ(stretch.rowBytes, 12u);
  EXPECT_EQ(stretch.rows.size(), 24u);
  // The neighbour is one further row of 12 bytes, kept apart from the two rows in `rows`.
  EXPECT_EQ(stretch.neighbour.size(), 12u);
  EXPECT_EQ(stretch.spare.size(), 24u);
}

TEST(RecordsTest, TextRecordsDecode) {
  auto all = SamplePayloads();
  auto opaque = Decoded<TextRecordView>(Sample(all, "text with an opaque rectangle"));
  ASSERT_TRUE(opaque.opaque);
  EXPECT_EQ(opaque.opaque->right, 130);
  ASSERT_EQ(opaque.glyphs.size(), 2u);
  EXPECT_EQ(opaque.glyphs[1].width, 8u);
  EXPECT_EQ(opaque.glyphs[1].advance, 9);
  EXPECT_EQ(opaque.glyphs[0].bitmap.size(), 24u);  // 3 rows of 8 (5 rounded up)
  EXPECT_EQ(opaque.spare.size(), 4u);
  // Only options 2 carries the rectangle.
  auto clipped = Decoded<TextRecordView>(Sample(all, "text with options 6"));
  // The value 6 has the bit of 2 set as well, so the decoder must compare the whole value. Testing
  // the bit would take the first glyph's bytes for a rectangle.
  EXPECT_FALSE(clipped.opaque);
  EXPECT_EQ(clipped.glyphs.size(), 2u);
  auto empty = Decoded<TextRecordView>(Sample(all, "empty-page record"));
  EXPECT_TRUE(empty.emptyPage);
  EXPECT_EQ(empty.header.count, 0);
  EXPECT_EQ(empty.header.options, 0);
}

TEST(RecordsTest, Windows2000RecordsDecode) {
  auto all = SamplePayloads();
  auto scaled = Decoded<ImageRecordView>(Sample(all, "scaled image"));
  EXPECT_EQ(scaled.type, kScaledImageRecord);
  EXPECT_EQ(scaled.header.width, 16);
  EXPECT_EQ(scaled.rowBytes, 12u);
  EXPECT_EQ(scaled.rowCount, 4u);  // two source rows and their two neighbours
  // A plain image shares the view type but has no neighbour rows, so its count is that of the
  // source rows alone.
  EXPECT_EQ(Decoded<ImageRecordView>(Sample(all, "image")).rowCount, 2u);

  const auto& fillSample = Sample(all, "brush fill with a pattern and a complex clip");
  // The brush bytes are not in front but after the first 57 fixed bytes, so 5 of them move the
  // pattern's header from 57 to 62. The clip block always takes its full 808 bytes, although only
  // two rectangles are in use here.
  EXPECT_EQ(fillSample.data.size(), 5u + 16u + 76u + 808u);  // m + Q + 76 + the clip block
  auto fill = Decoded<BrushFillView>(fillSample);
  EXPECT_EQ(fill.header.fill.right, 70);
  EXPECT_EQ(fill.brushData.size(), 5u);
  // A byte that equals its own index shows that the head was copied without a shift.
  EXPECT_EQ(fill.header.brushHead[28], 28);
  EXPECT_EQ(fill.pattern.width, 2);
  EXPECT_EQ(fill.patternRows.size(), 16u);
  ASSERT_TRUE(fill.clip);
  EXPECT_EQ(fill.clip->count, 2u);
  EXPECT_EQ(fill.clip->rects[1].left, 50);
  const auto& plainSample = Sample(all, "brush fill without a pattern");
  EXPECT_EQ(plainSample.data.size(), 76u);
  auto plain = Decoded<BrushFillView>(plainSample);
  // Complexity 1 means no clip block, so the 76 fixed bytes are the whole payload. With 3 in that
  // field the decoder asks for the 808 bytes.
  EXPECT_EQ(plain.complexity, 1u);
  EXPECT_FALSE(plain.clip);

  auto polyline = Decoded<PolylineRecordView>(Sample(all, "polyline"));
  EXPECT_EQ(polyline.header.clipBottom, 800);
  // The points are the ends of separate segments, which is why the joint (10,10) appears twice and
  // why an odd count is refused.
  EXPECT_EQ(polyline.Points(), (std::vector<Point32>{{0, 0}, {10, 10}, {10, 10}, {20, 0}}));

  const auto& areaSample = Sample(all, "area fill");
  // Behind the 70-byte header come 35 bytes: 3 of brush data and four points of 8. Claiming 4
  // brush bytes would leave 31, too few for the points.
  EXPECT_EQ(areaSample.data.size(), 4u * 8 + 3 + 70);
  auto area = Decoded<AreaFillView>(areaSample);
  EXPECT_EQ(area.header.mix, 0x0D0Du);
  EXPECT_EQ(area.brushData.size(), 3u);
  EXPECT_EQ(area.Points().at(3), (Point32{8, 1}));

  const auto& glyphSample = Sample(all, "glyphs");
  // A 40-byte header, two descriptors of 24 bytes, then 6 and 8 bytes of pixels.
  EXPECT_EQ(glyphSample.data.size(), 14u + 2 * 24 + 40);
  auto glyphs = Decoded<GlyphsView>(glyphSample);
  ASSERT_EQ(glyphs.glyphs.size(), 2u);
  EXPECT_EQ(glyphs.glyphs[1].descriptor.height, 4);
  EXPECT_EQ(glyphs.glyphs[1].pixels.size(), 8u);
  // The pixels of all glyphs lie in one run without gaps, so glyph 1 starts right where the 6
  // bytes of glyph 0 end.
  EXPECT_EQ(glyphs.glyphs[1].pixels.data(), glyphs.glyphs[0].pixels.data() + 6);
}

// A payload edited so that it contradicts itself, and the words the decoder
// must use for it.
struct BadPayload {
  const char* sample;
  std::function<void(Bytes&)> edit;
  // Only a part of the message, so its wording may change around these words.
  const char* says;
};

// Goes through LeU16 so that the edit is little-endian on any host. Both bytes must lie inside the
// payload, since nothing here extends it.
void PutU16(Bytes& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, LeU16(v).bytes.data(), 2); }
void PutU32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, LeU32(v).bytes.data(), 4); }

TEST(RecordsTest, PayloadsThatContradictThemselvesAreRefused) {
  // Each edit breaks one rule and leaves the rest of the payload as it was. Counts are picked to
  // go past what the spare bytes could hide: the DIB image carries 456 bytes of rows, so 3 rows of
  // 152 would still fit, while 4 need 608. The very large values check that products and sums of
  // sizes do not wrap round to something that fits.
  const BadPayload cases[] = {
      {"pen polyline with a pen-up marker", [](Bytes& b) { PutU16(b, 2, 9); }, "odd"},  // polyline
      {"pen polyline with a pen-up marker", [](Bytes& b) { PutU16(b, 2, 10); }, "10 points"},
      {"pen polyline with a pen-up marker", [](Bytes& b) { b.resize(15); }, "16-byte"},
      {"pen polyline with a pen-up marker", [](Bytes& b) { PutU16(b, 0, 19); }, "style 19"},
      {"pen scan lines", [](Bytes& b) { PutU16(b, 2, 0); b.resize(16); }, "first point"},
      {"pen scan lines", [](Bytes& b) { PutU16(b, 2, 0xFFFF); }, "65535 points"},
      {"pen poly-scan-line", [](Bytes& b) { PutU16(b, 2, 3); }, "scan 3 of 3"},
      {"pen poly-scan-line", [](Bytes& b) { PutU16(b, 16, 3); }, "odd number"},
      {"pen poly-scan-line", [](Bytes& b) { PutU16(b, 16, 0xFFFE); }, "65534 values"},
      {"pen poly-scan-line", [](Bytes& b) { PutU16(b, 26, 4); }, "ends with 4"},
      {"pen poly-scan-line", [](Bytes& b) { b.push_back(0); }, "follow the last"},
      {"brush scan lines", [](Bytes& b) { PutU16(b, 0, kPolylineStyle); }, "never a brush"},
      {"brush poly-scan-line", [](Bytes& b) { b.resize(277); }, "278-byte"},
      {"BitBlt without a source", [](Bytes& b) { b.push_back(0); }, "283 bytes long"},
      {"BitBlt without a source", [](Bytes& b) { b[282] = 2; }, "has-source byte 2"},
      {"BitBlt with an 8-bit source", [](Bytes& b) { b.resize(290); }, "14-byte source header"},
      {"BitBlt with an 8-bit source", [](Bytes& b) { b.pop_back(); }, "need"},
      {"BitBlt with an 8-bit source", [](Bytes& b) { PutU16(b, 283 + 6, 4); }, "rows of 4 bytes"},
      {"BitBlt with an 8-bit source", [](Bytes& b) { b[283 + 9] = 1; }, "1 bits per pixel"},
      {"BitBlt with an 8-bit source", [](Bytes& b) { b[283 + 8] = 3; }, "3 planes"},
      {"BitBlt with an 8-bit source", [](Bytes& b) { PutU16(b, 283 + 4, 0xFFFF); }, "65535 rows"},
      {"DIB image", [](Bytes& b) { PutU16(b, 6, 4); }, "4 rows of 152 bytes"},
      {"DIB image", [](Bytes& b) { PutU16(b, 4, 0xFFFF); }, "need"},
      {"DIB image", [](Bytes& b) { b.resize(7); }, "8-byte"},
      {"stretched DIB", [](Bytes& b) { b.pop_back(); }, "rows length 48"},
      {"stretched DIB", [](Bytes& b) { PutU16(b, 14, 4); }, "neighbour row"},
      {"stretched DIB", [](Bytes& b) { PutU16(b, 8, 1); }, "source origin"},
      {"stretched DIB", [](Bytes& b) { PutU32(b, 20, 0xFFFFFFF0); }, "rows length 4294967280"},
      {"text with an opaque rectangle", [](Bytes& b) { PutU32(b, 8, 3); }, "glyph 3 of 3"},
      {"text with an opaque rectangle", [](Bytes& b) { PutU32(b, 8, 0x7FFFFFFF); }, "cannot fit"},
      {"text with an opaque rectangle", [](Bytes& b) { PutU32(b, 8, 0xFFFFFFFF); }, "glyph count -1"},
      {"text with an opaque rectangle", [](Bytes& b) { PutU32(b, 12, 0x80000000); }, "glyph rows"},
      {"text with an opaque rectangle", [](Bytes& b) { PutU32(b, 36, 0xFFFFFFFF); }, "width 4294967295"},
      {"text with an opaque rectangle", [](Bytes& b) { PutU32(b, 36, 0x10000000); }, "glyph 1"},
      {"text with an opaque rectangle", [](Bytes& b) { PutU32(b, 42, 2); }, "2 rows in a record of 3"},
      {"text with an opaque rectangle", [](Bytes& b) { b.resize(30); }, "opaque rectangle"},
      {"empty-page record", [](Bytes& b) { b.push_back(0); }, "28-byte header"},
      {"empty-page record", [](Bytes& b) { b[8] = 1; }, "zeros only"},
      {"image", [](Bytes& b) { b.pop_back(); }, "rows length 24"},
      {"image", [](Bytes& b) { PutU16(b, 14, 3); }, "2 rows for a source of 3"},
      {"image", [](Bytes& b) { PutU16(b, 12, 0); }, "0 x 2"},
      {"image", [](Bytes& b) { PutU16(b, 12, 5); }, "not whole rows of 16"},
      {"image", [](Bytes& b) { PutU16(b, 10, 1); }, "source origin"},
      {"scaled image", [](Bytes& b) { PutU16(b, 14, 4); }, "type 77 needs 5"},
      {"brush fill without a pattern", [](Bytes& b) { PutU32(b, 24, 1); }, "room for 0"},
      {"brush fill without a pattern", [](Bytes& b) { b[57 + 3] = 1; }, "not 0"},
      {"brush fill without a pattern", [](Bytes& b) { b.resize(75); }, "fixed bytes"},
      {"brush fill without a pattern", [](Bytes& b) { PutU32(b, 72, 3); }, "808-byte"},
      {"brush fill without a pattern", [](Bytes& b) { b.push_back(0); }, "follow the brush fill"},
      {"brush fill with a pattern and a complex clip", [](Bytes& b) { PutU16(b, 57 + 5 + 7, 12); }, "12 bytes for 2"},
      {"brush fill with a pattern and a complex clip", [](Bytes& b) { b[57 + 5 + 10] = 8; }, "8 bits per pixel"},
      {"brush fill with a pattern and a complex clip", [](Bytes& b) { PutU16(b, 57 + 5 + 5, 200); }, "200 rows"},
      {"brush fill with a pattern and a complex clip", [](Bytes& b) { PutU32(b, 5 + 16 + 76 + 4, 51); }, "51 clip"},
      {"polyline", [](Bytes& b) { PutU16(b, 0, 3); }, "odd count"},
      {"polyline", [](Bytes& b) { PutU16(b, 0, 6); }, "6 points"},
      {"polyline", [](Bytes& b) { b.resize(21); }, "22-byte"},
      {"area fill", [](Bytes& b) { PutU16(b, 0, 5); }, "kind 5"},
      {"area fill", [](Bytes& b) { PutU32(b, 37, 1000); }, "1000 bytes of brush data"},
      {"area fill", [](Bytes& b) { PutU32(b, 37, 4); }, "31 after its header"},
      {"glyphs", [](Bytes& b) { PutU32(b, 16, 0x40000000); }, "cannot fit"},
      {"glyphs", [](Bytes& b) { PutU32(b, 40 + 16, 0xFFFFFFFF); }, "glyph 1 of -1 x 2"},
      {"glyphs", [](Bytes& b) { PutU32(b, 64 + 20, 0x7FFFFFFF); }, "glyph 2"},
      {"glyphs", [](Bytes& b) { b.push_back(0); }, "follow the last glyph"},
  };
  auto all = SamplePayloads();
  for (const BadPayload& c : cases) {
    const auto& sample = Sample(all, c.sample);
    // A copy, because several cases edit the same sample and must each start from the intact
    // bytes.
    Bytes data = sample.data;
    c.edit(data);
    RecordView view;
    std::string problem;
    EXPECT_FALSE(DecodeRecord(sample.type, data, &view, &problem)) << c.sample << " / " << c.says;
    // Refusal alone is not enough: an edit can trip an earlier check, and then the rule meant by
    // the case would go untested.
    EXPECT_NE(problem.find(c.says), std::string::npos) << c.sample << ": \"" << problem << "\" lacks \"" << c.says
                                                       << "\"";
  }
}

TEST(RecordsTest, UnknownTypesAreCarriedWhole) {
  Bytes data = {1, 2, 3};
  RecordView view;
  // A type without a decoder of its own is a success, not an error, and a null problem pointer is
  // accepted here.
  ASSERT_TRUE(DecodeRecord(200, data, &view, nullptr));
  const auto& other = std::get<OtherRecordView>(view);
  EXPECT_EQ(other.type, 200);
  EXPECT_EQ(other.data.size(), 3u);
}

}  // namespace
}  // namespace mfp::journal
