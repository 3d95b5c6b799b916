// Column codes, compression, checkerboard split, reversal and density. The
// round trips decode with the simulated printer's own decoder.
#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "device/printer_stream.h"
#include "printcmd/swath_columns.h"
#include "printcmd/vemodpp.h"

namespace mfp::vemodpp {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Encoded(const Bytes& column) {
  auto code = SwathColumnCode::Encode(column);
  Bytes out(code.size());
  code.WriteTo(out.data());
  return out;
}

TEST(SwathColumnCodeTest, KnownColumns) {
  EXPECT_EQ(Encoded(Bytes(24, 0)), (Bytes{0x80, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Encoded(Bytes(24, 0x5A)), (Bytes{0x40, 0x7F, 0xFF, 0xFF, 0x5A}));
  EXPECT_EQ(Encoded(Bytes(26, 0)), (Bytes{0x83, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Encoded(Bytes(26, 0xFF)), (Bytes{0x41, 0xFF, 0xFF, 0xFF, 0xFF}));
  // One non-zero byte at the top: zero elision keeps 1, repeat keeps 2.
  Bytes top(24, 0);
  top[0] = 0x80;
  EXPECT_EQ(Encoded(top), (Bytes{0x80, 0x7F, 0xFF, 0xFF, 0x80}));
  // A tie (two kept either way) goes to repeat elision.
  Bytes tie(24, 0);
  tie[0] = tie[1] = 0x05;
  EXPECT_EQ(Encoded(tie), (Bytes{0x40, 0x5F, 0xFF, 0xFF, 0x05, 0x00}));
  // All bytes different: repeat elision keeps them all.
  Bytes ramp(24);
  Bytes expected{0x40, 0x00, 0x00, 0x00};
  for (int i = 0; i < 24; ++i) {
    ramp[i] = static_cast<std::uint8_t>(i + 1);
    expected.push_back(ramp[i]);
  }
  EXPECT_EQ(Encoded(ramp), expected);
}

// Columns that stress the mask edges: alternating zero, runs at either end,
// single bits, equal neighbours that are zero, the column width's last byte.
std::vector<Bytes> AdversarialColumns(unsigned cb) {
  std::vector<Bytes> columns;
  columns.push_back(Bytes(cb, 0));
  columns.push_back(Bytes(cb, 0xFF));
  for (unsigned i = 0; i < cb; ++i) {
    Bytes one(cb, 0);
    one[i] = 1;
    columns.push_back(one);
    Bytes hole(cb, 0x77);
    hole[i] = 0;
    columns.push_back(hole);
  }
  Bytes alternate(cb);
  for (unsigned i = 0; i < cb; ++i) alternate[i] = i % 2 ? 0 : 0xAA;
  columns.push_back(alternate);
  Bytes runs(cb);
  for (unsigned i = 0; i < cb; ++i) runs[i] = static_cast<std::uint8_t>(i / 5 * 3);
  columns.push_back(runs);
  Bytes distinct(cb);
  for (unsigned i = 0; i < cb; ++i) distinct[i] = static_cast<std::uint8_t>(0x1B + i * 0x31);
  columns.push_back(distinct);
  return columns;
}

Bytes Swath(const std::vector<Bytes>& columns) {
  Bytes swath;
  for (const auto& c : columns) swath.insert(swath.end(), c.begin(), c.end());
  return swath;
}

// Decodes what FCCompressSwath wrote and compares with the columns in
// firing order; returns the encoded length (0 when it went raw).
std::uint32_t RoundTrip(const Bytes& swath, std::uint8_t cb, bool reverse) {
  const std::size_t count = swath.size() / cb;
  // Guard bytes behind the raw size: the encoder must never touch them.
  Bytes out(swath.size() + 64, 0xEE);
  std::uint32_t n = FCCompressSwath(swath, cb, reverse, true,
                                    std::span<std::uint8_t>(out.data(), swath.size()));
  for (std::size_t i = swath.size(); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "overrun at " << i;
  if (n == 0) return 0;
  EXPECT_LT(n, swath.size());
  Bytes decoded;
  std::string why;
  EXPECT_TRUE(device::DecodeSwathColumns(std::span(out.data(), n), count, cb, decoded, &why)) << why;
  Bytes expected = swath;
  if (reverse) FCReverseColumns(expected, cb);
  EXPECT_EQ(decoded, expected);
  return n;
}

TEST(CompressSwathTest, RoundTripOfAdversarialColumns) {
  for (std::uint8_t cb : {std::uint8_t{24}, std::uint8_t{26}}) {
    auto columns = AdversarialColumns(cb);
    // Enough zero columns that the whole swath compresses.
    for (int i = 0; i < 40; ++i) columns.push_back(Bytes(cb, 0));
    for (bool reverse : {false, true}) EXPECT_GT(RoundTrip(Swath(columns), cb, reverse), 0u) << int(cb);
    // Each adversarial column on its own, padded with blank columns.
    for (const auto& c : AdversarialColumns(cb)) {
      std::vector<Bytes> one(3, Bytes(cb, 0));
      one.push_back(c);
      EXPECT_GT(RoundTrip(Swath(one), cb, false), 0u);
    }
  }
}

TEST(CompressSwathTest, RoundTripOfRandomSwaths) {
  std::mt19937 random(1);
  for (int round = 0; round < 300; ++round) {
    const std::uint8_t cb = round % 2 ? 24 : 26;
    const std::size_t count = 1 + random() % 300;
    const unsigned density = random() % 100;  // percent of non-zero bytes
    const unsigned palette = 1 + random() % 4;  // few values: many repeats
    Bytes swath(count * cb);
    for (auto& b : swath)
      b = random() % 100 < density ? static_cast<std::uint8_t>(1 + random() % palette * 37) : 0;
    RoundTrip(swath, cb, round % 3 == 0);
  }
}

TEST(CompressSwathTest, GoesRawWhenTheCodesWouldNotBeShorter) {
  // Distinct bytes everywhere: every code is 28 bytes for a 24-byte column.
  Bytes noisy(24 * 10);
  for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] = static_cast<std::uint8_t>(i * 13 + 1);
  EXPECT_EQ(RoundTrip(noisy, 24, false), 0u);
  // Exactly the raw size goes raw too: one column of 20 distinct bytes and
  // four zeros codes to 4 + 20 = 24.
  Bytes exact(24, 0);
  for (int i = 0; i < 20; ++i) exact[i] = static_cast<std::uint8_t>(i + 1);
  Bytes out(24);
  EXPECT_EQ(FCCompressSwath(exact, 24, false, true, out), 0u);
  exact[19] = 0;  // 19 kept: 23 bytes
  EXPECT_EQ(FCCompressSwath(exact, 24, false, true, out), 23u);
  // Off in the job: nothing.
  EXPECT_EQ(FCCompressSwath(Bytes(240, 0), 24, false, false, out), 0u);
  // A too small output buffer gives raw rather than an overrun.
  Bytes tiny(5);
  EXPECT_EQ(FCCompressSwath(Bytes(48, 0), 24, false, true, tiny), 0u);
  EXPECT_EQ(FCCompressSwath(Bytes(48, 0), 24, false, true, std::span<std::uint8_t>(out.data(), 8)), 8u);
}

TEST(CompressSwathTest, ReverseTakesTheColumnsLastToFirst) {
  Bytes swath(24 * 3, 0);
  swath[0] = 7;  // column 0 byte 0
  Bytes out(swath.size());
  std::uint32_t n = FCCompressSwath(swath, 24, true, true, out);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + n),
            (Bytes{0x80, 0xFF, 0xFF, 0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0x80, 0x7F, 0xFF, 0xFF, 7}));
}

TEST(SplitSwathTest, HalvesAreComplementaryCheckerboards) {
  std::mt19937 random(3);
  for (std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{600}}) {
    Bytes swath(count * 24);
    for (auto& b : swath) b = static_cast<std::uint8_t>(random());
    const Bytes original = swath;
    Bytes split(swath.size(), 0x33);
    FCSplitSwathCheckerboard(swath, split, 24);
    for (std::size_t i = 0; i < swath.size(); ++i) {
      const bool first = (i / 24) % 2 == 0;
      EXPECT_EQ(split[i], original[i] & (first ? 0x55 : 0xAA)) << i;
      EXPECT_EQ(swath[i], original[i] & (first ? 0xAA : 0x55)) << i;
      EXPECT_EQ(swath[i] | split[i], original[i]);
      EXPECT_EQ(swath[i] & split[i], 0);
    }
  }
}

TEST(ReverseColumnsTest, SwapsWholeColumns) {
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{5}}) {
    Bytes swath(count * 26);
    for (std::size_t i = 0; i < swath.size(); ++i) swath[i] = static_cast<std::uint8_t>(i);
    Bytes reversed = swath;
    FCReverseColumns(reversed, 26);
    for (std::size_t c = 0; c < count; ++c)
      EXPECT_TRUE(std::equal(reversed.begin() + c * 26, reversed.begin() + (c + 1) * 26,
                             swath.begin() + (count - 1 - c) * 26));
  }
}

