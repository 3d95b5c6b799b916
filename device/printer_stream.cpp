/*
 * Parses a printer command stream fed in chunks of any size, checks it as it goes and stops for
 * good at the first break. Feed gathers bytes into 8-byte commands or the data that follows one;
 * TakeCommand checks a complete command against the page and swath state, and TakePayload takes
 * its data. A swath is three commands in fixed order, '@' or 'A', then 'B', then 'C' with the
 * data, and takes effect only in FinishSwath, which decodes the columns, moves the carriage and
 * feeds the paper. Carriage, paper position, page state and ramp table carry over between
 * commands, so a ramp table has to come before ESC '1' or a swath. Finish, called after the last
 * Feed, tells whether the stream stopped at a clean boundary.
 */
#include "device/printer_stream.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace mfp::device {

namespace {

constexpr std::uint8_t kEscape = 0x1B;

std::string PrinterStreamHex(unsigned value, int digits = 2) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// Unprintable codes are shown in hex. The cast to an unsigned byte keeps a negative char from
// being sign-extended: 0x9B must print as 0x9B, not 0xFFFFFF9B.
std::string Name(char op) {
  if (op >= 0x20 && op < 0x7F) return std::string("ESC '") + op + "'";
  return "ESC " + PrinterStreamHex(static_cast<std::uint8_t>(op));
}

// Set bits of the bytes, a word at a time in plain integer operations.
std::uint64_t CountBits(const std::vector<std::uint8_t>& bytes) {
  // Sums neighbouring bits into pairs, nibbles and then bytes; the multiplication adds the eight
  // byte counts into the top byte, where the largest sum, 64, fits. For 0xFF the steps give 0xAA,
  // 0x44 and 0x08, so 8.
  auto popcount = [](std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (x * 0x0101010101010101ull) >> 56;
  };
  std::uint64_t n = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    // memcpy allows a load from any alignment, and the byte order of the word does not change its
    // count.
    std::memcpy(&word, bytes.data() + i, 8);
    n += popcount(word);
  }
  for (; i < bytes.size(); ++i) n += popcount(bytes[i]);
  return n;
}

// Carriage speed of the speed bits of ESC '1' and ESC 'B'; -1 when invalid.
int SpeedOfBits(std::uint8_t bits) {
  switch (bits & 0x18) {
    case 0x08: return 0;
    case 0x10: return 1;
    case 0x00: return 2;
    default: return -1;
  }
}

}  // namespace

PrinterStreamParser::PrinterStreamParser() : PrinterStreamParser(Options{}) {}

PrinterStreamParser::PrinterStreamParser(Options options) : options_(options) {}

// Keeps the first error only and returns false, so that callers can return its result directly.
// State changed before the failure is not rolled back; the kept error makes Feed and Finish refuse
// from then on.
bool PrinterStreamParser::Fail(std::uint64_t at, std::string message) {
  if (!error_) error_ = StreamError{at, "byte " + std::to_string(at) + ": " + message};
  return false;
}

bool PrinterStreamParser::Feed(std::span<const std::uint8_t> bytes) {
  if (error_) return false;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (inPayload_) {
      // Takes no more than the data still lacks, so a chunk may end inside the data or run on into
      // the next command. If 100 bytes of an 8192-byte table are here, the other 8092 are awaited
      // from later calls.
      std::size_t take = std::min(bytes.size() - i, payloadWanted_ - payload_.size());
      payload_.insert(payload_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                      bytes.begin() + static_cast<std::ptrdiff_t>(i + take));
      i += take;
      offset_ += take;
      if (payload_.size() == payloadWanted_ && !TakePayload()) return false;
      continue;
    }
    // ESC is demanded only at the start of a command; the same value among the arguments or in the
    // data is an ordinary byte.
    if (pendingFill_ == 0) {
      pendingOffset_ = offset_;
      if (bytes[i] != kEscape)
        return Fail(offset_, PrinterStreamHex(bytes[i]) + " where a command should start (ESC, 0x1B)");
    }
    pending_[pendingFill_++] = bytes[i++];
    ++offset_;
    if (pendingFill_ == pending_.size()) {
      // Only the fill count is reset: pending_ keeps the command's bytes while its data comes in,
      // and Finish reads the command's name from there.
      pendingFill_ = 0;
      if (!TakeCommand()) return false;
    }
  }
  return true;
}

