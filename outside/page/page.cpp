// Pages, their patterns and the script reader.
#include "outside/page/page.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace mfp::outside::page {

// Takes the larger of the left and top edges and the smaller of the right and bottom ones.
Box Box::Intersect(const Box& o) const {
  Box r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
  // Boxes apart or only touching give crossed or equal edges: lefts 0 and 20 with rights 10 and 30
  // make left 20, right 10. Returning the zero box makes every such result compare equal to Box{}.
  if (r.empty()) return {};
  return r;
}

// The cell must be at least 1, since it is a divisor; ReadShape takes it through Number with that
// lower bound. The box is only stored, so the pattern depends on the pixel size alone.
MonoImage Checkerboard(const Box& box, std::int32_t width, std::int32_t height, std::int32_t cell) {
  MonoImage m;
  m.box = box;
  m.width = width;
  m.height = height;
  m.ink.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::int32_t y = 0; y < height; ++y) {
    // A pixel has ink when its cell column plus cell row is even. With cell 8, pixel (8, 0) is in
    // column 1, row 0 and stays clear, while (8, 8) gives 1 + 1 and is inked.
    for (std::int32_t x = 0; x < width; ++x) m.ink[static_cast<std::size_t>(y) * width + x] = ((x / cell + y / cell) & 1) == 0;
  }
  return m;
}

// Red runs from 0 in the first column to 255 in the last, green likewise down the rows, and blue
// stays 128. Dividing by the side less one makes the last pixel reach 255 exactly; a side of 1 has
// no such divisor and gets 0.
ColourImage Gradient(const Box& box, std::int32_t width, std::int32_t height) {
  ColourImage c;
  c.box = box;
  c.width = width;
  c.height = height;
  c.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      c.pixels[static_cast<std::size_t>(y) * width + x] = {
          static_cast<std::uint8_t>(width > 1 ? 255 * x / (width - 1) : 0),
          static_cast<std::uint8_t>(height > 1 ? 255 * y / (height - 1) : 0), 128};
    }
  }
  return c;
}

// The caller must have *at below text.size(), because the lead byte is read without a check.
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t* at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Moving on by one byte before anything is checked lets every early return leave *at just past
  // the bad byte, so a caller's loop always makes progress.
  const std::size_t start = (*at)++;
  const unsigned lead = byte(start);
  if (lead < 0x80) return lead;
  std::size_t extra;
  char32_t c;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, c = lead & 0x07;
  } else {
    return std::nullopt;  // a continuation byte, or a lead of an overlong or too large sequence
  }
  // The sequence needs 1 + extra bytes. A three-byte lead with only two bytes left gives 2 <= 2
  // and is refused before the loop could read past the end.
  if (text.size() - start <= extra) return std::nullopt;
  for (std::size_t k = 1; k <= extra; ++k) {
    if ((byte(start + k) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six low bits. E2 82 AC starts as 2, becomes 0x82 and ends as
    // 0x20AC.
    c = (c << 6) | (byte(start + k) & 0x3F);
  }
  // The smallest character that needs each number of extra bytes; anything below it is overlong.
  // E0 80 80 passes the lead and continuation checks but decodes to 0, under 0x800, so it is
  // refused here.
  constexpr char32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
  if (c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return std::nullopt;
  *at = start + 1 + extra;
  return c;
}

// The inverse of NextUtf8, but without its checks: the caller must keep to the allowed range.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u16string Utf16Of(std::string_view text) {
  std::u16string out;
  // Enough for any input: one to three bytes become one unit, and four bytes become two.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    // NextUtf8 has already moved the position, so the fallback needs the saved start to find the
    // byte it refused.
    char32_t c = NextUtf8(text, &at).value_or(static_cast<unsigned char>(text[start]));
    if (c >= 0x10000) {
      // Beyond 0xFFFF a character becomes a surrogate pair. U+1F600 less 0x10000 is 0xF600: its
      // top bits 0x3D give 0xD83D, its low ten bits 0x200 give 0xDE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      c = 0xDC00 + (c & 0x3FF);
    }
    out += static_cast<char16_t>(c);
  }
  return out;
}

namespace {

constexpr std::int32_t kMinCoordinate = -32768, kMaxCoordinate = 32767;

// The words of one script line: bare words and quoted strings.
bool Split(std::string_view line, std::vector<std::string>* words, std::string* problem) {
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    // A '#' begins a comment only before the first word, so a colour such as #FFFFFF later in the
    // line remains a word.
    if (i == line.size() || (line[i] == '#' && words->empty())) break;
    std::string word;
    if (line[i] == '"') {
      for (++i;; ++i) {
        // A quoted text must close on its own line, as Split sees one line at a time.
        if (i == line.size()) {
          *problem = "a quoted text is not closed";
          return false;
        }
        if (line[i] == '"') break;
        // A backslash makes the next character literal, which is how a quote or a backslash gets
        // into a text; \n gives a plain n.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        word += line[i];
      }
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word += line[i++];
    }
    // Quotes are gone by now, so later steps can't tell "40" from 40. An empty quoted text still
    // counts as a word.
    words->push_back(std::move(word));
  }
  return true;
}

