// The print command processor VemoDpp: what other subsystems use of it.
//
// The printer is driven by a stream of fixed 8-byte commands (ESC, opcode,
// five parameter bytes, additive checksum); the swath-data command is
// followed by the swath's data and the ramp-table download by the 8192-byte
// ramp table. Multi-byte parameters are big-endian. Distances are counted
// on the 1200-per-inch carriage grid, paper feeds in 1/1200 inch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mfp::vemodpp {

// ---- Printer commands ----

enum class PrinterOpcode : std::uint8_t {
  StartPage = 0x21,        // '!'
  Eject = 0x22,            // '"'
  PaperAdvance = 0x23,     // '#'
  EndJob = 0x2A,           // '*'
  HeadService = 0x30,      // '0'
  CarriageMove = 0x31,     // '1'
  CarriageHome = 0x33,     // '3'
  SwathCompressed = 0x40,  // '@'
  SwathRaw = 0x41,         // 'A'
  PrintMove = 0x42,        // 'B'
  SwathData = 0x43,        // 'C'
  RampTableLoad = 0x50,    // 'P'
  Margins = 0x63,          // 'c'
};

inline constexpr std::uint8_t kEscape = 0x1B;

struct [[gnu::packed]] PrinterCommand {
  std::uint8_t escape;
  std::uint8_t opcode;
  std::array<std::uint8_t, 5> params;  // bytes 2..6
  std::uint8_t checksum;               // sum of bytes 1..6, modulo 256
};
static_assert(sizeof(PrinterCommand) == 8);
static_assert(offsetof(PrinterCommand, opcode) == 1);
static_assert(offsetof(PrinterCommand, params) == 2);
static_assert(offsetof(PrinterCommand, checksum) == 7);

// The sum of bytes 1..6 of a command, modulo 256.
std::uint8_t FCChecksum(const PrinterCommand& command);

// A command with its checksum, from the five parameter bytes.
PrinterCommand MakePrinterCommand(PrinterOpcode opcode, std::uint8_t p2, std::uint8_t p3, std::uint8_t p4,
                                  std::uint8_t p5, std::uint8_t p6);
// The common shape: byte 2, a 16-bit value in bytes 3..4 and one in 5..6.
PrinterCommand MakeWordCommand(PrinterOpcode opcode, std::uint8_t p2, std::uint16_t w34, std::uint16_t w56);
// The shape of ESC 'C' and ESC 'P': a 24-bit length in bytes 2..4, a 16-bit
// value in bytes 5..6.
PrinterCommand MakeLengthCommand(PrinterOpcode opcode, std::uint32_t length24, std::uint16_t w56);

std::span<const std::uint8_t, 8> CommandBytes(const PrinterCommand& command);

// A command stream being composed in memory (maintenance patterns, pre-feeds,
// test fixtures). The command processor itself assembles into its fixed
// output buffer.
class PrinterCommandStream {
 public:
  void Append(const PrinterCommand& command);
  void AppendPayload(std::span<const std::uint8_t> bytes);
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  void clear() { bytes_.clear(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// ---- Ramp table ("ravorir.rmp") ----

// 8192 bytes of device data downloaded verbatim with ESC 'P'. The host reads
// only the ramp distances and the margin pairs; everything else is motor data
// of the device in 512-byte blocks of big-endian 16-bit values.
struct [[gnu::packed]] RampTable {
  std::array<std::array<std::uint8_t, 2>, 3> ramp;  // per speed: up, down, in units of 8 positions
  std::array<std::uint8_t, 2> unused;
  std::array<std::uint8_t, 4104> deviceData1;
  std::array<std::uint8_t, 4> marginA;  // two big-endian 16-bit values each
  std::array<std::uint8_t, 4> marginB;
  std::array<std::uint8_t, 4> marginC;
  std::array<std::uint8_t, 4068> deviceData2;

  static constexpr std::size_t kSize = 8192;
  std::span<const std::uint8_t, kSize> bytes() const;
  std::span<std::uint8_t, kSize> bytes();
  // First (index 0) or second (index 1) value of a margin pair.
  static std::uint16_t MarginWord(const std::array<std::uint8_t, 4>& pair, int index);
};
static_assert(sizeof(RampTable) == RampTable::kSize);
static_assert(offsetof(RampTable, unused) == 6);
static_assert(offsetof(RampTable, marginA) == 4112);
static_assert(offsetof(RampTable, marginB) == 4116);
static_assert(offsetof(RampTable, marginC) == 4120);
static_assert(offsetof(RampTable, deviceData2) == 4124);

// The two built-in tables used when the model folder holds no usable
// "ravorir.rmp": B for the media that need the slower paper-feed curve, A for
// all others. They differ only in bytes 6656..6909.
enum class RampDefault { A, B };
const RampTable& FCDefaultRampTable(RampDefault which);
// The built-in table a paper code gets: B for codes 7 to 17 and 23 to 28.
RampDefault FCDefaultRampFor(std::uint8_t paperCode);

// ---- Swath columns ----

// One compressed nozzle column: a big-endian mask word, then the kept bytes.
// Bit 31 set: zero elision, mask bit (columnBytes - 1 - i) set when byte i is
// 0, the non-zero bytes follow. Bit 30 set: repeat elision, the bit is set
// for i >= 1 when byte i equals byte i - 1, byte 0 and the bytes that differ
// from their predecessor follow.
struct SwathColumnCode {
  static constexpr std::uint32_t kZeroElision = 0x80000000u;
  static constexpr std::uint32_t kRepeatElision = 0x40000000u;
  static constexpr std::size_t kMaxColumnBytes = 26;

  std::uint32_t mask = 0;
  std::uint8_t keptCount = 0;
  std::array<std::uint8_t, kMaxColumnBytes> kept{};

  // Zero elision when it keeps strictly fewer bytes, else repeat elision.
  // `column` holds 1 to 26 bytes (24 or 26 on the wire).
  static SwathColumnCode Encode(std::span<const std::uint8_t> column);
  std::size_t size() const { return 4 + keptCount; }
  // Writes size() bytes.
  void WriteTo(std::uint8_t* out) const;
};

}  // namespace mfp::vemodpp
