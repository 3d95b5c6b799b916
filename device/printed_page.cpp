#include "device/printed_page.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <thread>

namespace mfp::device {

namespace {

constexpr std::uint64_t kColourPerClass = 115200;  // colour and photo head
constexpr std::uint64_t kBlackPerClass = 124800;
constexpr std::uint64_t kColourServiceDots = 960000;  // per colour
constexpr std::uint64_t kBlackServiceDots = 18000000;
constexpr int kPrintOrigin = 5216;

struct Rgb {
  int r, g, b;
};

Rgb ColourOf(Ink ink) {
  switch (ink) {
    case Ink::Cyan: return {0, 255, 255};
    case Ink::Magenta: return {255, 0, 255};
    case Ink::Yellow: return {255, 255, 0};
    case Ink::Black: return {0, 0, 0};
    case Ink::LightCyan: return {140, 230, 255};
    case Ink::LightMagenta: return {255, 150, 230};
  }
  return {0, 0, 0};
}

// Sheet length (300-dpi rows) of a paper code, as the paper path knows it.
std::int64_t SheetRows(std::uint8_t paper) {
  switch (paper) {
    case 0: return 3300;
    case 1: return 4200;
    case 2: return 3035;
    case 3: return 3150;
    case 4: return 2480;
    case 6: case 20: case 21: case 254: return 3510;
    case 7: case 8: case 22: return 1748;
    case 10: return 2662;
    case 11: return 2850;
    case 12: return 2598;
    case 13: return 2703;
    case 15: return 1914;
    case 16: return 2952;
    case 17: return 2250;
    case 18: return 1500;
    case 19: return 1800;
    case 23: return 1314;
    case 24: return 1950;
    case 25: return 2776;
    case 26: return 3154;
    case 27: return 2835;
    case 28: return 2705;
    default: return 5100;
  }
}

// Paper whose length the device measures itself: a fixed eject run, no flag.
bool FixedEject(std::uint8_t paper) { return paper == 20 || paper == 21 || paper == 254; }

}  // namespace

const char* InkName(Ink ink) {
  switch (ink) {
    case Ink::Cyan: return "C";
    case Ink::Magenta: return "M";
    case Ink::Yellow: return "Y";
    case Ink::Black: return "K";
    case Ink::LightCyan: return "lc";
    case Ink::LightMagenta: return "lm";
  }
  return "?";
}

std::vector<Ink> InksOf(int planes) {
  switch (planes) {
    case 1: return {Ink::Black};
    case 3: return {Ink::Cyan, Ink::Magenta, Ink::Yellow};
    case 6: return {Ink::Cyan, Ink::Magenta, Ink::Yellow, Ink::LightCyan, Ink::LightMagenta, Ink::Black};
    default: return {Ink::Cyan, Ink::Magenta, Ink::Yellow, Ink::Black};
  }
}

// ---- DotPlane ----

bool DotPlane::Fire(std::int64_t x, std::int64_t y) {
  if (x < 0 || x >= kMaxX || y < 0 || y >= kMaxY) return false;
  Reserve(x + 1, y, y + 1);
  FireInside(x, y);
  return true;
}

void DotPlane::Reserve(std::int64_t xEnd, std::int64_t yFirst, std::int64_t yEnd) {
  if (static_cast<std::size_t>(yEnd) > rows_.size()) {
    // Rows for twice as far down at least: a page grows a swath at a time.
    rows_.reserve(std::max(static_cast<std::size_t>(yEnd), 2 * rows_.size()));
    rows_.resize(static_cast<std::size_t>(yEnd));
  }
  // A row is made as wide as the widest so far, so that rows rarely grow.
  const auto words = static_cast<std::size_t>((std::max(xEnd, width_) + 63) / 64);
  for (std::int64_t y = yFirst; y < yEnd; ++y) {
    auto& row = rows_[static_cast<std::size_t>(y)];
    if (row.size() < words) row.resize(words, 0);
  }
}

bool DotPlane::Fired(std::int64_t x, std::int64_t y) const {
  if (x < 0 || y < 0 || y >= height()) return false;
  const auto& row = rows_[static_cast<std::size_t>(y)];
  const auto word = static_cast<std::size_t>(x / 64);
  return word < row.size() && (row[word] >> (x % 64)) & 1u;
}

bool DotPlane::SameDots(const DotPlane& other) const {
  if (dots_ != other.dots_ || height_ != other.height_ || width_ != other.width_) return false;
  for (std::size_t y = 0; y < static_cast<std::size_t>(height_); ++y) {
    const auto& a = rows_[y];
    const auto& b = other.rows_[y];
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t w = 0; w < n; ++w)
      if ((w < a.size() ? a[w] : 0) != (w < b.size() ? b[w] : 0)) return false;
  }
  return true;
}

