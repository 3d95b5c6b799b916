// The simulated printer's stream parser: pieces of any size, the device's
// carriage and paper bookkeeping, and a clear error for every malformed
// stream.
#include "device/printer_stream.h"

#include <gtest/gtest.h>

#include <random>

#include "device/tests/stream_bytes.h"

namespace mfp::device {
namespace {

using namespace testing;

// A ramp table with ramps 1160/824, 1160/568, 248/200 and bytes that look
// like commands, which the parser must not read as such.
Bytes RampTable() {
  Bytes t(8192);
  // Two of every three bytes are 0x1B, so a parser that searched for ESC instead of counting 8192
  // bytes would lose its place.
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = i % 3 ? 0x1B : 0xA5;
  // Ramp lengths are stored divided by 8: 0x91 is 145, and 145 x 8 = 1160; 0x67 is 103, and 103 x
  // 8 = 824. Ramp(0) is their sum, 1984, and Ramp(2) is 248 + 200 = 448.
  const std::uint8_t head[] = {0x91, 0x67, 0x91, 0x47, 0x1F, 0x19};
  std::copy(std::begin(head), std::end(head), t.begin());
  // Bytes 2 to 4 hold the length, high byte first: 0x002000 is 8192, which the parser insists on.
  return Cmd('P', 0x00, 0x20, 0x00) + t;
}

// Page start as the host sends it.
Bytes PageStart() {
  // ESC '!' comes last because it opens the page. While the page is open, a second ESC '!', a
  // table or a job end is an error.
  return Cmd('3') + Word('c', 0, 200, 400) + Cmd('0', 0x80, 12, 1) + Cmd('!');
}

// A forward raw colour swath at 300 dpi: 2 columns, the pass from 3088 over
// 3200 positions, first firing at 4564, then 100 of feed.
Bytes RawSwath() {
  // A column is 24 bytes. One bit in the first byte and one in the last make the two dots.
  Bytes columns(48, 0);
  columns[0] = 0x80;
  columns[47] = 0x01;
  // The order is fixed: header, move and feed, data. The 152 sets the pass in steps of 8 positions
  // on top of the ramps: 8 x 152 + 1984 = 3200. The feed of 100 counts after the swath, so the
  // swath itself still lies at 100.
  return Word('A', 0xE1, 2, 152) + Word('B', 0x10, 0, 100) + Data(48, 4564) + columns;
}

// The order matters: pre-feed (0x40) outside a page, the table before any move that needs its
// ramps, feeds of kind 0x80 inside the page, and the eject before the job end.
Bytes Job() {
  return Word('#', 0x40, 5196, 0) + RampTable() + PageStart() + Word('#', 0x80, 100, 0) + RawSwath() +
         Word('1', 0x08, 200, 0) + Word('"', 0x80, 20200, 0) + Cmd('3') + Cmd('*', 0x82);
}

// Callers ask failed() for the outcome. Finish runs even after a failed Feed and must leave the
// first error in place, as the malformed cases look for its text.
PrinterStreamParser ParseAll(const Bytes& stream, PrinterStreamParser::Options options = {}) {
  PrinterStreamParser parser(options);
  parser.Feed(stream);
  parser.Finish();
  return parser;
}

TEST(PrinterStreamTest, FollowsAWholeJob) {
  auto parser = ParseAll(Job(), {.checkCarriage = true, .keepColumns = true});
  ASSERT_FALSE(parser.failed()) << parser.ErrorText();
  std::string ops;
  for (const auto& c : parser.commands()) ops += c.op();
  EXPECT_EQ(ops, "#P3c0!#ABC1\"3*");
  EXPECT_TRUE(parser.hasRampTable());
  EXPECT_EQ(parser.Ramp(0), 1984);
  EXPECT_EQ(parser.Ramp(2), 448);
  ASSERT_EQ(parser.swaths().size(), 1u);
  const ParsedSwath& s = parser.swaths()[0];
  EXPECT_TRUE(s.forward);
  EXPECT_TRUE(s.colourHead);
  EXPECT_EQ(s.pitch, 4u);
  EXPECT_EQ(s.passSpeed, 0u);
  EXPECT_EQ(s.carriageAtHeader, 3088);
  EXPECT_EQ(s.passDistance, 3200);
  EXPECT_EQ(s.paperPosition, 100);
  EXPECT_EQ(s.dots, 2u);
  EXPECT_EQ(s.FiringPosition(1), 4568);
  EXPECT_EQ(s.columns.size(), 48u);
  // After the pass (6288) the park move: 8 x 200 + 1984 back; the eject
  // adds the rest of the page.
  EXPECT_EQ(parser.commands()[9].carriageAfter, 6288);
  EXPECT_EQ(parser.commands()[10].carriageAfter, 6288 - 3584);
  // The pre-feed of 5196 is not in this sum; 20400 is the page feed, the swath's feed and the
  // eject.
  EXPECT_EQ(parser.paperPosition(), 100 + 100 + 20200);
  EXPECT_EQ(parser.pagesEjected(), 1u);
  EXPECT_EQ(parser.jobsEnded(), 1u);
  EXPECT_EQ(parser.carriage(), 2048);
  EXPECT_EQ(DescribeCommand(parser.commands()[4]), "ESC '0' 80 0C 01 00 00 [BD]");
}

TEST(PrinterStreamTest, PiecesOfAnySizeGiveTheSameResult) {
  const Bytes job = Job();
  const auto whole = ParseAll(job);
  ASSERT_FALSE(whole.failed()) << whole.ErrorText();
  std::mt19937 random(5);
  for (int round = 0; round < 20; ++round) {
    PrinterStreamParser parser;
    std::size_t at = 0;
    while (at < job.size()) {
      // Round 0 feeds single bytes. Later rounds take 0 to 39, cut to what is left, so empty
      // pieces occur too and must change nothing.
      std::size_t n = round == 0 ? 1 : std::min<std::size_t>(job.size() - at, random() % 40);
      ASSERT_TRUE(parser.Feed(std::span(job.data() + at, n))) << parser.ErrorText();
      at += n;
    }
    ASSERT_TRUE(parser.Finish()) << parser.ErrorText();
    ASSERT_EQ(parser.commands().size(), whole.commands().size());
    for (std::size_t i = 0; i < whole.commands().size(); ++i) {
      EXPECT_EQ(parser.commands()[i].bytes, whole.commands()[i].bytes);
      EXPECT_EQ(parser.commands()[i].offset, whole.commands()[i].offset);
    }
    EXPECT_EQ(parser.paperPosition(), whole.paperPosition());
  }
}

TEST(PrinterStreamTest, CompressedSwathsAreDecoded) {
  // Column 0: a zero-elision code keeping 0x80; column 1: repeat elision of 0x0F.
  Bytes data{0x80, 0x7F, 0xFF, 0xFF, 0x80, 0x40, 0x7F, 0xFF, 0xFF, 0x0F};
  // In the mask 0x807FFFFF bit 31 picks zero elision, and the low 24 bits stand for the column's
  // bytes, bit 23 for byte 0: a 1 drops the byte, a 0 keeps it. So only the 0x80 follows and the
  // rest become 0. In 0x407FFFFF bit 30 makes each dropped byte repeat the one before it. The
  // stream stops inside its page, which Finish accepts.
  Bytes stream = RampTable() + PageStart() + Word('@', 0x61, 2, 152) + Word('B', 0x10, 0, 0) +
                 Data(static_cast<std::uint32_t>(data.size()), 6284) + data;
  auto parser = ParseAll(stream, {.checkCarriage = true, .keepColumns = true});
  ASSERT_FALSE(parser.failed()) << parser.ErrorText();
  const auto& s = parser.swaths().at(0);
  Bytes expected(48, 0);
  expected[0] = 0x80;
  std::fill(expected.begin() + 24, expected.end(), 0x0F);
  EXPECT_EQ(s.columns, expected);
  EXPECT_EQ(s.dots, 1u + 24u * 4u);
  // 0x61 lacks the top bit of RawSwath's 0xE1, for which this field is true.
  EXPECT_FALSE(s.colourHead);
}

TEST(PrinterStreamTest, DecoderRejectsAllButTheEncodersForm) {
  struct Case {
    Bytes data;
    std::size_t columns;
    const char* why;
  };
  // A column that could be decoded is still refused if it keeps a byte needlessly: mask 0x403FFFFF
  // keeps bytes 0 and 1, both 0x01, though byte 1 could be dropped as a repeat. Byte 0 has no
  // predecessor to repeat, so 0x40FFFFFF is refused as well.
  const std::vector<Case> cases = {
      {{0x80, 0xFF, 0xFF}, 1, "ends inside its mask word"},
      {{0xC0, 0xFF, 0xFF, 0xFF}, 1, "exactly one of bits 31 and 30"},
      {{0x00, 0xFF, 0xFF, 0xFF}, 1, "exactly one of bits 31 and 30"},
      {{0x81, 0xFF, 0xFF, 0xFF}, 1, "beyond the column"},
      {{0x40, 0xFF, 0xFF, 0xFF, 0x01}, 1, "repeats byte 0"},
      {{0x80, 0xFF, 0xFF, 0xFE}, 1, "ends inside the column"},
      {{0x80, 0xFF, 0xFF, 0xFE, 0x00}, 1, "is 0 but kept"},
      {{0x40, 0x3F, 0xFF, 0xFF, 0x01, 0x01}, 1, "repeats its predecessor but is kept"},
      {{0x80, 0xFF, 0xFF, 0xFF, 0x00}, 1, "1 bytes left after the last column"},
      {{0x80, 0xFF, 0xFF, 0xFF}, 2, "column 1: the data ends inside its mask word"},
  };
  for (const Case& c : cases) {
    Bytes columns;
    std::string why;
    EXPECT_FALSE(DecodeSwathColumns(c.data, c.columns, 24, columns, &why)) << c.why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST(PrinterStreamTest, MalformedStreamsFailWithTheirFault) {
  const Bytes ramp = RampTable();
  const Bytes page = ramp + PageStart();
  Bytes badChecksum = Cmd('!');
  // The right sum for a bare ESC '!' is its opcode, 0x21; the flipped bit makes it 0x20.
  badChecksum[7] ^= 1;
  struct Case {
    const char* what;
    Bytes stream;
    const char* message;
  };
  // Cmd gives bad parameters a right checksum, so the parser gets past that test to the intended
  // fault. For the two firing cases take the pass start of 3088 from the whole job: 4000 lies
  // before 3088 + 1160 = 4248, and a pass of 0 steps covers the ramps alone and ends at 3088 +
  // 1984 = 5072, short of 5100.
  const std::vector<Case> cases = {
      {"not a command", Bytes{0x00} + Cmd('!'), "byte 0: 0x00 where a command should start"},
      {"checksum", ramp + badChecksum, "checksum of ESC '!' is 0x20, the sum of bytes 1..6 is 0x21"},
      {"unknown opcode", Cmd('Z'), "unknown command ESC 'Z'"},
      {"parameters of ESC '!'", Cmd('!', 0, 1), "ESC '!': byte 3 is 0x01, must be 0"},
      {"eject flag", page + Word('"', 0x40, 0, 0), "eject flag 0x40"},
      {"eject outside a page", ramp + Word('"', 0x80, 10, 0), "ESC '\"' outside a page"},
      {"page feed outside a page", Word('#', 0x80, 10, 0), "ESC '#' outside a page"},
      {"pre-feed inside a page", page + Word('#', 0x40, 10, 0), "ESC '#' inside a page"},
      {"feed kind", page + Word('#', 0x20, 10, 0), "must be 0x80 (page) or 0x40 (pre-feed)"},
      {"two page starts", page + Cmd('!'), "ESC '!' inside a page"},
      {"job end inside a page", page + Cmd('*', 0x82), "ESC '*' inside a page"},
      {"job end byte", Cmd('*', 0x80), "ESC '*': byte 2 is 0x80, must be 0x82"},
      {"service kind", Cmd('0', 0x80, 12, 3), "service kind 3"},
      {"move before the table", Word('1', 0x08, 10, 0), "before any ramp table"},
      {"move speed bits", ramp + Word('1', 0x18, 10, 0), "ESC '1': speed and direction byte 0x18"},
      {"move past the end", ramp + Word('1', 0x0C, 8000, 0), "outside its travel"},
      {"swath outside a page", ramp + Word('A', 0xE1, 2, 152), "ESC 'A' outside a page"},
      {"empty swath", page + Word('A', 0xE1, 0, 152), "a swath of 0 columns"},
      {"data without header", page + Data(48, 4564), "ESC 'C' without a swath header"},
      {"move and feed without header", page + Word('B', 0x10, 0, 0), "ESC 'B' without a swath header"},
      {"something inside a swath", page + Word('A', 0xE1, 2, 152) + Cmd('3'),
       "ESC '3' inside a swath: ESC 'B' must follow"},
      {"header twice", page + Word('A', 0xE1, 2, 152) + Word('B', 0x10, 0, 0) + Word('A', 0xE1, 2, 152),
       "ESC 'A' inside a swath: ESC 'C' must follow"},
      {"no-move speed bits", page + Word('A', 0xE1, 2, 152) + Word('B', 0x08, 0, 0), "not 0x10"},
      {"raw length", page + Word('A', 0xE1, 2, 152) + Word('B', 0x10, 0, 0) + Data(47, 4564),
       "47 bytes of raw data for 2 columns of 24 bytes (48)"},
      {"compressed not shorter", page + Word('@', 0xE1, 2, 152) + Word('B', 0x10, 0, 0) + Data(48, 4564),
       "not shorter than the raw 48"},
      {"bad code", page + Word('@', 0xE1, 1, 152) + Word('B', 0x10, 0, 0) + Data(4, 4564) + Bytes{0, 0, 0, 0},
       "column 0: mask 0x00000000"},
      {"run-up", page + Word('A', 0xE1, 2, 152) + Word('B', 0x10, 0, 0) + Data(48, 4000) + Bytes(48, 0),
       "fires first at 4000, inside its run-up of 1160"},
      {"travel", page + Word('A', 0xE1, 2, 0) + Word('B', 0x10, 0, 0) + Data(48, 5100) + Bytes(48, 0),
       "beyond its travel"},
      {"table length", Cmd('P', 0x00, 0x10, 0x00), "table length 4096, must be 8192"},
      {"table inside a page", page + Cmd('P', 0x00, 0x20, 0x00), "ESC 'P' inside a page"},
      {"truncated command", Cmd('!') + Bytes{0x1B, 0x21}, "ends inside a command (2 of 8 bytes)"},
      {"truncated table", Bytes(ramp.begin(), ramp.end() - 1), "inside the data of ESC 'P' (8191 of 8192 bytes)"},
      {"truncated swath", page + Word('A', 0xE1, 2, 152) + Word('B', 0x10, 0, 0), "ends inside a swath"},
  };
  for (const Case& c : cases) {
    // The last three cases fail only at Finish, when a command, a table or a swath is still open.
    auto parser = ParseAll(c.stream);
    ASSERT_TRUE(parser.failed()) << c.what;
    EXPECT_NE(parser.ErrorText().find(c.message), std::string::npos) << c.what << ": " << parser.ErrorText();
  }
}

TEST(PrinterStreamTest, NothingIsTakenAfterAnError) {
  PrinterStreamParser parser;
  Bytes ramp = RampTable();
  ASSERT_TRUE(parser.Feed(ramp));
  EXPECT_FALSE(parser.Feed(Cmd('Z')));
  // Counted after the failure. ESC '3' is valid by itself, so an unchanged count shows that the
  // earlier error keeps it out.
  const auto commands = parser.commands().size();
  EXPECT_FALSE(parser.Feed(Cmd('3')));
  EXPECT_FALSE(parser.Finish());
  EXPECT_EQ(parser.commands().size(), commands);
  // The refused command starts after the 8 bytes of ESC 'P' and the 8192 of its table, at 8200.
  EXPECT_EQ(parser.error()->offset, ramp.size());
}

TEST(PrinterStreamTest, ListenersSeeCommandsTablesAndSwaths) {
  struct Recorder : StreamListener {
    std::string ops;
    int tables = 0;
    std::vector<std::size_t> swathBytes;
    void OnCommand(const ParsedCommand& c) override { ops += c.op(); }
    // Adds 1 only if the table begins with its own first byte, so one cut at the wrong place is
    // not counted.
    void OnRampTable(std::span<const std::uint8_t, kRampTableSize> t) override { tables += t[0] == 0x91; }
    void OnSwath(const ParsedSwath& s) override { swathBytes.push_back(s.columns.size()); }
  } recorder;
  PrinterStreamParser parser;
  // The parser is given a plain pointer, so the recorder must outlive the feeding.
  parser.SetListener(&recorder);
  ASSERT_TRUE(parser.Feed(Job()));
  EXPECT_EQ(recorder.ops, "#P3c0!#ABC1\"3*");
  EXPECT_EQ(recorder.tables, 1);
  // The listener gets all 48 bytes of columns, although the parser does not keep them afterwards.
  EXPECT_EQ(recorder.swathBytes, std::vector<std::size_t>{48});
  EXPECT_TRUE(parser.swaths()[0].columns.empty());  // not kept by default

  // Without its records the parser tells its listener the same and ends in
  // the same state, holding the newest command only.
  Recorder light;
  PrinterStreamParser lean({.checkCarriage = true, .keepColumns = false, .keepRecords = false});
  lean.SetListener(&light);
  ASSERT_TRUE(lean.Feed(Job()));
  ASSERT_TRUE(lean.Finish()) << lean.ErrorText();
  EXPECT_EQ(light.ops, recorder.ops);
  EXPECT_EQ(light.swathBytes, recorder.swathBytes);
  ASSERT_EQ(lean.commands().size(), 1u);
  EXPECT_EQ(lean.commands()[0].op(), '*');
  EXPECT_TRUE(lean.swaths().empty());
  EXPECT_EQ(lean.paperPosition(), parser.paperPosition());
  EXPECT_EQ(lean.carriage(), parser.carriage());
  EXPECT_EQ(lean.jobsEnded(), 1u);
}

}  // namespace
}  // namespace mfp::device