// A cursor over the words of one line. Its reading methods return false after storing a message
// through Fail, so calls can be chained with && and the first failure is the one reported.
class Reader {
 public:
  Reader(const std::vector<std::string>& words, std::string* problem) : words_(words), problem_(problem) {}

  bool more() const { return next_ < words_.size(); }
  // Peek and Take don't check for the end; call more() first.
  const std::string& Peek() const { return words_[next_]; }
  std::string Take() { return words_[next_++]; }

  bool Number(std::int32_t* v, const char* what, std::int32_t low = kMinCoordinate,
              std::int32_t high = kMaxCoordinate) {
    if (!more()) return Fail(std::string("missing ") + what);
    const std::string w = Take();
    long long value = 0;
    // from_chars stops at the first character it can't use, so the end must be compared too: 12x
    // would otherwise pass as 12. A value too large for long long sets ec and is also reported as
    // not a number.
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value);
    if (ec != std::errc() || end != w.data() + w.size()) return Fail(std::string(what) + " '" + w + "' is not a number");
    if (value < low || value > high) {
      return Fail(std::string(what) + " " + w + " is outside " + std::to_string(low) + ".." + std::to_string(high));
    }
    *v = static_cast<std::int32_t>(value);
    return true;
  }

  bool PointValue(Point* p) { return Number(&p->x, "x") && Number(&p->y, "y"); }

  bool BoxValue(Box* b) {
    if (!(Number(&b->left, "left") && Number(&b->top, "top") && Number(&b->right, "right") &&
          Number(&b->bottom, "bottom"))) {
      return false;
    }
    // Edges must be in order, not merely different: left 10 with right 5 is refused, so later code
    // can count on a positive width and height.
    if (b->empty()) return Fail("the box has no area");
    return true;
  }

  bool ColourValue(Colour* c) {
    if (!more()) return Fail("missing colour");
    std::string w = Take();
    if (!w.empty() && w[0] == '#') w.erase(0, 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value, 16);
    // The length is checked after the optional '#' is removed, so short forms such as F00 are
    // refused.
    if (w.size() != 6 || ec != std::errc() || end != w.data() + w.size()) {
      return Fail("colour '" + w + "' is not RRGGBB");
    }
    *c = {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return true;
  }

  // Points until the next word that is not a number.
  bool Points(std::vector<Point>* points, std::size_t least) {
    // Only the look of the x word ends the list; once it passes, a y must follow. In "1 2 3 x" the
    // 3 starts a second point and the x is reported as a bad y.
    while (more() && IsNumber(Peek())) {
      Point p;
      if (!PointValue(&p)) return false;
      points->push_back(p);
    }
    if (points->size() < least) return Fail("needs at least " + std::to_string(least) + " points");
    return true;
  }

  // Optional "pixels W H" after an image's box.
  bool Pixels(const Box& box, std::int32_t* w, std::int32_t* h) {
    *w = box.width();
    *h = box.height();
    if (more() && Peek() == "pixels") {
      Take();
      if (!Number(w, "width", 1, kMaxImageSide) || !Number(h, "height", 1, kMaxImageSide)) return false;
    }
    // Matters for the default size, since a box may be up to 65535 dots wide. Checking here comes
    // before ReadShape allocates the pixels.
    if (*w > kMaxImageSide || *h > kMaxImageSide) {
      return Fail("images have at most " + std::to_string(kMaxImageSide) + " pixels a side; give pixels W H");
    }
    return true;
  }

  bool Fail(const std::string& what) {
    *problem_ = what;
    return false;
  }

  // Refuses leftover words, for commands whose last part is fixed.
  bool End() { return more() ? Fail("unexpected '" + Peek() + "'") : true; }

 private:
  // Looks only at the start of the word, so 4x counts as a number here and then gets a proper
  // error from Number instead of quietly ending the points.
  static bool IsNumber(const std::string& w) {
    return !w.empty() && (std::isdigit(static_cast<unsigned char>(w[0])) || (w[0] == '-' && w.size() > 1));
  }

  // Held by reference: the words and the problem string must outlive the reader.
  const std::vector<std::string>& words_;
  std::string* problem_;
  std::size_t next_ = 0;
};

