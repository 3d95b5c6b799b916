/*
 * Builds the printer's eight-byte commands and appends them to a byte stream; the word and length
 * forms split their values high byte first and go through MakePrinterCommand, which adds the
 * checksum last.
 */
#include <numeric>

#include "printcmd/vemodpp.h"

namespace mfp::vemodpp {

// Sums the opcode and parameters modulo 256, leaving out the escape byte: opcode 0x10 with
// parameters 0xFF, 1, 0, 0, 0 gives 0x110, stored as 0x10.
std::uint8_t FCChecksum(const PrinterCommand& command) {
  unsigned sum = command.opcode;
  for (std::uint8_t p : command.params) sum += p;
  return static_cast<std::uint8_t>(sum & 0xFF);
}

PrinterCommand MakePrinterCommand(PrinterOpcode opcode, std::uint8_t p2, std::uint8_t p3, std::uint8_t p4,
                                  std::uint8_t p5, std::uint8_t p6) {
  PrinterCommand command{kEscape, static_cast<std::uint8_t>(opcode), {p2, p3, p4, p5, p6}, 0};
  command.checksum = FCChecksum(command);
  return command;
}

PrinterCommand MakeWordCommand(PrinterOpcode opcode, std::uint8_t p2, std::uint16_t w34, std::uint16_t w56) {
  return MakePrinterCommand(opcode, p2, static_cast<std::uint8_t>(w34 >> 8), static_cast<std::uint8_t>(w34),
                            static_cast<std::uint8_t>(w56 >> 8), static_cast<std::uint8_t>(w56));
}

// Only the low 24 bits of the length are sent: 0x012345 becomes 01 23 45, and higher bits are
// dropped silently.
PrinterCommand MakeLengthCommand(PrinterOpcode opcode, std::uint32_t length24, std::uint16_t w56) {
  return MakePrinterCommand(opcode, static_cast<std::uint8_t>(length24 >> 16), static_cast<std::uint8_t>(length24 >> 8),
                            static_cast<std::uint8_t>(length24), static_cast<std::uint8_t>(w56 >> 8),
                            static_cast<std::uint8_t>(w56));
}

// The span points into the command itself, so it must not outlive it.
std::span<const std::uint8_t, 8> CommandBytes(const PrinterCommand& command) {
  return std::span<const std::uint8_t, 8>(reinterpret_cast<const std::uint8_t*>(&command), 8);
}

void PrinterCommandStream::Append(const PrinterCommand& command) {
  auto bytes = CommandBytes(command);
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void PrinterCommandStream::AppendPayload(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

}  // namespace mfp::vemodpp
