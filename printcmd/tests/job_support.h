// Running synthetic pages through the job exports and reading them back
// from the simulated printer: the page's bit planes go in row by row, the
// command stream comes out of the job's memory sink, and every input dot
// must come out where the page geometry puts it, fired exactly once.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "device/printed_page.h"
#include "printcmd/page_engine.h"

namespace mfp::vemodpp::testing {

struct JobSettings {
  std::uint8_t planes = 4;
  std::uint8_t resolutionCode = 2;
  std::uint8_t shinglePercent = 0;
  std::uint8_t quality = 0;
  std::uint8_t passHint = 1;
  std::uint8_t paperIndex = 0;
  std::uint8_t keepMono = 1;
  std::uint8_t compression = 1;
  std::uint8_t alignA = 15, alignB = 8, alignC = 15, alignD = 15;
  std::int16_t leftMargin = 40;
  std::int16_t topMargin = 60;
  std::uint16_t rowWidth = 160;
  std::uint32_t idleValue = 0;

  FCJobContext Context() const {
    FCJobContext c{};
    c.planeCount = planes;
    c.planeVariant = 1;
    c.resolutionCode = resolutionCode;
    c.shinglePercent = shinglePercent;
    c.quality = quality;
    c.passHint = passHint;
    c.paperIndex = paperIndex;
    c.keepMono = keepMono;
    c.compression = compression;
    c.alignA = alignA;
    c.alignB = alignB;
    c.alignC = alignC;
    c.alignD = alignD;
    c.leftMargin = leftMargin;
    c.topMargin = topMargin;
    c.rowWidth = rowWidth;
    c.idleValue = idleValue;
    c.ioMode = 16;
    c.writeHandle = INVALID_HANDLE_VALUE;
    c.readHandle = INVALID_HANDLE_VALUE;
    c.debugHandle = INVALID_HANDLE_VALUE;
    return c;
  }
  // Bytes of one plane of one strip row.
  std::uint32_t RowBytes() const { return rowWidth / 8u * (resolutionCode == 0 ? 1u : resolutionCode == 4 ? 4u : 2u); }
};

// One strip row: its number as FCOutputStrip takes it and its planes.
struct StripRow {
  std::int32_t row = 0;
  std::vector<std::uint8_t> bytes;  // planes x rowBytes
};
using Page = std::vector<StripRow>;

// Patterns of synthetic bit planes.
enum class Fill { Sparse, Dense, Solid, Mixed };

// Rows [from, to) (strip row numbers) of a pattern; `seed` makes it repeatable.
inline void AddRows(Page& page, const JobSettings& job, std::int32_t from, std::int32_t to, Fill fill,
                    unsigned seed, std::uint32_t planeMask = 0x3F) {
  std::mt19937 rng(seed);
  const std::uint32_t rowBytes = job.RowBytes();
  for (std::int32_t r = from; r < to; ++r) {
    StripRow row;
    row.row = r;
    row.bytes.assign(std::size_t{rowBytes} * job.planes, 0);
    for (std::uint32_t p = 0; p < job.planes; ++p) {
      if (!(planeMask >> p & 1u)) continue;
      for (std::uint32_t b = 0; b < rowBytes; ++b) {
        std::uint8_t v = 0;
        switch (fill) {
          case Fill::Sparse:
            for (int bit = 0; bit < 8; ++bit) v = static_cast<std::uint8_t>(v | ((rng() % 20 == 0) << bit));
            break;
          case Fill::Dense: v = static_cast<std::uint8_t>(rng() | rng()); break;
          case Fill::Solid: v = 0xFF; break;
          case Fill::Mixed: {
            // Bands of density that change every few rows, blank stretches
            // within the row.
            const unsigned density = (static_cast<unsigned>(r) / 7 + p * 3) % 5;
            if (b % 11 < 3) break;
            for (int bit = 0; bit < 8; ++bit) v = static_cast<std::uint8_t>(v | ((rng() % 8 < density * 2) << bit));
            break;
          }
        }
        row.bytes[p * rowBytes + b] = v;
      }
    }
    page.push_back(std::move(row));
  }
}

struct JobResult {
  std::vector<std::uint8_t> stream;
  std::vector<std::uint32_t> initialAdvance;  // per page, grid rows
  std::uint16_t horizontalMultiplier = 0;
  std::int32_t leftOffset = 0;
  std::uint8_t printMode = 0;
  std::uint8_t planes = 0;  // the page's planes, after the special-media rule
  // The alignment as the job clamped it and wrote it back to the context.
  std::uint8_t alignA = 0, alignB = 0, alignC = 0, alignD = 0;
};

// Runs the pages through the exports (each strip with bytes [0, rowBytes)).
inline JobResult RunJob(const JobSettings& job, const std::vector<Page>& pages) {
  JobResult result;
  FCJobContext context = job.Context();
  EXPECT_EQ(FCStartDoc(&context), 1);
  if (!context.pageState) return result;
  result.alignA = context.alignA;
  result.alignB = context.alignB;
  result.alignC = context.alignC;
  result.alignD = context.alignD;
  FCSetOutputSink(context, [&](std::span<const std::uint8_t> bytes) {
    result.stream.insert(result.stream.end(), bytes.begin(), bytes.end());
    return true;
  });
  for (const Page& page : pages) {
    EXPECT_EQ(FCStartPage(&context), 1);
    result.initialAdvance.push_back(context.pageState->initialAdvance);
    for (const StripRow& row : page) {
      EXPECT_EQ(FCOutputStrip(&context, row.bytes.data(), row.row, 0, static_cast<std::int32_t>(job.RowBytes())),
                kStripStored)
          << "row " << row.row;
    }
    EXPECT_EQ(FCEndPage(&context), 1);
  }
  result.horizontalMultiplier = context.pageState->horizontalMultiplier;
  result.leftOffset = context.pageState->leftOffset;
  result.printMode = context.pageState->printMode;
  result.planes = context.pageState->planes;
  FCEndDoc(&context);
  EXPECT_EQ(context.pageState, nullptr);
  return result;
}

inline device::PrinterSetup SetupFor(const JobSettings& job, const JobResult& result) {
  device::PrinterSetup setup;
  setup.planes = result.planes;
  setup.alignA = result.alignA;
  setup.alignB = result.alignB;
  setup.alignC = result.alignC;
  setup.alignD = result.alignD;
  setup.paperCode = job.paperIndex;
  setup.resolution = result.printMode == 1 ? 300 : result.printMode == 2 ? 600 : 1200;
  return setup;
}

// Calls f(plane, x, y) for every dot of the page as it should print, y
// before the page's vertical offset, until f returns false.
template <class F>
bool ForEachInputDot(const JobSettings& job, const Page& page, const JobResult& result, F f) {
  const int factor = result.printMode == 1 ? 4 : result.printMode == 2 ? 2 : 1;
  const std::uint32_t rowBytes = job.RowBytes();
  for (const StripRow& row : page) {
    for (std::uint32_t p = 0; p < result.planes; ++p) {
      for (std::uint32_t b = 0; b < rowBytes; ++b) {
        const std::uint8_t v = row.bytes[p * rowBytes + b];
        for (int bit = 0; v && bit < 8; ++bit) {
          if (!(v & (0x80 >> bit))) continue;
          const std::int64_t x = (result.leftOffset + b * 8 + bit) * std::int64_t{factor};
          const std::int64_t r = row.row;
          bool go;
          if (result.printMode == 1)
            go = f(p, x, 4 * r) && f(p, x, 4 * r + 2);
          else
            go = f(p, x, result.printMode == 2 ? 2 * r : r);
          if (!go) return false;
        }
      }
    }
  }
  return true;
}

// Decodes the stream and checks every page against its input: the dots of
// each plane, each where the page's margins put it (the first row as far
// below the paper's top edge as the first advance says).
inline void ExpectPrintedAsInput(const JobSettings& job, const std::vector<Page>& pages, const JobResult& result) {
  device::SimulatedPrinter printer(SetupFor(job, result));
  printer.Feed(result.stream);
  printer.Finish();
  for (const auto& problem : printer.Problems()) ADD_FAILURE() << problem;
  ASSERT_EQ(printer.pages().size(), pages.size());
  for (std::size_t pg = 0; pg < pages.size(); ++pg) {
    const device::PrintedPage& printed = printer.pages()[pg];
    std::vector<std::uint64_t> expected(result.planes, 0);
    ForEachInputDot(job, pages[pg], result, [&](std::uint32_t p, std::int64_t, std::int64_t) {
      ++expected[p];
      return true;
    });
    // Rows count from the paper's top edge, columns from its left edge.
    const int mode = SetupFor(job, result).resolution;
    const std::int64_t base = (result.printMode <= 2 ? 2 * (std::int64_t{result.initialAdvance[pg]} + 1)
                                                     : std::int64_t{result.initialAdvance[pg]} + 1) +
                              device::PaperTopEdge(mode);
    // The page's top row sets the offset; every dot must then be there.
    int loss = 0;
    for (std::uint32_t p = 0; p < result.planes; ++p) {
      if (expected[p] == 0) continue;
      std::int64_t top = -1;
      ForEachInputDot(job, pages[pg], result, [&](std::uint32_t q, std::int64_t, std::int64_t y) {
        if (q == p) top = top < 0 ? y : std::min(top, y);
        return true;
      });
      loss = static_cast<int>(top + base - printed.planes[p].FirstRow());
      break;
    }
    std::string missing;
    const std::int64_t edge = device::PaperLeftEdge(mode);
    ForEachInputDot(job, pages[pg], result, [&](std::uint32_t p, std::int64_t x, std::int64_t y) {
      if (printed.planes[p].Fired(x - edge, y + base - loss)) return true;
      missing = "plane " + std::to_string(p) + " x " + std::to_string(x - edge) + " y " +
                std::to_string(y + base - loss);
      return false;
    });
    std::string counts;
    bool sameCounts = true;
    for (std::uint32_t p = 0; p < result.planes; ++p) {
      sameCounts = sameCounts && printed.planes[p].dots() == expected[p];
      counts += " plane " + std::to_string(p) + ": " + std::to_string(printed.planes[p].dots()) + " printed, " +
                std::to_string(expected[p]) + " in;";
    }
    EXPECT_TRUE(missing.empty() && sameCounts && loss == 0)
        << "page " << pg + 1 << " does not print as its input;" << counts << " rows " << loss
        << " higher than the first advance puts them; first dot not printed: " << missing;
  }
}

// The pages through the job and back out of the printer, as they went in.
inline void ExpectRoundTrip(const JobSettings& job, const std::vector<Page>& pages) {
  ExpectPrintedAsInput(job, pages, RunJob(job, pages));
}

}  // namespace mfp::vemodpp::testing