bool PrinterStreamParser::Finish() {
  if (error_) return false;
  if (pendingFill_ != 0)
    return Fail(offset_, "the stream ends inside a command (" + std::to_string(pendingFill_) + " of 8 bytes)");
  if (inPayload_)
    return Fail(offset_, "the stream ends inside the data of " + Name(static_cast<char>(pending_[1])) + " (" +
                             std::to_string(payload_.size()) + " of " + std::to_string(payloadWanted_) + " bytes)");
  // Catches a stream that stops between the whole commands of a swath. A page still open is not an
  // error here.
  if (expect_ != Expect::Command) return Fail(offset_, "the stream ends inside a swath");
  return true;
}

// Both ends of the range are included; the first nonzero byte is the one reported.
bool PrinterStreamParser::CheckZero(const ParsedCommand& c, int from, int to) {
  for (int b = from; b <= to; ++b)
    if (c.bytes[b] != 0)
      return Fail(c.offset, Name(c.op()) + ": byte " + std::to_string(b) + " is " + PrinterStreamHex(c.bytes[b]) + ", must be 0");
  return true;
}

// Moves by 8 units a step plus the ramp distance of the speed, upwards when bit 0x04 is set, else
// downwards. With a ramp distance of 300, 100 steps move 1100 units. The bits must already have
// passed SpeedOfBits, since a speed of -1 would be cast to a huge index.
bool PrinterStreamParser::MoveCarriage(const ParsedCommand& c, std::uint8_t bits, std::uint16_t steps) {
  if (!rampLoaded_) return Fail(c.offset, Name(c.op()) + " moves the carriage before any ramp table (ESC 'P')");
  int speed = SpeedOfBits(bits);
  int distance = 8 * steps + Ramp(static_cast<unsigned>(speed));
  int target = carriage_ + ((bits & 0x04) ? distance : -distance);
  // Without checkCarriage the position may leave 0..65535 and is still tracked.
  if (options_.checkCarriage && (target < 0 || target > 0xFFFF))
    return Fail(c.offset, Name(c.op()) + " moves the carriage from " + std::to_string(carriage_) + " to " +
                              std::to_string(target) + ", outside its travel");
  carriage_ = target;
  return true;
}