std::int64_t DotPlane::FirstRow() const {
  for (std::size_t y = 0; y < static_cast<std::size_t>(height_); ++y)
    for (std::uint64_t w : rows_[y])
      if (w) return static_cast<std::int64_t>(y);
  return -1;
}

void DotPlane::CountRow(std::int64_t y, int cell, std::vector<unsigned>& counts) const {
  if (y < 0 || y >= height()) return;
  const auto& row = rows_[static_cast<std::size_t>(y)];
  const auto c = static_cast<std::size_t>(cell);
  if (std::has_single_bit(c) && c <= 8) {
    // Cells of 1, 2, 4 or 8 dots: each byte's cells from a table of bit
    // counts (no processor bit count instruction is assumed).
    static constexpr auto kBits = [] {
      std::array<std::uint8_t, 256> bits{};
      for (unsigned v = 0; v < 256; ++v) bits[v] = static_cast<std::uint8_t>(std::popcount(v));
      return bits;
    }();
    const std::size_t perByte = 8 / c;
    const unsigned mask = (1u << c) - 1;
    for (std::size_t word = 0; word < row.size(); ++word) {
      std::uint64_t bits = row[word];
      for (std::size_t at = word * 64 / c; bits; bits >>= 8, at += perByte) {
        const auto byte = static_cast<unsigned>(bits & 0xFF);
        if (byte == 0) continue;
        for (std::size_t k = 0; k < perByte && at + k < counts.size(); ++k)
          counts[at + k] += kBits[(byte >> (k * c)) & mask];
      }
    }
    return;
  }
  for (std::size_t word = 0; word < row.size(); ++word) {
    for (std::uint64_t bits = row[word]; bits; bits &= bits - 1) {
      const auto x = static_cast<std::size_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
      const std::size_t at = x / c;
      if (at < counts.size()) ++counts[at];
    }
  }
}

std::uint64_t PrintedPage::firedAgain() const {
  std::uint64_t n = 0;
  for (const auto& p : planes) n += p.firedAgain();
  return n;
}

// ---- SimulatedPrinter ----

SimulatedPrinter::SimulatedPrinter(PrinterSetup setup) : setup_(setup), parser_(setup.parser) {
  parser_.SetListener(this);
}

bool SimulatedPrinter::Feed(std::span<const std::uint8_t> bytes) { return parser_.Feed(bytes); }

bool SimulatedPrinter::Finish() {
  const bool ok = parser_.Finish();
  if (ok && pageOpen_) Problem("the stream ends inside a page (no ESC '\"')");
  CheckPendingDensity();
  return ok;
}

void SimulatedPrinter::Problem(std::string text) {
  const std::string where = pages_.empty() ? "" : "page " + std::to_string(pages_.size()) + ": ";
  problems_.push_back(where + text);
}

std::vector<std::string> SimulatedPrinter::Problems() const {
  std::vector<std::string> all = problems_;
  if (parser_.failed()) all.push_back("stream: " + parser_.ErrorText());
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    const PrintedPage& page = pages_[i];
    if (page.firedAgain())
      all.push_back("page " + std::to_string(i + 1) + ": " + std::to_string(page.firedAgain()) +
                    " dots fired more than once");
    if (page.offPage)
      all.push_back("page " + std::to_string(i + 1) + ": " + std::to_string(page.offPage) + " dots off the paper");
  }
  return all;
}

