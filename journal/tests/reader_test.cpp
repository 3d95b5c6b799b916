// The reader: streams cut anywhere read as a whole, and every kind of bad
// stream is refused with its reason, keeping what was read before.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "journal/band_spool.h"
#include "journal/tests/sample_jobs.h"

namespace mfp::journal {
namespace {

using testing::Bytes;

// Writes streams piece by piece, bad ones included.
class Stream {
 public:
  // The page count is written as given and is not compared with the pages that follow, so a test
  // can promise pages that never come.
  Stream& Header(const JobSettings& settings, std::uint16_t pages) {
    JobHeader h;
    h.settings = settings;
    h.pageCount = pages;
    return Put(h);
  }
  // The number of bands on a page, two bytes; it stands before each page's first band.
  Stream& Count(std::uint16_t n) { return Put(LeU16(n)); }
  // Top, bottom, height and record bytes are passed separately, so that a test can make them
  // disagree. The five fields take 12 bytes: four of 2 and one of 4.
  Stream& Band(std::uint16_t top, std::uint16_t bottom, std::uint16_t width, std::uint16_t height,
               std::uint32_t recordBytes) {
    BandHeader h;
    h.top = top;
    h.bottom = bottom;
    h.width = width;
    h.height = height;
    h.recordBytes = recordBytes;
    return Put(h);
  }
  // A band of the sample settings holding one record.
  Stream& BandWith(std::uint16_t top, std::uint16_t type, const Bytes& data) {
    // The band's record bytes are the 6-byte record head plus the data, so the 26-byte empty-page
    // record gives 32. That is the 32 passed to Band by hand in the cases below.
    return Band(top, static_cast<std::uint16_t>(top + 800), 2480, 800, static_cast<std::uint32_t>(6 + data.size()))
        .Record(type, data);
  }
  Stream& Record(std::uint16_t type, const Bytes& data) {
    // A record's head is its type in 2 bytes and the length of its data in 4; the length does not
    // include the head.
    Put(LeU16(type)).Put(LeU32(static_cast<std::uint32_t>(data.size())));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  template <FixedRecord T>
  Stream& Put(const T& record) {
    // Copies the record's bytes as they lie in memory, so T's layout has to be exactly the
    // stream's.
    const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
    bytes.insert(bytes.end(), p, p + sizeof(T));
    return *this;
  }
  // Open to the tests, which cut it short or append to it once the valid part is written.
  Bytes bytes;
};

// Written as a text record; 26 zero bytes pass the payload check, while 27 do not.
const Bytes kEmptyPage(kEmptyPageRecordLength, 0);

// What a reader reports, as lines.
class Log final : public SpoolVisitor {
 public:
  bool OnHeader(const JobHeader& h) override { return Add("header, " + std::to_string(h.pageCount) + " pages"); }
  bool OnPageStart(unsigned page, std::uint16_t bands) override {
    return Add("page " + std::to_string(page) + ": " + std::to_string(bands) + " bands");
  }
  bool OnBand(unsigned page, SpoolBand&& band) override {
    std::string line = "page " + std::to_string(page) + " band at " + std::to_string(band.header.top) + ":";
    // Each record shows as type/size, then a character for each byte: + for nonzero, . for zero.
    // Two readings can thus be compared as text, and bytes lost or shifted at a cut show up.
    for (const auto& r : band.records) {
      line += " " + std::to_string(r.type) + "/" + std::to_string(r.data.size());
      for (std::uint8_t b : r.data) line += b ? "+" : ".";
    }
    return Add(line);
  }
  bool OnPageEnd(unsigned page) override { return Add("end of page " + std::to_string(page)); }

  std::vector<std::string> lines;
  // With 2, the second line is still logged, but its callback returns false. A negative value lets
  // everything through.
  int stopAfter = -1;  // lines, then the visitor refuses