bool PrinterStreamParser::TakeCommand() {
  ParsedCommand c;
  c.offset = pendingOffset_;
  c.bytes = pending_;
  unsigned sum = 0;
  // The checksum is the low byte of the sum over the code and its five arguments; the ESC itself
  // is left out.
  for (int b = 1; b <= 6; ++b) sum += c.bytes[b];
  if ((sum & 0xFF) != c.bytes[7])
    return Fail(c.offset, "checksum of " + Name(c.op()) + " is " + PrinterStreamHex(c.bytes[7]) + ", the sum of bytes 1..6 is " +
                              PrinterStreamHex(sum & 0xFF));
  const char op = c.op();
  // Between a swath's commands nothing else may come, so swath_ is never disturbed while it is
  // half filled.
  if (expect_ == Expect::PrintMove && op != 'B')
    return Fail(c.offset, Name(op) + " inside a swath: ESC 'B' must follow the swath header");
  if (expect_ == Expect::SwathData && op != 'C')
    return Fail(c.offset, Name(op) + " inside a swath: ESC 'C' must follow ESC 'B'");
  // The argument is the page state the command requires: true for inside a page, false for between
  // pages.
  auto needPage = [&](bool open) {
    if (pageOpen_ == open) return true;
    return Fail(c.offset, Name(op) + (open ? " outside a page (before ESC '!')" : " inside a page (after ESC '!')"));
  };

  switch (op) {
    case '!':
      if (!CheckZero(c, 2, 6) || !needPage(false)) return false;
      pageOpen_ = true;
      // Paper positions count from the start of each page.
      paper_ = 0;
      break;
    case '"':
      if (c.bytes[2] != 0x00 && c.bytes[2] != 0x80)
        return Fail(c.offset, "ESC '\"': eject flag " + PrinterStreamHex(c.bytes[2]) + ", must be 0x00 or 0x80");
      if (!CheckZero(c, 5, 6) || !needPage(true)) return false;
      paper_ += c.Word(3);
      pageOpen_ = false;
      ++pages_;
      break;
    case '#':
      // The host's own feed before a page (0x40) counts towards no page.
      if (c.bytes[2] == 0x80) {
        if (!needPage(true)) return false;
        paper_ += c.Word(3);
      } else if (c.bytes[2] == 0x40) {
        if (!needPage(false)) return false;
      } else {
        return Fail(c.offset, "ESC '#': byte 2 is " + PrinterStreamHex(c.bytes[2]) + ", must be 0x80 (page) or 0x40 (pre-feed)");
      }
      if (!CheckZero(c, 5, 6)) return false;
      break;
    case '*':
      if (c.bytes[2] != 0x82) return Fail(c.offset, "ESC '*': byte 2 is " + PrinterStreamHex(c.bytes[2]) + ", must be 0x82");
      if (!CheckZero(c, 3, 6) || !needPage(false)) return false;
      ++jobs_;
      break;
    case '0':
      if (c.bytes[2] != 0x80) return Fail(c.offset, "ESC '0': byte 2 is " + PrinterStreamHex(c.bytes[2]) + ", must be 0x80");
      if (c.bytes[3] == 0) return Fail(c.offset, "ESC '0': service amount 0");
      if (c.bytes[4] != 1 && c.bytes[4] != 2)
        return Fail(c.offset, "ESC '0': service kind " + std::to_string(c.bytes[4]) + ", must be 1 or 2");
      if (!CheckZero(c, 5, 6)) return false;
      // The position is set outright, whatever it was before, and needs no ramp table.
      carriage_ = kServicePosition;
      break;
    case '1':
      if ((c.bytes[2] & ~0x1C) != 0 || SpeedOfBits(c.bytes[2]) < 0)
        return Fail(c.offset, "ESC '1': speed and direction byte " + PrinterStreamHex(c.bytes[2]) + " is not valid");
      if (!CheckZero(c, 5, 6) || !MoveCarriage(c, c.bytes[2], c.Word(3))) return false;
      break;
    case '3':
      if (!CheckZero(c, 2, 6)) return false;
      carriage_ = kHomePosition;
      break;
    case '@':
    case 'A': {
      if (!needPage(true)) return false;
      if (!rampLoaded_) return Fail(c.offset, Name(op) + " before any ramp table (ESC 'P')");
      if (c.Word(3) == 0) return Fail(c.offset, Name(op) + ": a swath of 0 columns");
      swath_ = ParsedSwath{};
      // The header's index among all commands taken, counted even when records are not kept;
      // commandsTaken_ goes up only after this switch.
      swath_.headerCommand = commandsTaken_;
      swath_.compressed = op == '@';
      // The flag byte packs the whole layout: 0x93, for example, is a forward pass of density
      // class 1, with 26-byte columns, the colour head, pitch 2 and pass speed 1.
      swath_.flags = c.bytes[2];
      swath_.forward = (c.bytes[2] & 0x01) != 0;
      swath_.densityClass = (c.bytes[2] >> 1) & 7;
      swath_.columnBytes = (c.bytes[2] & 0x10) ? 26 : 24;
      swath_.colourHead = (c.bytes[2] & 0x80) != 0;
      // Bits 0x20 and 0x60 both give pitch 4, but only 0x60 runs the pass at speed 0.
      const unsigned firing = c.bytes[2] & 0x60;
      swath_.pitch = firing == 0x40 ? 1 : firing == 0x00 ? 2 : 4;
      swath_.passSpeed = firing == 0x60 ? 0 : 1;
      swath_.columnCount = c.Word(3);
      swath_.passSteps = c.Word(5);
      // The pass starts here: its run-up, its travel and its end are all worked out from this
      // position in FinishSwath.
      swath_.carriageAtHeader = carriage_;
      swath_.passDistance = 8 * swath_.passSteps + Ramp(swath_.passSpeed);
      swath_.paperPosition = paper_;
      expect_ = Expect::PrintMove;
      break;
    }
    case 'B': {
      if (expect_ != Expect::PrintMove) return Fail(c.offset, "ESC 'B' without a swath header before it");
      if ((c.bytes[2] & ~0x1C) != 0 || SpeedOfBits(c.bytes[2]) < 0)
        return Fail(c.offset, "ESC 'B': speed and direction byte " + PrinterStreamHex(c.bytes[2]) + " is not valid");
      if (c.Word(3) == 0 && SpeedOfBits(c.bytes[2]) != 1)
        return Fail(c.offset, "ESC 'B' without a move carries speed bits " + PrinterStreamHex(c.bytes[2] & 0x18) + ", not 0x10");
      // The move and the feed are only noted now, because they happen after the pass, whose data
      // is still to come.
      swath_.moveBits = c.bytes[2];
      swath_.moveSteps = c.Word(3);
      swath_.feedAfter = c.Word(5);
      expect_ = Expect::SwathData;
      break;
    }
    case 'C': {
      if (expect_ != Expect::SwathData) return Fail(c.offset, "ESC 'C' without a swath header and ESC 'B' before it");
      const std::uint32_t length = c.Length24();
      // 100 columns of 24 bytes make 2400: raw data must have exactly that length, compressed data
      // at most 2399. This also bounds the memory reserved for the data below.
      const std::uint32_t raw = static_cast<std::uint32_t>(swath_.columnCount) * swath_.columnBytes;
      if (!swath_.compressed && length != raw)
        return Fail(c.offset, "ESC 'C': " + std::to_string(length) + " bytes of raw data for " +
                                  std::to_string(swath_.columnCount) + " columns of " +
                                  std::to_string(swath_.columnBytes) + " bytes (" + std::to_string(raw) + ")");
      if (swath_.compressed && length >= raw)
        return Fail(c.offset, "ESC 'C': compressed data of " + std::to_string(length) +
                                  " bytes is not shorter than the raw " + std::to_string(raw));
      swath_.dataLength = length;
      swath_.firstFiring = c.Word(5);
      c.payloadLength = length;
      break;
    }
    case 'P':
      // The three length bytes 00 20 00 are 0x2000, the 8192 bytes of the table.
      if (c.bytes[2] != 0x00 || c.bytes[3] != 0x20 || c.bytes[4] != 0x00)
        return Fail(c.offset, "ESC 'P': table length " + std::to_string(c.Length24()) + ", must be 8192");
      if (!CheckZero(c, 5, 6) || !needPage(false)) return false;
      c.payloadLength = kRampTableSize;
      break;
    case 'c':
      // Only byte 2 has to be 0; bytes 3 to 6 are accepted with any value.
      if (!CheckZero(c, 2, 2) || !needPage(false)) return false;
      break;
    default:
      return Fail(c.offset, "unknown command " + Name(op) + " (" + PrinterStreamHex(c.bytes[1]) + ")");
  }

  // For ESC 'C' this is still the position before the pass; FinishSwath replaces it once the
  // carriage has moved.
  c.carriageAfter = carriage_;
  // Without records the list holds just the current command, so commands_.back() is valid for
  // TakePayload and FinishSwath either way.
  if (!options_.keepRecords) commands_.clear();
  commands_.push_back(c);
  ++commandsTaken_;
  payload_.clear();
  if (c.payloadLength > 0) {
    payload_.reserve(c.payloadLength);
    payloadWanted_ = c.payloadLength;
    inPayload_ = true;
    return true;
  }
  // A command with data is reported by TakePayload instead, once its data is complete.
  if (listener_) listener_->OnCommand(commands_.back());
  // An ESC 'C' of length 0 gets this far only when compressed, and then fails in the decoder for
  // lack of the first mask word.
  return op == 'C' ? FinishSwath() : true;
}