std::string SimulatedPrinter::Report() const {
  std::string text;
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    const PrintedPage& page = pages_[i];
    text += "page " + std::to_string(i + 1) + ": " + std::to_string(page.swaths) + " swaths,";
    for (std::size_t k = 0; k < page.planes.size(); ++k)
      text += std::string(" ") + InkName(page.inks[k]) + " " + std::to_string(page.planes[k].dots());
    text += " dots; paper fed " + std::to_string(page.paperFed) + ", eject " + std::to_string(page.ejectFeed) + "\n";
  }
  const auto problems = Problems();
  if (problems.empty()) {
    text += "every dot fired once; carriage, feed, eject, density and service bookkeeping agree\n";
  } else {
    text += std::to_string(problems.size()) + " problem(s):\n";
    for (std::size_t i = 0; i < problems.size() && i < 20; ++i) text += "  " + problems[i] + "\n";
  }
  return text;
}

std::vector<SimulatedPrinter::Group> SimulatedPrinter::GroupsOf(const ParsedSwath& swath) const {
  int cs = 0;
  int rs = 0;
  if (setup_.planes == 4 || setup_.planes == 6) {
    if (setup_.alignB < 8) cs = 8 - setup_.alignB;
    if (setup_.alignB > 8) rs = setup_.alignB - 8;
  }
  if (swath.colourHead) {
    if (setup_.planes == 1 || swath.columnBytes != 24) return {};
    return {{0, 184 + cs, 64, 0}, {1, 92 + cs, 64, 64}, {2, cs, 64, 128}};
  }
  switch (setup_.planes) {
    case 1: return {{0, 0, static_cast<int>(swath.columnBytes * 8), 0}};
    case 4:
      if (swath.columnBytes != 24) return {};
      return {{3, 34 + rs, 192, 0}};
    case 6:
      if (swath.columnBytes != 24) return {};
      return {{3, 184 + rs, 64, 0}, {4, 92 + rs, 64, 64}, {5, rs, 64, 128}};
    default: return {};
  }
}

void SimulatedPrinter::OnCommand(const ParsedCommand& c) {
  switch (c.op()) {
    case 'P':
      if (pagesInJob_ > 0) Problem("ESC 'P' after the job's first page: only the first page loads the ramp table");
      rampInJob_ = true;
      break;
    case '!': {
      if (pagesInJob_ == 0 && !rampInJob_) Problem("the job's first page has no ramp table before it");
      ++pagesInJob_;
      PrintedPage page;
      page.inks = InksOf(setup_.planes);
      page.planes.resize(page.inks.size());
      pages_.push_back(std::move(page));
      pageOpen_ = true;
      paper_ = 0;
      pending_.reset();
      groupStart_ = c.carriageAfter;
      break;
    }
    case '#':
      if (c.bytes[2] == 0x80) paper_ += c.Word(3);
      break;
    case '0':
      if (!pageOpen_) {
        sinceService_.fill(0);
        serviceDue_ = false;
        break;
      }
      if (c.bytes[3] != 8 && c.bytes[3] != 12) Problem("head service amount " + std::to_string(c.bytes[3] * 32));
      serviceInGroup_ = true;
      break;
    case '"': {
      if (!pageOpen_) break;
      CheckPendingDensity();
      PrintedPage& page = pages_.back();
      page.paperFed = paper_;
      page.ejectFeed = c.Word(3);
      page.ejected = true;
      if (setup_.paperCode) {
        const std::uint8_t paper = *setup_.paperCode;
        std::int64_t expected = 16800;
        bool flag = false;
        if (!FixedEject(paper)) {
          expected = std::max<std::int64_t>(SheetRows(paper) * 4 + 12000 - paper_, 0) & 0xFFFF;
          flag = true;
        }
        if (c.Word(3) != expected)
          Problem("eject feed " + std::to_string(c.Word(3)) + " after " + std::to_string(paper_) + " of feed, expected " +
                  std::to_string(expected));
        if ((c.bytes[2] == 0x80) != flag) Problem(flag ? "eject without its eject flag" : "eject flag on fixed-length paper");
      }
      pageOpen_ = false;
      break;
    }
    case '*':
      rampInJob_ = false;
      pagesInJob_ = 0;
      break;
    default: break;
  }
}