// Turns the words after the command into one shape. On failure *out may already hold a shape, as
// some branches call End after assigning it, so use it only when the result is true.
bool ReadShape(const std::string& command, Reader& r, Shape* out) {
  if (command == "text") {
    Text t;
    if (!r.PointValue(&t.at)) return false;
    if (!r.more()) return r.Fail("missing text");
    t.text = r.Take();
    // Options come in any order and a repeated one overrides the earlier. The loop consumes every
    // word, so no End call is needed.
    while (r.more()) {
      const std::string option = r.Take();
      if (option == "size") {
        if (!r.Number(&t.height, "size", 1, 2000)) return false;
      } else if (option == "colour" || option == "color") {
        if (!r.ColourValue(&t.colour)) return false;
      } else if (option == "background") {
        Colour c;
        if (!r.ColourValue(&c)) return false;
        t.background = c;
      } else {
        return r.Fail("unknown text option '" + option + "'");
      }
    }
    *out = std::move(t);
    return true;
  }
  if (command == "line") {
    Line l;
    if (!r.Points(&l.points, 2)) return false;
    if (r.more()) {
      if (r.Take() != "colour") return r.Fail("a line takes only 'colour'");
      if (!r.ColourValue(&l.colour)) return false;
    }
    *out = std::move(l);
    return r.End();
  }
  if (command == "rect") {
    Rectangle rect;
    if (!r.BoxValue(&rect.box)) return false;
    while (r.more()) {
      const std::string option = r.Take();
      Colour c;
      if (option != "outline" && option != "fill") return r.Fail("unknown rect option '" + option + "'");
      if (!r.ColourValue(&c)) return false;
      (option == "outline" ? rect.outline : rect.fill) = c;
    }
    // Both are optional fields, so a rect with neither would draw nothing.
    if (!rect.outline && !rect.fill) return r.Fail("a rect needs an outline or a fill");
    *out = rect;
    return true;
  }
  if (command == "polygon") {
    Polygon p;
    if (!r.Points(&p.points, 3)) return false;
    if (!r.more() || r.Take() != "fill") return r.Fail("a polygon needs 'fill C'");
    if (!r.ColourValue(&p.fill)) return false;
    *out = std::move(p);
    return r.End();
  }
  if (command == "ellipse") {
    Ellipse e;
    if (!r.BoxValue(&e.box)) return false;
    if (!r.more() || r.Take() != "fill") return r.Fail("an ellipse needs 'fill C'");
    if (!r.ColourValue(&e.fill)) return false;
    *out = e;
    return r.End();
  }
  if (command == "mono" || command == "image") {
    Box box;
    if (!r.BoxValue(&box)) return false;
    if (!r.more()) return r.Fail("missing pattern");
    const std::string pattern = r.Take();
    std::int32_t cell = 0;
    if (command == "mono") {
      if (pattern != "checker") return r.Fail("a mono image has the pattern 'checker N'");
      if (!r.Number(&cell, "cell", 1, kMaxImageSide)) return false;
    } else if (pattern != "gradient") {
      return r.Fail("an image has the pattern 'gradient'");
    }
    std::int32_t w = 0, h = 0;
    if (!r.Pixels(box, &w, &h)) return false;
    if (command == "mono") {
      *out = Checkerboard(box, w, h, cell);
    } else {
      *out = Gradient(box, w, h);
    }
    return r.End();
  }
  return r.Fail("unknown command '" + command + "'");
}

}  // namespace

// Splits the script into lines, each line into words, and reads them into a local document that is
// moved to *out only at the end; a failed script leaves *out untouched.
bool ParseScript(std::string_view script, Document* out, std::string* error) {
  Document doc;
  bool pageOpen = false;
  unsigned number = 0;
  while (!script.empty()) {
    const std::size_t end = script.find('\n');
    const std::string_view line = script.substr(0, end);
    // The last line may lack its newline; the empty view then ends the loop.
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
    // Counted before blank and comment lines are skipped, so the number matches the line in the
    // script.
    ++number;
    std::vector<std::string> words;
    std::string problem;
    auto fail = [&] {
      *error = "line " + std::to_string(number) + ": " + problem;
      return false;
    };
    if (!Split(line, &words, &problem)) return fail();
    if (words.empty()) continue;
    Reader r(words, &problem);
    const std::string command = r.Take();
    if (command == "document") {
      if (!r.more()) {
        problem = "missing name";
        return fail();
      }
      doc.name = r.Take();
      if (!r.End()) return fail();
    } else if (command == "page") {
      if (!r.End()) return fail();
      doc.pages.emplace_back();
      pageOpen = true;
    } else {
      Shape shape;
      if (!ReadShape(command, r, &shape)) return fail();
      // A shape before any page command opens the first page. A leading page command sets the flag
      // itself, so no extra empty page appears.
      if (!pageOpen) doc.pages.emplace_back(), pageOpen = true;
      doc.pages.back().shapes.push_back(std::move(shape));
    }
  }
  *out = std::move(doc);
  return true;
}

}  // namespace mfp::outside::page
