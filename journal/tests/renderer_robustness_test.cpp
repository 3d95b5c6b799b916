// The record writers given calls of every kind with random geometry, far
// off the page, of negative sizes, clipped to nothing, with sources of
// every depth: none fails in a way other than refusing, and whatever they
// record reads back as a consistent band spool job.
#include <random>

#include "journal/tests/renderer_fixture.h"

namespace mfp::journal::testing {
namespace {

// Feeds the record writers random calls and checks the job they leave behind. Each seed picks a
// page layout, opens one job and makes 60 calls on it, with geometry and sources drawn from a
// single Random. The calls share the job's spool, so records of all kinds pile up in the same
// bands. Only after the last call is the spool closed, read back and decoded, which means a
// failure names the seed and not the call.
class RendererRobustnessTest : public RendererTest {};

class Random {
 public:
  // The seed fixes the whole sequence of draws, so adding or removing a draw anywhere changes
  // every later call of that seed.
  explicit Random(unsigned seed) : engine_(seed) {}
  // Both ends are included, and low must not exceed high.
  int In(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }
  // A coordinate: mostly on the page, sometimes far off it.
  int Coordinate() { return In(0, 9) == 0 ? In(-32000, 32000) : In(-200, 4000); }
  template <class T>
  const T& Pick(std::initializer_list<T> values) {
    // The reference points into the caller's braces and lasts only until the end of that
    // statement, so callers copy the value at once. A value listed twice is drawn twice as often.
    return values.begin()[In(0, static_cast<int>(values.size()) - 1)];
  }