void SimulatedPrinter::OnSwath(const ParsedSwath& s) {
  PrintedPage& page = pages_.back();
  ++page.swaths;
  const std::vector<Group> groups = GroupsOf(s);
  if (groups.empty()) {
    Problem(std::string(s.colourHead ? "colour" : "black or photo") + " head swath of " +
            std::to_string(s.columnBytes) + "-byte columns does not fit a " + std::to_string(setup_.planes) +
            "-plane job");
    paper_ += s.feedAfter;
    groupStart_ = parser_.carriage();
    return;
  }

  // Per nozzle: its plane (index into groups) and its distance above Y.
  const unsigned nozzles = s.columnBytes * 8;
  std::vector<int> groupOf(nozzles, -1);
  std::vector<std::int64_t> above(nozzles, 0);
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (int i = 0; i < groups[g].nozzles && groups[g].firstNozzle + i < static_cast<int>(nozzles); ++i) {
      const auto z = static_cast<std::size_t>(groups[g].firstNozzle + i);
      groupOf[z] = static_cast<int>(g);
      above[z] = 2 * (groups[g].offset + groups[g].nozzles - 1 - i);
    }

  int k;
  if (s.colourHead)
    k = s.forward ? 4156 + setup_.alignA - setup_.alignD : 4105 + setup_.alignA;
  else
    k = s.forward ? 6276 : 6225 + setup_.alignC;
  if (s.forward && (s.flags & 0x60) == 0x60) k += 8;

  SwathDots dots;
  dots.colour = s.colourHead;
  dots.columnBytes = s.columnBytes;
  dots.columnCount = s.columnCount;
  dots.paper = s.paperPosition;
  dots.feedAfter = s.feedAfter;
  dots.densityClass = s.densityClass;
  dots.forward = s.forward;
  dots.firstFiring = s.firstFiring;
  dots.firingBits = s.flags & 0x60;
  dots.columns = s.columns;
  dots.perPlane.assign(groups.size(), 0);
  for (const auto& g : groups) dots.planes.push_back(g.plane);

  // The swath's extent on the page: when all of it is on the paper, each
  // plane reserves its rows once and the dots need no checks.
  bool inside = s.columnCount > 0;
  if (inside) {
    const std::int64_t a = s.FiringPosition(0) - k, b = s.FiringPosition(s.columnCount - 1u) - k;
    const std::int64_t xLow = std::min(a, b), xHigh = std::max(a, b);
    for (const auto& g : groups) {
      const std::int64_t yLow = s.paperPosition - 2 * (g.offset + g.nozzles - 1);
      const std::int64_t yHigh = s.paperPosition - 2 * g.offset;
      inside = inside && xLow >= 0 && xHigh < DotPlane::kMaxX && yLow >= 0 && yHigh < DotPlane::kMaxY;
    }
    for (const auto& g : groups) {
      if (!inside) break;
      page.planes[static_cast<std::size_t>(g.plane)].Reserve(xHigh + 1, s.paperPosition - 2 * (g.offset + g.nozzles - 1),
                                                              s.paperPosition - 2 * g.offset + 1);
    }
  }
  std::vector<DotPlane*> planeOf(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) planeOf[g] = &page.planes[static_cast<std::size_t>(groups[g].plane)];
  for (std::size_t j = 0; j < s.columnCount; ++j) {
    const std::int64_t x = s.FiringPosition(j) - k;
    const std::uint8_t* column = s.columns.data() + j * s.columnBytes;
    for (unsigned b = 0; b < s.columnBytes; ++b) {
      for (unsigned bits = column[b]; bits; bits &= bits - 1) {
        const unsigned z = b * 8 + 7 - static_cast<unsigned>(std::countr_zero(bits));
        const int g = groupOf[z];
        if (g < 0) continue;
        ++dots.perPlane[static_cast<std::size_t>(g)];
        const std::int64_t y = s.paperPosition - above[z];
        if (inside) {
          planeOf[static_cast<std::size_t>(g)]->FireInside(x, y);
        } else if (!planeOf[static_cast<std::size_t>(g)]->Fire(x, y)) {
          ++page.offPage;
        }
      }
    }
  }

  CheckService(dots);
  CheckDensity(std::move(dots));
  paper_ += s.feedAfter;
  groupStart_ = parser_.carriage();
}

