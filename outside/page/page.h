// A small description of printed pages, written by hand or as a script,
// that the stand-ins of the outside printer drivers turn into their drivers'
// calls: text, lines, rectangles, filled shapes, 1-bit and 24-bit images,
// in page coordinates (dots, x to the right, y down, right and bottom
// edges exclusive), which the drivers take as their device coordinates:
// from the printable area's top left corner (DriverSettings::PrintableArea).
// It knows nothing else of any driver.
//
// Script, one command a line (a line whose first word starts with '#' is a
// comment; colours are RRGGBB in hex, with or without a leading '#'):
//   document "NAME"                      the document's name
//   page                                 starts a page (the first starts by itself)
//   text X Y "TEXT" [size H] [colour C] [background C]
//                                        H: the character cell height in dots
//                                        (default 40); a background makes it opaque
//   line X1 Y1 X2 Y2 [X Y ...] [colour C]
//   rect L T R B [outline C] [fill C]    at least one of the two
//   polygon X1 Y1 X2 Y2 X3 Y3 [X Y ...] fill C
//   ellipse L T R B fill C
//   mono L T R B checker N [pixels W H]  a 1-bit image of W x H pixels (default
//                                        the box's size) drawn into the box: black
//                                        and clear squares of N pixels
//   image L T R B gradient [pixels W H]  a 24-bit image: red across, green down
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mfp::outside::page {

struct Colour {
  std::uint8_t red = 0, green = 0, blue = 0;
  // As a COLORREF: 0x00BBGGRR.
  std::uint32_t Ref() const { return red | (green << 8) | (static_cast<std::uint32_t>(blue) << 16); }
  friend bool operator==(const Colour&, const Colour&) = default;
};
inline constexpr Colour kBlack{0, 0, 0};
inline constexpr Colour kWhite{255, 255, 255};

struct Point {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Box {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  // The part both boxes cover (empty when they do not meet).
  Box Intersect(const Box& other) const;
  friend bool operator==(const Box&, const Box&) = default;
};

struct Text {
  Point at;  // top left of the first character cell
  std::int32_t height = 40;  // cell height in dots
  std::string text;  // UTF-8; each driver draws its characters in its own font
  Colour colour = kBlack;
  std::optional<Colour> background;  // opaque text
};

struct Line {
  std::vector<Point> points;  // an open polyline
  Colour colour = kBlack;
};

struct Rectangle {
  Box box;
  std::optional<Colour> outline;
  std::optional<Colour> fill;
};

struct Polygon {
  std::vector<Point> points;  // closed; filled by the even-odd rule
  Colour fill = kBlack;
};

struct Ellipse {
  Box box;
  Colour fill = kBlack;
};

// 1-bit image: set pixels are black ink.
struct MonoImage {
  Box box;  // where it is drawn, scaled to fit
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> ink;  // width x height, top row first: 1 ink, 0 none
  bool Ink(std::int32_t x, std::int32_t y) const { return ink[static_cast<std::size_t>(y) * width + x] != 0; }
};

// 24-bit image.
struct ColourImage {
  Box box;
  std::int32_t width = 0, height = 0;
  std::vector<Colour> pixels;  // width x height, top row first
  const Colour& At(std::int32_t x, std::int32_t y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

using Shape = std::variant<Text, Line, Rectangle, Polygon, Ellipse, MonoImage, ColourImage>;

struct Page {
  std::vector<Shape> shapes;
};

struct Document {
  std::string name = "Document";  // UTF-8
  std::vector<Page> pages;
};

// Images of the script's patterns.
MonoImage Checkerboard(const Box& box, std::int32_t width, std::int32_t height, std::int32_t cell);
ColourImage Gradient(const Box& box, std::int32_t width, std::int32_t height);

// The largest image side a script may ask for.
inline constexpr std::int32_t kMaxImageSide = 8192;

// Texts are UTF-8. The character at text[*at], with *at moved past it; a
// byte that starts no valid sequence (a stray continuation byte, a cut,
// overlong or surrogate sequence, one beyond U+10FFFF) gives nullopt and
// *at moves past that one byte.
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t* at);
// Appends a character (at most U+10FFFF, no surrogate) as UTF-8.
void AppendUtf8(std::string* out, char32_t c);
// A text (a document's name, say) as UTF-16 for a driver's wide calls:
// each byte that is not UTF-8 taken as the Latin-1 character of its value.
std::u16string Utf16Of(std::string_view text);

// Reads a script (above). False with "line N: what is wrong" in *error.
bool ParseScript(std::string_view script, Document* out, std::string* error);

}  // namespace mfp::outside::page