// Runs once the data is complete. The listener hears of the command first, then of the ramp table
// or the swath made from it.
bool PrinterStreamParser::TakePayload() {
  inPayload_ = false;
  const ParsedCommand& c = commands_.back();
  if (listener_) listener_->OnCommand(c);
  if (c.op() == 'P') {
    std::copy(payload_.begin(), payload_.end(), ramp_.begin());
    rampLoaded_ = true;
    if (listener_) listener_->OnRampTable(std::span<const std::uint8_t, kRampTableSize>(ramp_));
    return true;
  }
  return FinishSwath();
}

bool PrinterStreamParser::FinishSwath() {
  const ParsedCommand& data = commands_.back();
  ParsedSwath& s = swath_;
  if (s.compressed) {
    std::string why;
    if (!DecodeSwathColumns(payload_, s.columnCount, s.columnBytes, s.columns, &why))
      return Fail(data.offset, "ESC 'C': " + why);
  } else {
    s.columns = payload_;
  }
  s.dots = CountBits(s.columns);

  // The first column must fire after the run-up and the last one within the pass distance, both
  // measured from the start in the direction of travel. From 1000 with a run-up of 200, a forward
  // pass may first fire at 1200, a reverse pass at 800.
  if (options_.checkCarriage) {
    const int c0 = s.carriageAtHeader;
    const int up = RampUp(s.passSpeed);
    const int last = s.FiringPosition(s.columnCount - 1u);
    const std::string pass = s.forward ? "forward pass" : "reverse pass";
    if (s.forward ? s.firstFiring < c0 + up : s.firstFiring > c0 - up)
      return Fail(data.offset, pass + " from " + std::to_string(c0) + " fires first at " +
                                   std::to_string(s.firstFiring) + ", inside its run-up of " + std::to_string(up));
    if (s.forward ? last > c0 + s.passDistance : last < c0 - s.passDistance)
      return Fail(data.offset, pass + " from " + std::to_string(c0) + " over " + std::to_string(s.passDistance) +
                                   " fires last at " + std::to_string(last) + ", beyond its travel");
  }
  // The pass ends at its full distance, not at the last column fired, and the move of ESC 'B'
  // starts from there.
  const int end = s.carriageAtHeader + (s.forward ? s.passDistance : -s.passDistance);
  if (options_.checkCarriage && (end < 0 || end > 0xFFFF))
    return Fail(data.offset, "the pass leaves the carriage at " + std::to_string(end) + ", outside its travel");
  carriage_ = end;
  if (s.moveSteps != 0 && !MoveCarriage(data, s.moveBits, s.moveSteps)) return false;
  paper_ += s.feedAfter;
  expect_ = Expect::Command;
  commands_.back().carriageAfter = carriage_;

  // The listener must be called before the swath is moved into the records, as it is handed the
  // columns too.
  if (listener_) listener_->OnSwath(s);
  if (options_.keepRecords) {
    swaths_.push_back(std::move(s));
    if (!options_.keepColumns) {
      swaths_.back().columns.clear();
      // clear alone would keep the capacity, and each kept swath would go on holding the memory of
      // its columns.
      swaths_.back().columns.shrink_to_fit();
    }
  }
  swath_ = ParsedSwath{};
  payload_.clear();
  return true;
}