namespace {

std::uint64_t PerClass(bool colour, int planes) { return colour || planes == 6 ? kColourPerClass : kBlackPerClass; }

unsigned ClassOf(std::uint64_t dots, std::uint64_t perClass) {
  return static_cast<unsigned>(std::min<std::uint64_t>(dots / perClass, 7));
}

}  // namespace

namespace {

// The halves of a split swath: one pass over the same columns at the same
// paper position, each column's dots divided between the two along a
// checkerboard (0x55 in one half, 0xAA in the other, alternating by column).
bool IsSplitPair(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, unsigned columnBytes) {
  if (a.size() != b.size() || columnBytes == 0) return false;
  for (int parity = 0; parity < 2; ++parity) {
    bool fits = true;
    for (std::size_t i = 0; i < a.size() && fits; ++i) {
      const std::uint8_t mask = (i / columnBytes + static_cast<std::size_t>(parity)) % 2 ? 0xAA : 0x55;
      fits = (a[i] & ~mask) == 0 && (b[i] & mask) == 0;
    }
    if (fits) return true;
  }
  return false;
}

}  // namespace

void SimulatedPrinter::CheckPendingDensity() {
  if (!pending_) return;
  const SwathDots& d = *pending_;
  std::uint64_t total = 0;
  for (auto n : d.perPlane) total += n;
  if (d.densityClass != ClassOf(total, PerClass(d.colour, setup_.planes)))
    Problem("swath of " + std::to_string(d.columnCount) + " columns and " + std::to_string(total) +
            " dots has density class " + std::to_string(d.densityClass));
  pending_.reset();
}

void SimulatedPrinter::CheckDensity(SwathDots d) {
  if (pending_) {
    const SwathDots& a = *pending_;
    if (a.colour == d.colour && a.columnBytes == d.columnBytes && a.columnCount == d.columnCount &&
        a.paper == d.paper && a.feedAfter == 0 && a.forward == d.forward && a.firstFiring == d.firstFiring &&
        a.firingBits == d.firingBits && IsSplitPair(a.columns, d.columns, d.columnBytes)) {
      // The first half carries half of each colour's dots of the whole.
      const std::uint64_t perClass = PerClass(d.colour, setup_.planes);
      std::uint64_t first = 0;
      std::uint64_t second = 0;
      for (std::size_t i = 0; i < a.perPlane.size() && i < d.perPlane.size(); ++i) {
        const std::uint64_t total = a.perPlane[i] + d.perPlane[i];
        first += total / 2;
        second += total - total / 2;
      }
      if (a.densityClass != ClassOf(first, perClass) || d.densityClass != ClassOf(second, perClass))
        Problem("split swath of " + std::to_string(d.columnCount) + " columns and " + std::to_string(first + second) +
                " dots has density classes " + std::to_string(a.densityClass) + " and " +
                std::to_string(d.densityClass));
      pending_.reset();
      return;
    }
    CheckPendingDensity();
  }
  pending_ = std::move(d);
}

void SimulatedPrinter::CheckService(const SwathDots& d) {
  // Counters: C, M, Y of the colour head; the black head; lc, lm, K of the
  // photo head.
  std::size_t first = 0;
  std::uint64_t threshold = kColourServiceDots;
  if (!d.colour) {
    first = setup_.planes == 6 ? 4 : 3;
    if (setup_.planes != 6) threshold = kBlackServiceDots;
  }
  bool over = false;
  for (std::size_t i = 0; i < d.perPlane.size() && first + i < sinceService_.size(); ++i) {
    sinceService_[first + i] += d.perPlane[i];
    over = over || sinceService_[first + i] > threshold;
  }
  const bool due = serviceDue_ || over;
  if (serviceInGroup_) {
    if (!due) Problem("head service mid-page while no head is over its dot threshold");
    sinceService_.fill(0);
    serviceDue_ = false;
    serviceInGroup_ = false;
    return;
  }
  if (due && groupStart_ <= kPrintOrigin)
    Problem("head service due but not sent with the carriage at " + std::to_string(groupStart_));
  serviceDue_ = due;
}

