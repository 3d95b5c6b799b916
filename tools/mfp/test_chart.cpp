// The project's own test chart and photo-like picture, drawn from formulas:
// ramps and a wedge with known values for judging the inks, fine lines and
// lettering for the head's registration, and a landscape of smooth
// gradients for the error diffusion.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "tools/mfp/raster.h"

namespace mfp::road {
namespace {

struct Rgb {
  double r, g, b;
};

// Nothing limits t here: 0 gives a, 1 gives b, and a value outside that range runs past the two
// colours, so callers clamp it or derive it from a pixel's position.
Rgb Mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
Rgb Scale(Rgb a, double f) { return {a.r * f, a.g * f, a.b * f}; }

// Clamping comes before the 0.5 is added, so the cast rounds to nearest and cannot overflow: 300
// becomes 255, then 255.5, then 255, while 178.5 becomes 179.
std::uint8_t Byte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5); }

// Pixels outside the image are dropped without a word. The fan of strokes depends on this, as it
// does no clipping of its own.
void Put(RgbImage& image, int x, int y, Rgb c) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
  std::uint8_t* p = image.Row(y) + 3 * static_cast<std::size_t>(x);
  p[0] = Byte(c.r), p[1] = Byte(c.g), p[2] = Byte(c.b);
}

void FillRect(RgbImage& image, int x0, int y0, int x1, int y1, Rgb c) {
  // The rectangle is half open: x1 and y1 are not painted, so neighbours sharing an edge neither
  // overlap nor leave a gap. One with x1 <= x0 or y1 <= y0 paints nothing.
  for (int y = std::max(0, y0); y < std::min(image.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(image.width, x1); ++x) Put(image, x, y, c);
}

// Smooth value noise in [0, 1] from a hashed integer lattice.
double Hash(int x, int y) {
  // The arithmetic is unsigned so that overflow and negative coordinates wrap in a defined way.
  // The same lattice point thus gives the same value on each run, which keeps the picture
  // repeatable.
  std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<double>((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}
double ValueNoise(double x, double y) {
  // floor, not a plain cast, because a cast goes toward zero: -0.5 must fall in cell -1 for fx to
  // stay within 0 to 1.
  const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
  const double fx = x - ix, fy = y - iy;
  // This weight has no slope at either end, so the cells of the lattice join without visible
  // creases. At fx = 0.25 it gives 0.0625 * 2.5 = 0.156.
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double top = Hash(ix, iy) + (Hash(ix + 1, iy) - Hash(ix, iy)) * sx;
  const double bottom = Hash(ix, iy + 1) + (Hash(ix + 1, iy + 1) - Hash(ix, iy + 1)) * sx;
  return top + (bottom - top) * sy;
}

// A landscape at sunset over the unit square (u across, v down): sky,
// sun, a mountain ridge, green hills and a lake that mirrors the light.
class Landscape {
 public:
  // Both skylines depend on the column alone, so they are worked out once here and not again for
  // each pixel.
  explicit Landscape(int width) : ridge_(static_cast<std::size_t>(width)), hill_(static_cast<std::size_t>(width)) {
    for (int x = 0; x < width; ++x) {
      const double u = (x + 0.5) / width;
      // v runs downward, so a smaller value is a higher peak. The ridge stays within 0.298 to
      // 0.502 and the hills within 0.52 to 0.64, above the horizon at 0.66. Larger amplitudes
      // could make the bands cross and hide one another.
      ridge_[static_cast<std::size_t>(x)] =
          0.40 + 0.06 * std::sin(7 * u + 1) + 0.03 * std::sin(17 * u + 2) + 0.012 * std::sin(43 * u);
      hill_[static_cast<std::size_t>(x)] = 0.58 + 0.04 * std::sin(5 * u + 0.5) + 0.02 * std::sin(13 * u + 4);
    }
  }

  // x must be below the width given to the constructor, as it indexes the skylines unchecked, and
  // u must be the centre of that same column. The tests go from the lowest band up and the first
  // match wins: v = 0.6 over a hill at 0.58 is hill, although it also lies below the ridge.
  Rgb At(int x, double u, double v) const {
    constexpr double kHorizon = 0.66;
    const double ridge = ridge_[static_cast<std::size_t>(x)];
    const double hill = hill_[static_cast<std::size_t>(x)];
    if (v > kHorizon) return Water(u, v, kHorizon);
    if (v > hill) return Hills(u, v, hill);
    if (v > ridge) return Mountain(u, v, ridge);
    return Sky(u, v, kHorizon);
  }

 private:
  static Rgb Sky(double u, double v, double horizon) {
    // The power holds the blue of the zenith longer: halfway down to the horizon t is about 0.38,
    // not 0.5.
    const double t = std::pow(std::clamp(v / horizon, 0.0, 1.0), 1.4);
    Rgb c = Mix({28, 52, 128}, {248, 178, 110}, t);
    // The sun stands at u = 0.7, v = 0.33. Water centres its reflection on the same 0.7, so the
    // two have to change together.
    const double du = u - 0.7, dv = (v - 0.33) * 1.2;
    const double d = std::sqrt(du * du + dv * dv);
    // The glow falls off smoothly: at d = 0.1 it is exp(-0.5), about 0.61, which mixes in 49
    // percent of the warm colour.
    const double glow = std::exp(-d * d / 0.02);
    c = Mix(c, {255, 214, 150}, 0.8 * glow);
    // The disc is solid up to d = 0.039 and fades out over the last 0.006, which avoids a jagged
    // rim.
    if (d < 0.045) c = Mix(c, {255, 246, 214}, std::clamp((0.045 - d) / 0.006, 0.0, 1.0));
    // A product of two noises is high only where both are, which leaves open sky between the
    // clouds. v is scaled more than u, so they stretch sideways. Cover starts at 0.35 and reaches
    // its limit of 0.6 at 0.75.
    const double cloud = ValueNoise(u * 9, v * 30) * ValueNoise(u * 3 + 5, v * 12);
    return Mix(c, {250, 236, 230}, std::clamp((cloud - 0.35) * 1.5, 0.0, 0.6) * (1 - t * 0.5));
  }
  static Rgb Mountain(double u, double v, double ridge) {
    const double depth = std::clamp((v - ridge) / 0.2, 0.0, 1.0);
    Rgb c = Mix({120, 112, 150}, {62, 70, 104}, depth);
    const double rock = ValueNoise(u * 60, v * 40);
    c = Scale(c, 0.85 + 0.3 * rock);
    // Snow on the high peaks, thinning out down the slope.
    const double snow =
        std::clamp((0.385 - ridge) / 0.02, 0.0, 1.0) * std::clamp(1 - (v - ridge) / (0.01 + 0.03 * rock), 0.0, 1.0);
    // Snow needs a ridge above 0.385: a peak at 0.375 gets half strength, one at 0.365 or higher
    // the full amount. It ends 0.01 to 0.04 below the crest, depending on the rock noise, so its
    // lower edge is ragged.
    c = Mix(c, {236, 232, 240}, 0.9 * snow);
    return c;
  }
  static Rgb Hills(double u, double v, double hill) {
    const double depth = std::clamp((v - hill) / 0.1, 0.0, 1.0);
    const double lit = 0.75 + 0.25 * std::sin(9 * u + 25 * v);
    const double foliage = ValueNoise(u * 120, v * 90);
    Rgb c = Mix({96, 150, 60}, {34, 88, 38}, depth);
    // lit lies within 0.5 to 1 and the foliage factor within 0.8 to 1.2, so the colour is scaled
    // by 0.4 to 1.2.
    return Scale(c, lit * (0.8 + 0.4 * foliage));
  }
  static Rgb Water(double u, double v, double horizon) {
    const double depth = std::clamp((v - horizon) / (1 - horizon), 0.0, 1.0);
    Rgb c = Mix({70, 110, 150}, {20, 44, 92}, depth);
    // The inner sine shifts the phase along u, so the ripples bend and do not lie as straight
    // bars.
    const double ripple = 0.5 + 0.5 * std::sin(v * 900 + 6 * std::sin(u * 40));
    // The divisor grows from 0.004 at the horizon to 0.034 at the bottom edge, so the light path
    // widens toward the viewer.
    const double path = std::exp(-(u - 0.7) * (u - 0.7) / (0.004 + 0.03 * depth));
    return Mix(c, {255, 210, 150}, std::clamp(path * ripple * (1 - depth * 0.6), 0.0, 1.0));
  }

  std::vector<double> ridge_;
  std::vector<double> hill_;
};

void DrawLandscape(RgbImage& image, int x0, int y0, int x1, int y1) {
  const int w = x1 - x0, h = y1 - y0;
  // An empty area must stop here: w and h are divisors, and a negative w would become a huge
  // vector size. The chart can ask for one: at 64 x 64 its lettering pushes y to 132 while the
  // bottom is 63, so no landscape is drawn.
  if (w <= 0 || h <= 0) return;
  const Landscape land(w);
  for (int y = y0; y < y1; ++y) {
    // Sampling at pixel centres keeps v strictly between 0 and 1: with h = 100 it runs from 0.005
    // to 0.995.
    const double v = (y - y0 + 0.5) / h;
    for (int x = x0; x < x1; ++x) Put(image, x, y, land.At(x - x0, (x - x0 + 0.5) / w, v));
  }
}

// A 5 x 7 lettering of the chart's own, enough for its captions.
struct Glyph {
  char c;
  // DrawText reads five characters from each row without checking the length, so a new glyph needs
  // seven full rows.
  const char* rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
};

const Glyph* GlyphOf(char c) {
  for (const Glyph& g : kGlyphs)
    if (g.c == c) return &g;
  // A character without a glyph, such as a space or a lower-case letter, ends up here, and
  // DrawText leaves its place blank.
  return nullptr;
}

// Writes `text` with cells of `cell` pixels from (x, y); returns the end x.
int DrawText(RgbImage& image, int x, int y, int cell, const char* text, Rgb ink) {
  cell = std::max(cell, 1);
  for (const char* p = text; *p; ++p) {
    if (const Glyph* g = GlyphOf(*p)) {
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
          if (g->rows[row][col] == '#')
            FillRect(image, x + col * cell, y + row * cell, x + (col + 1) * cell, y + (row + 1) * cell, ink);
    }
    // Five columns and one of spacing: three letters with cell 2 starting at x = 10 end at 46.
    x += 6 * cell;
  }
  return x;
}

}  // namespace

RgbImage DrawTestChart(int width, int height) {
  RgbImage image;
  image.width = std::max(width, 64);
  image.height = std::max(height, 64);
  // The sheet starts out white, and the sections draw only their ink. The width is cast first so
  // that the product is formed in size_t, not int.
  image.rgb.assign(static_cast<std::size_t>(image.width) * 3 * static_cast<std::size_t>(image.height), 255);
  // The two helpers take different units: X a percentage of the width, Y a fraction of the height.
  // X(5) on a 2480 pixel wide chart is 124. Both cut off the fraction, so sizes that must not
  // vanish are given a minimum where they are used.
  const double u = image.width / 100.0;
  auto X = [&](double at) { return static_cast<int>(at * u); };
  auto Y = [&](double fraction) { return static_cast<int>(fraction * image.height); };
  const Rgb black{0, 0, 0};

  // Caption.
  const int cell = std::max(1, X(0.7));
  DrawText(image, X(5), Y(0.02), cell, "MFP TEST CHART", black);
  DrawText(image, X(5), Y(0.02) + 9 * cell, std::max(1, cell / 3), "COLOUR RAMPS - GREY WEDGE - LINES - LANDSCAPE",
           {70, 70, 70});

  // Colour ramps from white to the full colour, left to right.
  const Rgb ramps[] = {{0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
  // From here y is the running top edge: each section moves it past itself, so a change in one
  // section's height shifts all that follow.
  int y = Y(0.075);
  const int rampHeight = std::max(2, Y(0.022));
  for (const Rgb& full : ramps) {
    const int x0 = X(5), x1 = X(95);
    for (int x = x0; x < x1; ++x) {
      // Taken at the column's centre, so the ends fall half a step short of pure white and the
      // full colour.
      const Rgb c = Mix({255, 255, 255}, full, (x - x0 + 0.5) / std::max(1, x1 - x0));
      FillRect(image, x, y, x + 1, y + rampHeight, c);
    }
    y += rampHeight + std::max(1, Y(0.006));
  }

  // Grey wedge: eleven steps from white to black.
  y += Y(0.01);
  const int wedgeHeight = std::max(2, Y(0.05));
  for (int i = 0; i <= 10; ++i) {
    const double grey = 255.0 * (10 - i) / 10;
    // Eleven steps of 8.2 percent span 90.2, so the wedge ends at 95.2, as does the rule below it.
    // The step for i = 3 is 178.5, stored as 179.
    FillRect(image, X(5 + 8.2 * i), y, X(5 + 8.2 * i + 8.2), y + wedgeHeight, {grey, grey, grey});
  }
  // The rule gives even the white first step a visible lower edge.
  FillRect(image, X(5), y + wedgeHeight, X(95.2), y + wedgeHeight + 1, black);
  y += wedgeHeight + Y(0.02);

  // Lines one to six pixels wide, upright and across, and a fan of strokes.
  const int linesTop = y, linesBottom = y + Y(0.08);
  int x = X(5);
  for (int w = 1; w <= 6; ++w) {
    FillRect(image, x, linesTop, x + w, linesBottom, black);
    // Adding the line's own width keeps the white gaps equal while the lines grow.
    x += w + X(1.2);
  }
  for (int w = 1; w <= 6; ++w) {
    // Multiplying before dividing spreads the rounding: over a height of 100 the tops lie at 0,
    // 16, 33, 50, 66 and 83.
    const int top = linesTop + (w - 1) * (linesBottom - linesTop) / 6;
    FillRect(image, X(28), top, X(48), top + w, black);
  }
  const int cx = X(60), cy = (linesTop + linesBottom) / 2, radius = (linesBottom - linesTop) / 2;
  for (int k = 0; k < 24; ++k) {
    const double a = k * std::numbers::pi / 12;
    // The strokes are 15 degrees apart and start at a fifth of the radius, since nearer the centre
    // they would run together into a blot.
    for (int r = radius / 5; r < radius; ++r)
      Put(image, cx + static_cast<int>(r * std::cos(a)), cy + static_cast<int>(r * std::sin(a)), black);
  }
  // Text-like strokes: lettering in three sizes.
  const int small = std::max(1, X(0.09));
  int textY = linesTop;
  for (int scale = 1; scale <= 3; ++scale) {
    DrawText(image, X(70), textY, small * scale, "THE QUICK BROWN", black);
    DrawText(image, X(70), textY + 8 * small * scale, small * scale, "FOX 0123456789", {0, 0, 128});
    // Two lines of seven rows, one blank row between them and two after make 17.
    textY += 17 * small * scale;
  }
  // On a small chart the lettering keeps its one-pixel minimum and can reach below the lines, so
  // the lower of the two ends counts.
  y = std::max(linesBottom, textY) + Y(0.02);

  // A photo-like landscape fills the rest.
  DrawLandscape(image, X(5), y, X(95), image.height - Y(0.02));
  return image;
}

RgbImage DrawPhoto(int width, int height) {
  RgbImage image;
  // At least one pixel each way, so the landscape is never empty and covers the whole white fill.
  image.width = std::max(width, 1);
  image.height = std::max(height, 1);
  image.rgb.assign(static_cast<std::size_t>(image.width) * 3 * static_cast<std::size_t>(image.height), 255);
  DrawLandscape(image, 0, 0, image.width, image.height);
  return image;
}

}  // namespace mfp::road