// A swath of `count` columns with `bits` set bits packed from column `from`.
Bytes WithBits(std::size_t count, std::uint8_t cb, std::size_t from, std::uint64_t bits) {
  Bytes swath(count * cb, 0);
  for (std::size_t i = from * cb; i < swath.size() && bits > 0; ++i) {
    unsigned take = static_cast<unsigned>(std::min<std::uint64_t>(bits, 8));
    swath[i] = static_cast<std::uint8_t>(0xFF00 >> take);
    bits -= take;
  }
  return swath;
}

TEST(SwathDensityTest, LimitsByModeAndHead) {
  struct Case {
    SwathDensityRule rule;
    std::uint8_t cb;
    std::size_t columns;
    std::vector<std::pair<std::size_t, std::uint64_t>> dots;  // from column, bits
    bool dense;
  };
  const std::vector<Case> cases = {
      {{1, 1, 0, false}, 24, 600, {{0, 57600}}, false},  // 50% of 192 x 600
      {{1, 1, 0, false}, 24, 600, {{0, 57601}}, true},
      {{1, 3, 0, false}, 26, 600, {{0, 62400}}, false},  // black: 208 nozzles
      {{1, 3, 0, false}, 26, 600, {{0, 62401}}, true},
      {{2, 1, 0, false}, 24, 600, {{0, 74880}}, false},  // colour at 600 dpi: 65%
      {{2, 1, 0, false}, 24, 600, {{0, 74881}}, true},
      {{2, 1, 1, false}, 24, 600, {{0, 600 * 192}}, false},  // shingled: never
      {{2, 5, 1, false}, 24, 600, {{0, 57601}}, true},       // other heads: 50%
      {{4, 1, 0, false}, 24, 1200, {{0, 57600}}, false},     // 25% of 192 x 1200
      {{4, 1, 0, false}, 24, 1200, {{0, 57601}}, true},
      {{4, 1, 0, true}, 24, 600, {{0, 74881}}, true},  // split columns: 65% / 600
      // The limit holds per block: the same dots over two blocks pass.
      {{1, 1, 0, false}, 24, 1200, {{0, 50000}, {600, 50000}}, false},
      {{1, 1, 0, false}, 24, 1200, {{0, 10}, {600, 57601}}, true},
      // A short last block is held to the full block's limit, not its share.
      {{1, 1, 0, false}, 24, 700, {{600, 100 * 24 * 8}}, false},
  };
  for (const Case& c : cases) {
    Bytes swath(c.columns * c.cb, 0);
    for (auto [from, bits] : c.dots) {
      Bytes part = WithBits(c.columns, c.cb, from, bits);
      for (std::size_t i = 0; i < swath.size(); ++i) swath[i] |= part[i];
    }
    EXPECT_EQ(FCIsSwathDense(swath, c.cb, c.rule), c.dense)
        << "mode " << int(c.rule.printMode) << " head " << int(c.rule.head) << " dots " << c.dots.back().second;
  }
}

TEST(PopCountTableTest, CountsBits) {
  std::array<std::uint8_t, 256> table{};
  FCBuildPopCountTable(table);
  for (unsigned v = 0; v < 256; ++v) EXPECT_EQ(table[v], std::popcount(v));
}

}  // namespace
}  // namespace mfp::vemodpp