// Each column is a big-endian 32-bit mask followed by the bytes it does not elide. Bit 31 says
// that elided bytes are 0, bit 30 that they repeat the byte before. With 24-byte columns,
// 0x80FFFFFF alone is an empty column, and 0x407FFFFF with one byte fills the column with that
// byte. On failure the output is left partly filled.
bool DecodeSwathColumns(std::span<const std::uint8_t> data, std::size_t columnCount, unsigned columnBytes,
                        std::vector<std::uint8_t>& columns, std::string* error) {
  auto fail = [&](std::size_t column, const std::string& why) {
    if (error) *error = "column " + std::to_string(column) + ": " + why;
    return false;
  };
  columns.assign(columnCount * columnBytes, 0);
  if (columnBytes == 0 || columnBytes > 29) return fail(0, "columns of " + std::to_string(columnBytes) + " bytes");
  // Mask bits between the column's own and the two mode bits: 0x3F000000 for 24-byte columns.
  const std::uint32_t beyond = ((1u << 30) - 1) & ~((1u << columnBytes) - 1);
  std::size_t at = 0;
  for (std::size_t j = 0; j < columnCount; ++j) {
    // at never passes the end of the data, so the subtraction cannot wrap.
    if (data.size() - at < 4) return fail(j, "the data ends inside its mask word");
    const std::uint32_t mask = static_cast<std::uint32_t>(data[at]) << 24 |
                               static_cast<std::uint32_t>(data[at + 1]) << 16 |
                               static_cast<std::uint32_t>(data[at + 2]) << 8 | data[at + 3];
    at += 4;
    const bool zero = (mask & 0x80000000u) != 0;
    const bool repeat = (mask & 0x40000000u) != 0;
    if (zero == repeat) return fail(j, "mask " + PrinterStreamHex(mask, 8) + " must set exactly one of bits 31 and 30");
    if (mask & beyond) return fail(j, "mask " + PrinterStreamHex(mask, 8) + " marks bytes beyond the column");
    if (repeat && (mask & (1u << (columnBytes - 1))))
      return fail(j, "mask " + PrinterStreamHex(mask, 8) + " repeats byte 0, which has no predecessor");
    std::uint8_t* column = columns.data() + j * columnBytes;
    for (unsigned i = 0; i < columnBytes; ++i) {
      // The highest of the column's mask bits stands for byte 0, the lowest for the last byte.
      const bool elided = (mask >> (columnBytes - 1 - i)) & 1u;
      // The buffer was filled with zeros beforehand, so an elided zero needs no write.
      if (zero && elided) continue;
      if (repeat && elided) {
        column[i] = column[i - 1];
        continue;
      }
      if (at == data.size()) return fail(j, "the data ends inside the column");
      column[i] = data[at++];
      // A byte the mode could have elided must not be kept, so within a mode each column has just
      // one valid encoding.
      if (zero && column[i] == 0) return fail(j, "byte " + std::to_string(i) + " is 0 but kept");
      if (repeat && i > 0 && column[i] == column[i - 1])
        return fail(j, "byte " + std::to_string(i) + " repeats its predecessor but is kept");
    }
  }
  if (at != data.size())
    return fail(columnCount, std::to_string(data.size() - at) + " bytes left after the last column");
  return true;
}

// Gives the name, the five arguments and the checksum in brackets, such as ESC '!' 00 00 00 00 00
// [21].
std::string DescribeCommand(const ParsedCommand& command) {
  std::string text = Name(command.op());
  char hex[8];
  for (int b = 2; b <= 6; ++b) {
    std::snprintf(hex, sizeof hex, " %02X", command.bytes[b]);
    text += hex;
  }
  std::snprintf(hex, sizeof hex, " [%02X]", command.bytes[7]);
  return text + hex;
}

}  // namespace mfp::device
