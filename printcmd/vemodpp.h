// The print command processor VemoDpp: what other subsystems use of it.
//
// The print monitor loads "VemoDpp.DLL" from the model folder, binds the
// exports at the end of this header by name and passes every call the job
// context it owns (`FCJobContext`). The command processor hangs its page
// state off that context; the monitor reads the page state's multipliers
// and dot totals.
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
#include <type_traits>
#include <vector>

#include "platform/kernel/wintypes.h"
#include "platform/spooler/winspool.h"

namespace mfp::vemodpp {

// The revision the module carries in its image.
inline constexpr char kRevision[] = "LS_OS 1.25, 06-01-00";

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

// ---- Job context and page state ----

struct FCPageEngine;  // the command processor's own part of a page state

// One per job: made zero-filled by FCStartDoc and freed by FCEndDoc. The
// print monitor reads verticalMultiplier, horizontalMultiplier, printMode
// and dotTotals; in its dump modes it makes a zero-initialised page state of
// its own (engine null) and sets only the multipliers and the print mode,
// and frees it itself.
struct FCPageState {
  std::uint16_t nozzleHeight;  // nozzles of one colour group: 64, 192 or 208
  std::uint16_t rowBytes;      // one plane of one row at the print resolution
  std::int32_t leftOffset;     // first column: leftMargin + 22 x horizontalMultiplier
  std::uint16_t allocatedWidth;
  std::uint16_t rowWords;
  std::uint32_t initialAdvance;  // paper advance before the first swath, in grid rows
  std::uint32_t rowsPerBlock;    // rows per band buffer block
  std::uint16_t colourNozzles;
  std::uint16_t blackNozzles;
  std::uint16_t horizontalMultiplier;  // 1, 2, 4 or 8: 300-dpi columns to print columns
  std::uint16_t verticalMultiplier;    // 1, or 2 on the 1200-per-inch row grid
  std::uint32_t swathBufferSize;
  std::array<std::uint32_t, 6> bandRows;  // rows each plane's band buffer holds
  std::array<std::uint16_t, 6> planeSets;
  std::array<std::uint32_t, 6> dotTotals;  // dots printed per plane in the job
  std::array<std::uint8_t, 256> popCount;
  std::array<std::uint8_t, 6> planeEnabled;
  std::uint8_t allocatedVariant;
  std::uint8_t allocatedPlanes;
  std::uint8_t allocatedMode;
  std::uint8_t pageResolution;  // resolutionCode of the page: 0, 2 or 4
  std::uint8_t printMode;       // 1 to 5
  std::uint8_t shingleMode;     // 0 to 3 here
  std::uint8_t planes;
  std::uint8_t planeVariant;
  std::uint8_t firstSwathOfPage;
  std::uint8_t specialMedia;
  std::uint8_t activePlanes;
  FCPageEngine* engine;  // null in a page state that the print monitor made
};
static_assert(std::is_standard_layout_v<FCPageState> && std::is_trivially_copyable_v<FCPageState>);
static_assert(offsetof(FCPageState, leftOffset) == 4);
static_assert(offsetof(FCPageState, rowsPerBlock) == 16);
static_assert(offsetof(FCPageState, horizontalMultiplier) == 24);
static_assert(offsetof(FCPageState, verticalMultiplier) == 26);
static_assert(offsetof(FCPageState, swathBufferSize) == 28);
static_assert(offsetof(FCPageState, bandRows) == 32);
static_assert(offsetof(FCPageState, planeSets) == 56);
static_assert(offsetof(FCPageState, dotTotals) == 68);
static_assert(offsetof(FCPageState, popCount) == 92);
static_assert(offsetof(FCPageState, planeEnabled) == 348);
static_assert(offsetof(FCPageState, printMode) == 358);
static_assert(offsetof(FCPageState, activePlanes) == 364);

// The print monitor's 72-byte job context, passed to every export. Byte
// offsets are fixed; the page-state pointer is native and takes bytes 0..7
// (bytes 4..7 are an unused zero word in the 32-bit layout), handles are
// 32-bit ids. Every field lies on its natural alignment, so the record needs
// no packing (the two reserved words at 46 and 50, which would not, are
// kept as bytes).
struct FCJobContext {
  union {
    FCPageState* pageState;  // written by FCStartDoc, cleared by FCEndDoc
    std::uint64_t pageStateSlot;
  };
  std::uint32_t idleValue;  // above 28800 the first page gets the long head service
  std::int16_t leftMargin;
  std::uint16_t rowWidth;  // pixels of the 300-dpi grid, a multiple of 16
  std::int16_t topMargin;
  std::array<std::uint16_t, 4> reserved18;
  std::uint8_t alignD;  // colour bidirectional alignment, 0..30
  std::uint8_t alignC;  // black bidirectional alignment, 0..30
  std::uint8_t planeVariant;
  std::uint8_t planeCount;   // 1, 3, 4 or 6
  std::uint8_t compression;  // non-zero: swath data may go out compressed
  std::uint8_t passHint;     // 2 enables two-pass printing at 600 dpi for qualities 0 and 5
  std::uint8_t alignA;       // horizontal alignment, 0..30
  std::uint8_t reserved33;   // set by the print monitor, not read here
  std::uint8_t paperIndex;
  std::uint8_t sheetFeeder;
  std::uint8_t quality;         // 0 to 5
  std::uint8_t resolutionCode;  // 0: 300 dpi, 2: 600 dpi, 4: 1200 dpi
  std::uint8_t reserved38;      // set by the print monitor, not read here
  std::uint8_t shinglePercent;  // 0, 25, 33 or 50 choose the shingle mode directly
  std::uint8_t alignB;          // vertical alignment, 0..15
  std::array<std::uint8_t, 3> reserved41;
  std::uint8_t keepMono;    // 1 keeps a one-plane job on special media one-plane
  std::uint8_t skipJobEnd;  // 1 leaves out ESC '*' at the end of the job
  std::array<std::uint8_t, 4> reserved46;
  std::array<std::uint8_t, 4> reserved50;
  std::uint16_t ioMode;  // 8, 16 or 256
  HANDLE writeHandle;
  HANDLE readHandle;
  HANDLE debugHandle;  // 0 or -1: none
  std::uint32_t reserved68;
};
static_assert(sizeof(FCJobContext) == 72);
static_assert(offsetof(FCJobContext, idleValue) == 8);
static_assert(offsetof(FCJobContext, leftMargin) == 12);
static_assert(offsetof(FCJobContext, rowWidth) == 14);
static_assert(offsetof(FCJobContext, topMargin) == 16);
static_assert(offsetof(FCJobContext, reserved18) == 18);
static_assert(offsetof(FCJobContext, alignD) == 26);
static_assert(offsetof(FCJobContext, alignC) == 27);
static_assert(offsetof(FCJobContext, planeVariant) == 28);
static_assert(offsetof(FCJobContext, planeCount) == 29);
static_assert(offsetof(FCJobContext, compression) == 30);
static_assert(offsetof(FCJobContext, passHint) == 31);
static_assert(offsetof(FCJobContext, alignA) == 32);
static_assert(offsetof(FCJobContext, reserved33) == 33);
static_assert(offsetof(FCJobContext, paperIndex) == 34);
static_assert(offsetof(FCJobContext, sheetFeeder) == 35);
static_assert(offsetof(FCJobContext, quality) == 36);
static_assert(offsetof(FCJobContext, resolutionCode) == 37);
static_assert(offsetof(FCJobContext, reserved38) == 38);
static_assert(offsetof(FCJobContext, shinglePercent) == 39);
static_assert(offsetof(FCJobContext, alignB) == 40);
static_assert(offsetof(FCJobContext, reserved41) == 41);
static_assert(offsetof(FCJobContext, keepMono) == 44);
static_assert(offsetof(FCJobContext, skipJobEnd) == 45);
static_assert(offsetof(FCJobContext, reserved46) == 46);
static_assert(offsetof(FCJobContext, reserved50) == 50);
static_assert(offsetof(FCJobContext, ioMode) == 54);
static_assert(offsetof(FCJobContext, writeHandle) == 56);
static_assert(offsetof(FCJobContext, readHandle) == 60);
static_assert(offsetof(FCJobContext, debugHandle) == 64);
static_assert(offsetof(FCJobContext, reserved68) == 68);

// FCOutputStrip's results.
inline constexpr WORD kStripStored = 0;
inline constexpr WORD kStripFailed = 1;  // failed or cancelled

}  // namespace mfp::vemodpp