bool SimulatedPrinter::WritePng(std::size_t index, const std::filesystem::path& file, int dpi, int jobDpi,
                                std::string* error) const {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (index >= pages_.size()) return fail("no page " + std::to_string(index + 1));
  if (dpi <= 0 || 1200 % dpi != 0) return fail("a PNG resolution must divide 1200");
  if (jobDpi <= 0 || 1200 % jobDpi != 0) return fail("a job resolution must divide 1200");
  const PrintedPage& page = pages_[index];
  const int cell = 1200 / dpi;
  std::int64_t width = 1;
  std::int64_t height = 1;
  for (const auto& p : page.planes) {
    width = std::max(width, p.width());
    height = std::max(height, p.height());
  }
  if (setup_.paperCode) height = std::max(height, SheetRows(*setup_.paperCode) * 4);
  const int w = static_cast<int>((width + cell - 1) / cell);
  const int h = static_cast<int>((height + cell - 1) / cell);
  // Dot positions a cell holds at the job's pitch: rows are 1/600 in apart
  // below 1200 dpi.
  const int pitchX = 1200 / jobDpi;
  const int pitchY = jobDpi >= 1200 ? 1 : 2;
  const int capacity = std::max(1, (cell / std::max(pitchX, 1)) * (cell / pitchY));
  // What a cell with n dots of a plane's ink does to each channel: up to
  // cell * cell dots can land in a cell (more than its capacity where an
  // ink's passes overlap; it saturates).
  const int maxCount = cell * cell;
  std::vector<std::array<double, 3>> factors(page.planes.size() * static_cast<std::size_t>(maxCount + 1));
  for (std::size_t k = 0; k < page.planes.size(); ++k) {
    const Rgb ink = ColourOf(page.inks[k]);
    for (int n = 0; n <= maxCount; ++n) {
      const double f = std::min(1.0, n / static_cast<double>(capacity));
      factors[k * static_cast<std::size_t>(maxCount + 1) + static_cast<std::size_t>(n)] = {
          1 - f * (1 - ink.r / 255.0), 1 - f * (1 - ink.g / 255.0), 1 - f * (1 - ink.b / 255.0)};
    }
  }
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, 255);
  // The image's rows in bands, one band per thread.
  auto shadeRows = [&](int first, int last) {
    std::vector<unsigned> counts(static_cast<std::size_t>(w));
    std::vector<double> shade(static_cast<std::size_t>(w) * 3);
    for (int y = first; y < last; ++y) {
      std::fill(shade.begin(), shade.end(), 1.0);
      for (std::size_t k = 0; k < page.planes.size(); ++k) {
        std::fill(counts.begin(), counts.end(), 0u);
        for (int dy = 0; dy < cell; ++dy) page.planes[k].CountRow(std::int64_t{y} * cell + dy, cell, counts);
        const auto* table = &factors[k * static_cast<std::size_t>(maxCount + 1)];
        for (int x = 0; x < w; ++x) {
          const unsigned n = counts[static_cast<std::size_t>(x)];
          if (n == 0) continue;
          const auto& m = table[std::min<unsigned>(n, static_cast<unsigned>(maxCount))];
          double* px = &shade[static_cast<std::size_t>(x) * 3];
          px[0] *= m[0];
          px[1] *= m[1];
          px[2] *= m[2];
        }
      }
      std::uint8_t* out = &rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 3];
      for (int x = 0; x < w * 3; ++x) out[x] = static_cast<std::uint8_t>(shade[static_cast<std::size_t>(x)] * 255 + 0.5);
    }
  };
  const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  const int band = std::max(16, (h + threads - 1) / threads);
  {
    std::vector<std::jthread> workers;
    for (int y = band; y < h; y += band) workers.emplace_back(shadeRows, y, std::min(h, y + band));
    shadeRows(0, std::min(h, band));
  }
  return WriteRgbPng(file, w, h, rgb, error);
}

}  // namespace mfp::device
