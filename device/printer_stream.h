// The simulated printer's command-stream parser: takes the bytes the host
// sends, in pieces of any size, checks every command (checksum, fields, order)
// and the data that follows it, follows the carriage and the paper as the
// device would, and reports what it saw. A malformed stream stops the parser
// with an error that names the offset and the fault.
//
// Grammar, at a command boundary: ESC, opcode, five parameter bytes and a
// checksum (the sum of bytes 1..6 modulo 256). ESC 'P' is followed by the
// 8192-byte ramp table and ESC 'C' by its 24-bit length of swath data. A swath
// is ESC '@' or ESC 'A' (header), ESC 'B' (move and feed after the pass, made
// once the data is printed) and ESC 'C' with its data, with nothing between.
// A page runs from ESC '!' to ESC '"' (eject).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mfp::device {

inline constexpr std::size_t kRampTableSize = 8192;
inline constexpr int kHomePosition = 2048;
inline constexpr int kServicePosition = 3088;

struct ParsedCommand {
  std::uint64_t offset = 0;  // of the ESC byte in the stream
  std::array<std::uint8_t, 8> bytes{};
  std::uint32_t payloadLength = 0;  // bytes that followed it (ESC 'P', ESC 'C')
  int carriageAfter = 0;            // carriage position once the command is done

  char op() const { return static_cast<char>(bytes[1]); }
  // Big-endian 16-bit parameter at bytes `at`, `at` + 1.
  std::uint16_t Word(int at) const { return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]); }
  // Big-endian 24-bit parameter in bytes 2..4.
  std::uint32_t Length24() const {
    return static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 8 | bytes[4];
  }
};

// One print pass with everything its three commands said.
struct ParsedSwath {
  std::size_t headerCommand = 0;  // index in commands() of its ESC '@' or 'A'
  bool compressed = false;
  std::uint8_t flags = 0;
  bool forward = false;
  bool colourHead = false;
  unsigned densityClass = 0;
  unsigned columnBytes = 24;
  unsigned pitch = 1;      // carriage positions between two firings
  unsigned passSpeed = 0;  // carriage speed of the pass
  std::uint16_t columnCount = 0;
  std::uint16_t passSteps = 0;
  int carriageAtHeader = 0;
  int passDistance = 0;  // the carriage runs this far during the pass
  std::uint16_t firstFiring = 0;
  std::uint32_t dataLength = 0;
  std::uint8_t moveBits = 0;  // ESC 'B': speed and direction, steps, feed
  std::uint16_t moveSteps = 0;
  std::uint16_t feedAfter = 0;
  std::int64_t paperPosition = 0;  // paper fed since ESC '!' when the pass prints
  std::uint64_t dots = 0;          // set bits of the columns
  std::vector<std::uint8_t> columns;  // columnCount x columnBytes, in firing order

  // Carriage position of column j's firing.
  int FiringPosition(std::size_t j) const {
    int step = static_cast<int>(j * pitch);
    return forward ? firstFiring + step : firstFiring - step;
  }
};

// What grows on top of the parser (page canvases, transcripts) listens here.
class StreamListener {
 public:
  virtual ~StreamListener() = default;
  virtual void OnCommand(const ParsedCommand&) {}
  virtual void OnRampTable(std::span<const std::uint8_t, kRampTableSize>) {}
  virtual void OnSwath(const ParsedSwath&) {}
};

struct StreamError {
  std::uint64_t offset = 0;
  std::string message;  // "byte 1234: ..."
};

class PrinterStreamParser {
 public:
  struct Options {
    // Passes must start with their run-up behind them and end within their
    // travel; the carriage never leaves 0..65535.
    bool checkCarriage = true;
    // Keep each swath's decoded columns in swaths() (listeners always get them).
    bool keepColumns = false;
    // Keep every command and swath in commands() and swaths(); false: only
    // the newest command, so that a long job holds no record a page.
    bool keepRecords = true;
  };

  PrinterStreamParser();
  explicit PrinterStreamParser(Options options);

  void SetListener(StreamListener* listener) { listener_ = listener; }

  // Takes the next bytes of the stream. False once the stream is malformed;
  // the parser then takes nothing more.
  bool Feed(std::span<const std::uint8_t> bytes);
  // The end of the stream: false when it stops inside a command, its data or
  // a swath.
  bool Finish();

  bool failed() const { return error_.has_value(); }
  const std::optional<StreamError>& error() const { return error_; }
  std::string ErrorText() const { return error_ ? error_->message : std::string(); }

  const std::vector<ParsedCommand>& commands() const { return commands_; }
  const std::vector<ParsedSwath>& swaths() const { return swaths_; }
  std::uint64_t bytesTaken() const { return offset_; }
  // Between two commands: the next byte taken starts a command (not the
  // middle of one, nor data that follows one).
  bool atCommandBoundary() const { return pendingFill_ == 0 && !inPayload_; }

  // Device state.
  bool hasRampTable() const { return rampLoaded_; }
  const std::array<std::uint8_t, kRampTableSize>& rampTable() const { return ramp_; }
  int RampUp(unsigned speed) const { return 8 * ramp_[2 * speed]; }
  int RampDown(unsigned speed) const { return 8 * ramp_[2 * speed + 1]; }
  int Ramp(unsigned speed) const { return RampUp(speed) + RampDown(speed); }
  int carriage() const { return carriage_; }
  bool pageOpen() const { return pageOpen_; }
  std::int64_t paperPosition() const { return paper_; }
  unsigned pagesEjected() const { return pages_; }
  unsigned jobsEnded() const { return jobs_; }

 private:
  enum class Expect { Command, PrintMove, SwathData };

  bool Fail(std::uint64_t at, std::string message);
  bool TakeCommand();
  bool TakePayload();
  bool CheckZero(const ParsedCommand& c, int from, int to);
  bool MoveCarriage(const ParsedCommand& c, std::uint8_t bits, std::uint16_t steps);
  bool FinishSwath();

  Options options_;
  StreamListener* listener_ = nullptr;
  std::optional<StreamError> error_;
  std::uint64_t offset_ = 0;

  std::array<std::uint8_t, 8> pending_{};
  std::size_t pendingFill_ = 0;
  std::uint64_t pendingOffset_ = 0;
  std::vector<std::uint8_t> payload_;
  std::size_t payloadWanted_ = 0;
  bool inPayload_ = false;

  Expect expect_ = Expect::Command;
  ParsedSwath swath_;
  std::vector<ParsedCommand> commands_;
  std::vector<ParsedSwath> swaths_;
  std::size_t commandsTaken_ = 0;  // commands_'s size had every one been kept

  std::array<std::uint8_t, kRampTableSize> ramp_{};
  bool rampLoaded_ = false;
  int carriage_ = kHomePosition;
  bool pageOpen_ = false;
  std::int64_t paper_ = 0;
  unsigned pages_ = 0;
  unsigned jobs_ = 0;
};

// Decodes `columnCount` column codes of `columnBytes` bytes from compressed
// swath data into `columns`. Only the encoder's own form is accepted: exactly
// one elision bit, no mask bits beyond the column, kept bytes that could not
// have been elided, and every data byte used. False with a message otherwise.
bool DecodeSwathColumns(std::span<const std::uint8_t> data, std::size_t columnCount, unsigned columnBytes,
                        std::vector<std::uint8_t>& columns, std::string* error);

// "ESC '1' 0C 00 18 00 00 [3D]": for messages and transcripts.
std::string DescribeCommand(const ParsedCommand& command);

}  // namespace mfp::device