// ---- Exports of VemoDpp.DLL, bound by name ----
//
// The monitor calls FCStartDoc once per job, then per page FCStartPage,
// FCOutputStrip for each row from top to bottom, FCEndPage, and at the end
// FCEndDoc. FCOutputStrip takes the row's bit planes one after another,
// rowBytes apart (the page state's rowBytes: rowWidth / 8 at 300 dpi,
// rowWidth / 4 at 600 dpi, rowWidth / 2 at 1200 dpi), most significant bit
// leftmost, and the byte range [first, end) that may hold dots; the row
// number is the 600-per-inch row (300 and 600 dpi: the row, 1200 dpi:
// 2 x row + pass). A one-plane job on special media without keepMono is
// printed with four planes, so its caller passes four planes.
using FCStartDocFn = BYTE(WINAPI*)(mfp::vemodpp::FCJobContext* context);
using FCStartPageFn = BYTE(WINAPI*)(mfp::vemodpp::FCJobContext* context);
using FCOutputStripFn = WORD(WINAPI*)(mfp::vemodpp::FCJobContext* context, const BYTE* rows, INT row, INT first,
                                      INT end);
using FCEndPageFn = WORD(WINAPI*)(mfp::vemodpp::FCJobContext* context);
using FCEndDocFn = void(WINAPI*)(mfp::vemodpp::FCJobContext* context);
// 1 with the print mode and its horizontal dpi; 0 with both zeroed when the
// context has no page state.
using FCGetResolutionFn = BOOL(WINAPI*)(mfp::vemodpp::FCJobContext* context, BYTE* printMode, WORD* dpi);
using SetResolutionAndShingleFn = void(WINAPI*)(mfp::vemodpp::FCJobContext* context, WORD dpi, WORD mode);
// Keeps the port handle and the port monitor's function table for I/O mode
// 256; always 1.
using SetPortMonitorFunctionFn = BOOL(WINAPI*)(HANDLE port, const MONITOR* monitorTable);