 private:
  std::mt19937 engine_;
};

// Right and bottom may come out up to 50 less than left and top, which gives inverted and empty
// rectangles. The clamp matters far off the page: 32000 + 3000 is 35000, which a bare cast would
// turn into -30536.
Rect16 RandomRect(Random& r) {
  const int left = r.Coordinate(), top = r.Coordinate();
  return Rect(static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
              static_cast<std::int16_t>(std::clamp(left + r.In(-50, 3000), -32768, 32767)),
              static_cast<std::int16_t>(std::clamp(top + r.In(-50, 3000), -32768, 32767)));
}

SizeRect16 RandomSized(Random& r, int maxSide) {
  return Sized(static_cast<std::int16_t>(r.Coordinate()), static_cast<std::int16_t>(r.Coordinate()),
               static_cast<std::int16_t>(r.In(-10, maxSide)), static_cast<std::int16_t>(r.In(-maxSide, maxSide)));
}

DeviceImage RandomBitmap(Random& r) {
  const auto w = static_cast<std::uint16_t>(r.In(1, 40)), h = static_cast<std::uint16_t>(r.In(1, 40));
  if (r.In(0, 1) == 0) return ColourBitmap(w, h);
  DeviceImage d = MonoBitmap(w, h, [](int row, int column) { return (row ^ column) & 1; });
  // Only the header changes and the bits stay as they were, so a writer has to turn the call down
  // by its depth. About one bitmap in twenty gets here.
  if (r.In(0, 9) == 0) d.header.bitsPerPixel = 8;  // a depth the records cannot carry
  return d;
}

// A DIB of 1, 4, 8, 16 or 24 bits, bottom-up or top-down, its colour table
// full.
Dib RandomDib(Random& r) {
  Dib d;
  DibInfoHeader h{};
  h.size = sizeof h;
  h.width = r.In(1, 40);
  const int rows = r.In(1, 40);
  // A negative height marks a top-down DIB. `rows` keeps the positive count, which the size of the
  // bits below needs.
  h.height = r.In(0, 1) ? rows : -rows;
  h.planes = 1;
  h.bitCount = static_cast<std::uint16_t>(r.Pick({1, 4, 8, 16, 24}));
  // Up to 8 bits a pixel, the table has one 4-byte entry for each possible value, 256 at most.
  // Deeper images have none.
  const std::size_t colours = h.bitCount <= 8 ? std::size_t{1} << h.bitCount : 0;
  d.info.assign(sizeof h + 4 * colours, 0x5A);
  std::memcpy(d.info.data(), &h, sizeof h);
  d.bits.assign(static_cast<std::size_t>((h.width * h.bitCount + 31) / 32 * 4) * static_cast<std::size_t>(rows), 0xC3);
  return d;
}

// Builds style 5 geometry as 16-bit words, low byte first: the number of values, top, bottom, the
// values, and the number again. A scan with 2 values is 6 words, or 12 bytes. The number is kept
// even because values come in pairs, and it may be 0.
Bytes RandomScans(Random& r, int* count) {
  Bytes b;
  auto put = [&](int v) { b.push_back(static_cast<std::uint8_t>(v)), b.push_back(static_cast<std::uint8_t>(v >> 8)); };
  *count = r.In(0, 6);
  for (int i = 0; i < *count; ++i) {
    const int n = 2 * r.In(0, 3);
    const int top = r.In(0, 4000);
    put(n), put(top), put(top + r.In(0, 900));
    for (int v = 0; v < n; ++v) put(r.In(0, 4000));
    put(n);
  }
  return b;
}

TEST_F(RendererRobustnessTest, RandomCallsRecordOnlyConsistentRecords) {
  const TestFont font(30);
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    Random r(seed);
    JobSettings s = PageSettings(r.Pick({300, 600}));
    if (r.In(0, 1)) s = Landscape(s);
    s.pagesPerSheet = static_cast<std::uint16_t>(r.Pick({1, 1, 2, 4, 6}));
    // Poster tiles are tried only with one page per sheet, so the two layouts never meet in one
    // job.
    if (s.pagesPerSheet == 1) s.posterTiles = static_cast<std::uint16_t>(r.Pick({1, 4, 9}));
    s.topMargin = s.bottomMargin = static_cast<std::uint16_t>(r.In(0, 20));
    Win98Job job(s, "Random");
    job.spool().subPage = static_cast<std::uint16_t>(r.In(1, s.pagesPerSheet));
    const unsigned layout = s.pagesPerSheet;
    // Chooses the writer for most calls below: the N-up one gets the layout, the other gets 1.
    const bool nup = layout != 1;
    for (int call = 0; call < 60; ++call) {
      BandWindow band = WholePage(s);
      if (r.In(0, 1)) {
        const int top = r.In(0, 3000);
        // The band may be empty, and it may reach below the page: 3000 + 900 is 3900, while A4 at
        // 300 dpi has 3508 rows.
        band.top = static_cast<std::uint16_t>(top), band.bottom = static_cast<std::uint16_t>(top + r.In(0, 900));
      }
      DrawMode drawMode{};
      drawMode.rop2 = static_cast<std::int16_t>(r.In(1, 16));
      DWORD result = 1;
      switch (r.In(0, 5)) {
        case 0: {
          const DeviceImage image = RandomBitmap(r);
          BitBltCall c;
          c.x = r.Coordinate(), c.y = r.Coordinate(), c.width = r.In(-5, 60), c.height = r.In(-5, 60);
          if (r.In(0, 3)) {
            c.source = image.header, c.sourceBits = image.bits.data();
            // The origin can lie before the first pixel or beyond the last, as a bitmap may be a
            // single pixel wide.
            c.sourceX = r.In(-2, 30), c.sourceY = r.In(-2, 30);
          } else {
            c.brush = PhysicalBrushCopy{};
          }
          c.band = band;
          result = nup ? BitBltNUp(job, c, layout) : BitBltPoster(job, c, 1);
          break;
        }
        case 1: {
          const DeviceImage image = RandomBitmap(r);
          DevStretchBltCall c;
          c.destination = RandomSized(r, 3000);
          c.source = RandomSized(r, 50);
          c.bitmap = image.header, c.bits = image.bits.data();
          c.clip = RandomRect(r);
          // The one writer here that is called the same way for every layout.
          result = DevStretchBltRenderer(job, c, 1);
          break;
        }
        case 2: {
          const Dib dib = RandomDib(r);
          DibCall c;
          c.x = r.Coordinate(), c.y = r.Coordinate();
          c.dib = dib.Source();
          c.clip = RandomRect(r);
          c.drawMode = drawMode;
          result = nup ? DibNUp(job, c, layout) : DibPoster(job, c, 1);
          break;
        }
        case 3: {
          const Dib dib = RandomDib(r);
          StretchDibCall c;
          c.destination = RandomSized(r, 3000);
          c.source = RandomSized(r, 50);
          c.dib = dib.Source();
          c.clip = RandomRect(r);
          result = nup ? StretchDibNUp(job, c, layout) : StretchDibPoster(job, c, 1);
          break;
        }
        case 4: {
          OutputCall c;
          c.style = static_cast<std::uint32_t>(r.Pick({4, 5, 18, 3}));
          Bytes geometry;
          if (c.style == 5) {
            geometry = RandomScans(r, &c.count);
          } else {
            // Odd counts are meant to occur, also for styles that pair their points. Each point is
            // two 16-bit words, hence the loop to twice the count.
            c.count = r.In(0, 12);
            for (int i = 0; i < 2 * c.count; ++i) {
              const auto v = static_cast<std::int16_t>(r.Coordinate());
              geometry.push_back(static_cast<std::uint8_t>(v)), geometry.push_back(static_cast<std::uint8_t>(v >> 8));
            }
          }
          c.points = geometry.data();
          if (r.In(0, 1)) c.brush = PhysicalBrushCopy{};
          if (r.In(0, 1)) c.clip = RandomRect(r);
          c.drawMode = drawMode;
          c.band = band;
          result = nup ? OutputNUp(job, c, layout) : OutputPoster(job, c, 1);
          break;
        }
        default: {
          std::string text;
          // The font covers only 32 to 90, so many of these characters have no glyph of their own.
          for (int i = r.In(0, 12); i > 0; --i) text.push_back(static_cast<char>(r.In(1, 255)));
          TextCall c;
          c.x = r.Coordinate(), c.y = r.Coordinate();
          c.clip = RandomRect(r);
          c.string = reinterpret_cast<const std::uint8_t*>(text.data());
          c.count = static_cast<std::int32_t>(text.size());
          c.font = *FontView::Of(font.info());
          // The font is 30 pixels high. The other heights disagree with it, by being zero,
          // negative or one too many.
          c.cellHeight = r.Pick({30, 30, 0, -5, 31});
          // Declared outside the `if` so that the array is still alive when the writer reads it
          // through c.widths.
          const std::vector<LeI16> widths(text.size(), LeI16(static_cast<std::int16_t>(r.In(-3, 40))));
          if (r.In(0, 1)) c.widths = widths.data();
          c.options = static_cast<std::uint32_t>(r.Pick({0, 2, 6}));
          c.band = band;
          result = nup ? TextNUp(job, c, layout) : TextOneUp(job, c, 1);
          break;
        }
      }
      // Both 0 and 1 pass. DWORD is unsigned, so a -1 would show up as 4294967295 and fail.
      EXPECT_LE(result, 1u);
    }
    // Closes the open sheet, so it has to come after the last call.
    Spooled spooled(job);
    EXPECT_TRUE(spooled.ok()) << spooled.problem();
  }
}

}  // namespace
}  // namespace mfp::journal::testing