 private:
  bool Add(std::string line) {
    lines.push_back(std::move(line));
    return stopAfter < 0 || static_cast<int>(lines.size()) < stopAfter;
  }
};

// Reads `bytes` in pieces of the given sizes (the last repeated).
std::vector<std::string> ReadInPieces(const Bytes& bytes, std::vector<std::size_t> pieces, bool* ok) {
  // pieces must not be empty, and its last size must not be 0, or the loop would not move on.
  // {113, 1} feeds 113 bytes and then single bytes to the end. Finish is reached only if every
  // Feed succeeded.
  Log log;
  BandSpoolReader reader(log);
  std::size_t at = 0, i = 0;
  *ok = true;
  while (at < bytes.size() && *ok) {
    // The index stays on the last size once the list is used up, and the piece is shortened at the
    // stream's end.
    std::size_t n = std::min(pieces[std::min(i++, pieces.size() - 1)], bytes.size() - at);
    *ok = reader.Feed({bytes.data() + at, n});
    at += n;
  }
  *ok = *ok && reader.Finish();
  return log.lines;
}

TEST(ReaderTest, StreamsCutAnywhereReadAsAWhole) {
  for (const Bytes& stream : testing::SampleStreams()) {
    bool ok = false;
    // Reading in one piece gives the reference; every other way of cutting must report the same
    // lines in the same order.
    auto whole = ReadInPieces(stream, {stream.size()}, &ok);
    ASSERT_TRUE(ok);
    // The header is 114 bytes, so 113, 114 and 115 stop just before its end, at it, and one byte
    // into the band count. With {115, 5, 4, 3} the 5 brings the count's second byte and the first
    // 4 bytes of the band header, and the rest of that header comes in later pieces.
    for (std::vector<std::size_t> pieces : std::vector<std::vector<std::size_t>>{
             {1}, {2}, {3}, {7}, {113, 1}, {114, 1, 12}, {115, 5, 4, 3}, {4096}}) {
      bool pieceOk = false;
      EXPECT_EQ(ReadInPieces(stream, pieces, &pieceOk), whole) << "first piece " << pieces[0];
      EXPECT_TRUE(pieceOk);
    }
  }
}

// Bands given back at their page's end serve the next page's bands: the
// bytes land in the same memory and the band holds its own bytes only. The
// pool keeps no more than its limit.
TEST(ReaderTest, BandBuffersComeBackFromThePool) {
  // Keeps a page's bands until the page ends and only then returns their memory, so the next
  // page's band is the first that can use it again.
  class Recycler final : public SpoolVisitor {
   public:
    explicit Recycler(BandBufferPool& pool) : pool_(pool) {}
    bool OnHeader(const JobHeader&) override { return true; }
    bool OnPageStart(unsigned, std::uint16_t) override { return true; }
    bool OnBand(unsigned, SpoolBand&& band) override {
      // The address is noted before the band is moved into held_; moving a vector hands over its
      // buffer, so the address stays the same.
      memory.push_back(band.bytes.data());
      // Copied, because the record's data lies in the band's own bytes, which the next page will
      // overwrite.
      records.push_back(Bytes(band.records.at(0).data.begin(), band.records.at(0).data.end()));
      held_.push_back(std::move(band));
      return true;
    }
    bool OnPageEnd(unsigned) override {
      // After this the records of a held band refer to memory it no longer owns, so the list is
      // cleared right away.
      for (SpoolBand& band : held_) pool_.Give(std::move(band.bytes));
      held_.clear();
      return true;
    }
    std::vector<const std::uint8_t*> memory;
    std::vector<Bytes> records;

   private:
    BandBufferPool& pool_;
    std::vector<SpoolBand> held_;
  };
  // The first band must be the larger one: its 306 record bytes leave a buffer big enough for the
  // second's 126. Different fill bytes would show any of the first band's data left behind in the
  // second.
  const Bytes first(300, 0xAA), second(120, 0x55);
  Stream s;
  s.Header(testing::SampleSettings(300), 2).Count(1).BandWith(0, kDibImageRecord, first);
  s.Count(1).BandWith(0, kDibImageRecord, second);
  BandBufferPool pool;
  Recycler recycler(pool);
  BandSpoolReader reader(recycler);
  // 300 bytes of 0xAA make no proper image record, so with payload checks on the stream could be
  // refused before the pool is put to use.
  reader.CheckPayloads(false);
  reader.UseBuffers(&pool);
  // Pieces of 7 bytes make every band arrive over many writes, so its bytes have to be gathered in
  // a buffer of the reader's.
  for (std::size_t at = 0; at < s.bytes.size(); at += 7)
    ASSERT_TRUE(reader.Feed({s.bytes.data() + at, std::min<std::size_t>(7, s.bytes.size() - at)}));
  ASSERT_TRUE(reader.Finish());
  ASSERT_EQ(recycler.records.size(), 2u);
  EXPECT_EQ(recycler.records[0], first);
  EXPECT_EQ(recycler.records[1], second);
  // The same address twice means that the second band was read into the first one's memory.
  EXPECT_EQ(recycler.memory[1], recycler.memory[0]);
  EXPECT_GT(pool.bytesHeld(), 0u);

  std::vector<std::uint8_t> huge;
  // Capacity is what counts, not size: this vector holds no bytes, yet together with what is
  // already in the pool it passes the limit, so Give must drop it and leave bytesHeld as it was.
  huge.reserve(BandBufferPool::kMaxBytes);  // with what the pool holds, over its limit
  const std::size_t before = pool.bytesHeld();
  pool.Give(std::move(huge));
  EXPECT_EQ(pool.bytesHeld(), before);
  EXPECT_TRUE(pool.Take(BandBufferPool::kMaxBytes).empty());
  EXPECT_GE(pool.Take(1).capacity(), 1u);
  // Memory handed out no longer counts as held.
  EXPECT_EQ(pool.bytesHeld(), 0u);
}

TEST(ReaderTest, BandHeaderAndBandCountGatheredAcrossWrites) {
  Bytes stream = Stream().Header(testing::SampleSettings(), 1).Count(1).BandWith(800, kTextRecord, kEmptyPage).bytes;
  // The band count cut after its first byte, the next write one byte long;
  // the band header over writes of 5, 4 and 3 bytes.
  bool ok = false;
  // 114 takes the header, 1 and 1 the band count, and 5 + 4 + 3 the 12 bytes of the band header;
  // the 1000 is cut down to what is left.
  auto lines = ReadInPieces(stream, {114, 1, 1, 5, 4, 3, 1000}, &ok);
  EXPECT_TRUE(ok);
  // 84 is the type of the text record and 26 its length, followed by a dot for each zero byte.
  EXPECT_EQ(lines, (std::vector<std::string>{"header, 1 pages", "page 0: 1 bands",
                                             "page 0 band at 800: 84/26" + std::string(26, '.'), "end of page 0"}));
}

struct BadStream {
  const char* name;
  // A function, so a stream is built when its case runs. Some of the lambdas hold references to
  // the test's locals, which must therefore outlive the cases.
  std::function<Bytes()> make;
  SpoolErrorCode code;
  // Part of the expected message; the wording around it may change without breaking the case.
  const char* says;
};

// Starts from valid settings and changes only what the case is about, so the refusal can have no
// other cause.
JobSettings With(std::function<void(JobSettings&)> edit) {
  JobSettings s = testing::SampleSettings();
  edit(s);
  return s;
}

// Stops where the first band header is due. It returns a copy, since the chained calls hand back a
// reference to a temporary.
Stream OnePage() { return Stream().Header(testing::SampleSettings(), 1).Count(1); }

TEST(ReaderTest, BadStreamsAreRefusedWithTheirReason) {
  using E = SpoolErrorCode;
  const JobSettings good = testing::SampleSettings();
  const Bytes complete = testing::SampleStreams()[2];
  // The settings cases promise 0 pages, so nothing after the header can be at fault. Limits are
  // passed by as little as possible where it matters: margins of 2000 + 481 exceed the 2480
  // columns by one, and 3509 bands exceed the 3508 lines by one. The margins 0xFFFF + 2 would wrap
  // to 1 in 16 bits, so they are caught only if the sum is formed in a wider type.
  const BadStream cases[] = {
      {"nothing", [] { return Bytes{}; }, E::kTruncated, "0 of the header's 114 bytes"},
      {"half a header", [&] { return Bytes(complete.begin(), complete.begin() + 50); }, E::kTruncated, "50 of"},
      {"no page after the header", [&] { return Stream().Header(good, 1).bytes; }, E::kTruncated, "band count"},
      {"a cut band header", [] { Bytes b = OnePage().Band(0, 800, 2480, 800, 32).bytes; b.resize(b.size() - 4);
                                 // Removing 4 of the 12 bytes leaves the 8 that the message must
                                 // name.
                                 return b; }, E::kTruncated, "8 of the band header's 12 bytes"},
      {"cut records", [&] { return Bytes(complete.begin(), complete.end() - 1); }, E::kTruncated, "record bytes"},
      {"a byte after the last page", [&] { Bytes b = complete; b.push_back(0); return b; }, E::kTrailingBytes,
       "1 bytes follow the last page"},
      {"resolution 0", [] { return Stream().Header(With([](auto& s) { s.resolution = 0; }), 0).bytes; },
       E::kBadJobHeader, "resolution 0 dpi"},
      {"resolution 150", [] { return Stream().Header(With([](auto& s) { s.resolution = 150; }), 0).bytes; },
       E::kBadJobHeader, "resolution 150"},
      {"resolution 2400", [] { return Stream().Header(With([](auto& s) { s.resolution = 2400; }), 0).bytes; },
       E::kBadJobHeader, "resolution 2400"},
      {"page height 0", [] { return Stream().Header(With([](auto& s) { s.pageHeight = 0; }), 0).bytes; },
       E::kBadJobHeader, "page height of 0"},
      {"page width 0", [] { return Stream().Header(With([](auto& s) { s.pageWidth = 0; }), 0).bytes; },
       E::kBadJobHeader, "page width of 0"},
      {"a sheet too wide", [] { return Stream().Header(With([](auto& s) { s.bandWidth = 40000; }), 0).bytes; },
       E::kBadJobHeader, "band width of 40000"},
      {"a band taller than the page",
       [] { return Stream().Header(With([](auto& s) { s.bandHeight = 4000; }), 0).bytes; }, E::kBadJobHeader,
       "band height of 4000"},
      {"side margins wider than the sheet",
       [] { return Stream().Header(With([](auto& s) { s.leftMargin = 2000; s.rightMargin = 481; }), 0).bytes; },
       E::kBadJobHeader, "left and right margins"},
      {"top and bottom margins longer than the page",
       [] { return Stream().Header(With([](auto& s) { s.topMargin = 0xFFFF; s.bottomMargin = 2; }), 0).bytes; },
       E::kBadJobHeader, "top and bottom margins"},
      {"more bands than lines", [&] { return Stream().Header(good, 1).Count(3509).bytes; }, E::kBadPage,
       "3509 bands cannot lie on a page of 3508 lines"},
      {"a band of height 0", [] { return OnePage().Band(0, 0, 2480, 0, 32).bytes; }, E::kBadBandHeader,
       "height 0"},
      {"bottom not top + height", [] { return OnePage().Band(0, 801, 2480, 800, 32).bytes; }, E::kBadBandHeader,
       "is not the bottom line 801"},
      {"bands out of order",
       [&] { return Stream().Header(good, 1).Count(2).BandWith(800, kTextRecord, kEmptyPage).BandWith(0, 84, kEmptyPage)
                 .bytes; }, E::kBadBandHeader, "inside or above the band before it (bottom 1600)"},
      {"overlapping bands",
       [&] { return Stream().Header(good, 1).Count(2).BandWith(0, kTextRecord, kEmptyPage).BandWith(799, 84, kEmptyPage)
                 .bytes; }, E::kBadBandHeader, "starts at line 799"},
      {"a band below the page", [] { return OnePage().Band(3200, 4000, 2480, 800, 32).bytes; }, E::kBadBandHeader,
       "ends at line 4000 of a page of 3508"},
      {"a band wider than the sheet", [] { return OnePage().Band(0, 800, 2481, 800, 32).bytes; }, E::kBadBandHeader,
       "2481 columns wide"},
      {"a band 0 columns wide", [] { return OnePage().Band(0, 800, 0, 800, 32).bytes; }, E::kBadBandHeader,
       "0 columns wide"},
      {"a band without records", [] { return OnePage().Band(0, 800, 2480, 800, 5).bytes; }, E::kBadBandHeader,
       "5 record bytes hold no record"},
      {"a record head across the band's end",
       [] { Stream s = OnePage().Band(0, 800, 2480, 800, 35); s.Record(kTextRecord, kEmptyPage); s.Put(LeU16(4));
            // 35 record bytes hold the first record, 6 + 26 = 32, and only 3 bytes of the second:
            // its type and one byte of its length. In the next case 30 record bytes less the
            // 6-byte head leave 24 for the 26 announced.
            s.bytes.push_back(0); return s.bytes; }, E::kBadRecord, "record 2: its 6-byte head passes the end"},
      {"record data beyond the band",
       [] { Stream s = OnePage().Band(0, 800, 2480, 800, 30); s.Record(kTextRecord, kEmptyPage); s.bytes.resize(
                s.bytes.size() - 2); return s.bytes; }, E::kBadRecord, "26 data bytes, 24 left"},
      {"a payload that contradicts itself", [] { return OnePage().BandWith(0, kTextRecord, Bytes(27, 0)).bytes; },
       E::kBadPayload, "page 1 of 1, band 1 of 1): record 1 (type 84 TextRecord, 27 bytes): 27 bytes"},
  };
  for (const BadStream& c : cases) {
    // Fresh for each case, so no code or message is carried over from the case before.
    SpoolJobData job;
    SpoolError error;
    EXPECT_FALSE(ReadBandSpoolJob(c.make(), &job, &error)) << c.name;
    EXPECT_EQ(error.code, c.code) << c.name << ": " << error.message;
    EXPECT_NE(error.message.find(c.says), std::string::npos) << c.name << ": \"" << error.message << "\"";
  }
}

// An error ends the reading but takes nothing back: the first page and the second page's first
// band stay in the job, and only the refused band is missing.
TEST(ReaderTest, BandsReadBeforeAnErrorStand) {
  Bytes stream = Stream()
                     .Header(testing::SampleSettings(), 2)
                     .Count(1)
                     .BandWith(0, kTextRecord, kEmptyPage)
                     .Count(2)
                     .BandWith(0, kTextRecord, kEmptyPage)
                     .Band(0, 800, 2480, 800, 32)  // above the band before it
                     .bytes;
  SpoolJobData job;
  SpoolError error;
  EXPECT_FALSE(ReadBandSpoolJob(stream, &job, &error));
  // The second page is there although it was never completed; a caller must look at the result and
  // not at the page count to know whether the job is whole.
  ASSERT_EQ(job.pages.size(), 2u);
  EXPECT_EQ(job.pages[0].bands.size(), 1u);
  EXPECT_EQ(job.pages[1].bands.size(), 1u);
  // The offset is where the refused header begins, not where reading stopped; that header is the
  // stream's last 12 bytes.
  EXPECT_EQ(error.offset, stream.size() - 12);  // the offending band header
  // Messages count pages and bands from 1, whereas the visitor's page numbers start at 0.
  EXPECT_NE(error.message.find("page 2 of 2, band 2 of 2"), std::string::npos) << error.message;

  // After an error the reader takes nothing more.
  Log log;
  BandSpoolReader reader(log);
  EXPECT_FALSE(reader.Feed(stream));
  // Even a good stream is refused now, and the error reported stays the first one.
  EXPECT_FALSE(reader.Feed(testing::SampleStreams()[0]));
  EXPECT_FALSE(reader.Finish());
  EXPECT_EQ(reader.error().code, SpoolErrorCode::kBadBandHeader);
}

TEST(ReaderTest, BandLengthLimitAndStoppingVisitor) {
  Bytes stream = testing::SampleStreams()[2];
  Log log;
  // The second argument limits the record bytes of a band; a longer band is refused as too large.
  BandSpoolReader small(log, 100);
  EXPECT_FALSE(small.Feed(stream));
  EXPECT_EQ(small.error().code, SpoolErrorCode::kTooLarge);
  EXPECT_NE(small.error().message.find("at most 100"), std::string::npos);

  Log stopping;
  // The page start is logged as the second line and then refused, so the band behind it is never
  // delivered. Stopping has a code of its own, which tells it apart from a fault in the stream.
  stopping.stopAfter = 2;  // the header and the page start
  BandSpoolReader reader(stopping);
  EXPECT_FALSE(reader.Feed(stream));
  EXPECT_EQ(reader.error().code, SpoolErrorCode::kStopped);
  EXPECT_EQ(stopping.lines.size(), 2u);
}

// A reader that decodes the records itself takes every payload as it is;
// the band's framing is still checked.
TEST(ReaderTest, WithoutPayloadChecksOnlyTheFramingIsChecked) {
  Log log;
  BandSpoolReader reader(log);
  reader.CheckPayloads(false);
  // The same 27 zero bytes are refused as a bad payload when checks are on.
  EXPECT_TRUE(reader.Feed(OnePage().BandWith(0, kTextRecord, Bytes(27, 0)).bytes));
  EXPECT_TRUE(reader.Finish());
  // Header, page start, band and page end, so the band is the third line.
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_EQ(log.lines[2], "page 0 band at 0: 84/27" + std::string(27, '.'));

  // 30 record bytes leave 24 for data after the head, while the record announces 26. That is a
  // matter of framing, so it is refused even with payload checks off.
  Stream cut = OnePage().Band(0, 800, 2480, 800, 30);
  cut.Record(kTextRecord, kEmptyPage);
  cut.bytes.resize(cut.bytes.size() - 2);
  Log none;
  BandSpoolReader framing(none);
  framing.CheckPayloads(false);
  EXPECT_FALSE(framing.Feed(cut.bytes));
  EXPECT_EQ(framing.error().code, SpoolErrorCode::kBadRecord);
}

// The checks look for fragments anywhere in the text, so they fix what the dump must mention but
// neither its order nor its layout. On failure the whole dump is printed.
TEST(ReaderTest, DumpShowsHeaderPagesBandsRecordsAndTheError) {
  std::string text;
  EXPECT_TRUE(DumpBandSpoolJob(testing::SampleStreams()[2], &text));
  for (const char* expected :
       {"printer \"MFP Printer\"", "page 2480 x 3508 dots, resolution 300 dpi", "page count 1", "page 1: 1 bands",
        "band 1: lines 0 to 800", "type 4 PenOutputRecord, 80 bytes: style 18 (polyline), count 8",
        "(0,0)-(10,10) (10,10)-(20,0) pen-up (30,5)-(40,5)", "line 120, spans: [10,20) [30,45)",
        "lines [102,103): [5,8) [12,20)", "columns [40,50): [100,150)", "ROP2 7", "no source",
        "24 bits per pixel, rows of 16 bytes", "50 x 2, rows of 152 bytes, 152 spare bytes",
        "6 x 4 from a source of 3 x 2", "opaque (90,195)-(130,205)", "glyphs (width/advance): 5/6 8/9",
        "the empty-page record", "type 200 (unknown), 40 bytes: not decoded here",
        "type 77 BandRecordScaledImage, 72 bytes: x 10 y 20, 16 x 8 from a source of 4 x 2", "4 rows of 12 bytes",
        "fill (5,6)-(70,80)", "pattern 2 x 2, clip complexity 3", "clip rectangles (more 0): (5,6)-(40,80) (50,6)-(70,80)",
        "4 points, colour 0x000000FF, clip top 0 left 0 right 2480 bottom 800", "mix 0x0D0D",
        "spans: (0,0) (10,0) (2,1) (8,1)", "2 glyphs, bounds (100,200)-(110,204)", "(100,200 3x2) (104,200 2x4)",
        "end of the job"}) {
    // Searches from the beginning for each fragment, so the order of the list above does not
    // matter.
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  Bytes bad = testing::SampleStreams()[1];
  // A single byte after the last page makes the stream bad only at its very end, so the pages
  // before it must still be in the text, together with the error.
  bad.push_back(1);
  EXPECT_FALSE(DumpBandSpoolJob(bad, &text));
  EXPECT_NE(text.find("error at byte"), std::string::npos) << text;
  EXPECT_NE(text.find("page 1: 1 bands"), std::string::npos) << text;
}

}  // namespace
}  // namespace mfp::journal