MFP_EXPORT BYTE WINAPI FCStartDoc(mfp::vemodpp::FCJobContext* context);
MFP_EXPORT BYTE WINAPI FCStartPage(mfp::vemodpp::FCJobContext* context);
MFP_EXPORT WORD WINAPI FCOutputStrip(mfp::vemodpp::FCJobContext* context, const BYTE* rows, INT row, INT first,
                                     INT end);
MFP_EXPORT WORD WINAPI FCEndPage(mfp::vemodpp::FCJobContext* context);
MFP_EXPORT void WINAPI FCEndDoc(mfp::vemodpp::FCJobContext* context);
MFP_EXPORT BOOL WINAPI FCGetResolution(mfp::vemodpp::FCJobContext* context, BYTE* printMode, WORD* dpi);
MFP_EXPORT void WINAPI SetResolutionAndShingle(mfp::vemodpp::FCJobContext* context, WORD dpi, WORD mode);
MFP_EXPORT BOOL WINAPI SetPortMonitorFunction(HANDLE port, const MONITOR* monitorTable);

namespace mfp::vemodpp {

// The module's file in the model folder.
inline constexpr char kLibraryFile[] = "VemoDpp.DLL";

// The exports that take a job's rows to the device, as whoever drives the
// printing road (the print monitor's band output, mfp raster) binds them by
// name.
struct RoadExports {
  FCStartDocFn startDoc = nullptr;
  FCStartPageFn startPage = nullptr;
  FCOutputStripFn outputStrip = nullptr;
  FCEndPageFn endPage = nullptr;
  FCEndDocFn endDoc = nullptr;
  SetPortMonitorFunctionFn setPortMonitorFunction = nullptr;

  // Calls visit(name, member) for each export, in this order.
  template <class Visit>
  void ForEachExport(Visit&& visit) {
    visit("FCStartDoc", startDoc);
    visit("FCStartPage", startPage);
    visit("FCOutputStrip", outputStrip);
    visit("FCEndPage", endPage);
    visit("FCEndDoc", endDoc);
    visit("SetPortMonitorFunction", setPortMonitorFunction);
  }
};

}  // namespace mfp::vemodpp
