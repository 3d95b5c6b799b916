// The scanner-control interface: the scanner DLL's one entry "Brenna"
// takes a 57-byte command block per call. Nonzero: done; zero: failed,
// with a 32-bit status in bytes 1-4. Operand fields that address memory
// hold 32-bit pointer tokens (platform/kernel/pointer_tokens.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/wintypes.h"

namespace mfp::scanner {

#pragma pack(push, 1)
struct ScannerCommandBlock {
  std::uint8_t command;   // ScannerCommand
  std::uint32_t status;   // out, when the call fails
  std::uint32_t operand5;
  std::uint32_t operand9;
  std::uint32_t operand13;
  std::uint32_t operand17;
  std::uint32_t operand21;
  std::uint8_t rest[32];
};

// What command 0 reports about the scanner.
struct DeviceInfoBlock {
  char model[16];
  std::uint32_t value16;
  std::uint16_t opticalDpi;
  float bedWidth;   // inches
  float bedHeight;
  std::uint32_t value30;
  std::uint32_t value34;
  char text38[16];
  char text54[16];
  std::uint32_t value70;
  std::uint8_t bitsPerSample;
  char text75[16];
  char text91[16];
  char text107[16];
  char text123[16];
  char text139[16];
  std::uint8_t outputBits;  // highest output bits
  std::uint8_t bytes156[13];
  std::uint8_t option;      // packed transfer when nonzero
  std::uint8_t bytes170[16];
};

// What command 1 reports about the raw rows it will deliver.
struct ScanLayoutBlock {
  std::uint16_t pixelsPerLine;
  std::uint16_t bytesPerRawLine;
  std::uint16_t value;
  std::int8_t lineOffset1;  // colour line offsets
  std::int8_t lineOffset2;
};

// What command 1 is given: the scan's set-up.
struct ScanSetupBlock {
  std::uint16_t xDpi;  // hardware resolutions
  std::uint16_t yDpi;
  std::uint32_t left;  // area in pixels at the optical resolution
  std::uint32_t top;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t light;  // 0 reflective, 1 positive film, 2 negative film, 3 the fourth path
  std::uint32_t mode;   // 2 colour, 1 gray, 0 line art
  std::uint8_t threshold;
  std::uint32_t finalScan;
  std::uint32_t exactResolution;
  std::uint16_t extraRows;
  std::uint32_t toneTable;  // token of the tone-table buffer
  std::uint32_t negativeFilm;
  std::uint8_t processingBits;  // 8 or 12
  std::uint8_t packedMode;      // 0 or 0x80
  std::uint8_t outputBits;      // 8 or 16
};

// Command 2's request: bytes wanted, bytes delivered (out).
struct ReadRequest {
  std::uint32_t wanted;
  std::uint32_t delivered;
  std::uint8_t one;  // 1
};
#pragma pack(pop)

static_assert(sizeof(ScannerCommandBlock) == 57);
static_assert(offsetof(ScannerCommandBlock, status) == 1 && offsetof(ScannerCommandBlock, operand5) == 5 &&
              offsetof(ScannerCommandBlock, operand9) == 9 && offsetof(ScannerCommandBlock, operand13) == 13 &&
              offsetof(ScannerCommandBlock, operand21) == 21);
static_assert(sizeof(DeviceInfoBlock) == 186);
static_assert(offsetof(DeviceInfoBlock, value16) == 16 && offsetof(DeviceInfoBlock, opticalDpi) == 20 &&
              offsetof(DeviceInfoBlock, bedWidth) == 22 && offsetof(DeviceInfoBlock, bedHeight) == 26 &&
              offsetof(DeviceInfoBlock, value30) == 30 && offsetof(DeviceInfoBlock, text38) == 38 &&
              offsetof(DeviceInfoBlock, text54) == 54 && offsetof(DeviceInfoBlock, value70) == 70 &&
              offsetof(DeviceInfoBlock, bitsPerSample) == 74 && offsetof(DeviceInfoBlock, text75) == 75 &&
              offsetof(DeviceInfoBlock, text139) == 139 && offsetof(DeviceInfoBlock, outputBits) == 155 &&
              offsetof(DeviceInfoBlock, option) == 169);
static_assert(sizeof(ScanLayoutBlock) == 8);
static_assert(sizeof(ReadRequest) == 9);
static_assert(sizeof(ScanSetupBlock) == 50);
static_assert(offsetof(ScanSetupBlock, threshold) == 28 && offsetof(ScanSetupBlock, finalScan) == 29 &&
              offsetof(ScanSetupBlock, extraRows) == 37 && offsetof(ScanSetupBlock, toneTable) == 39 &&
              offsetof(ScanSetupBlock, negativeFilm) == 43 && offsetof(ScanSetupBlock, processingBits) == 47);

enum ScannerCommand : std::uint8_t {
  kFindScanner = 0,
  kStartScan = 1,
  kRead = 2,
  kGetParameters = 3,
  kSetParameters = 4,
  kEndScan = 6,
};

constexpr std::size_t kDebugParamSize = 77;

// Scanner statuses that the data source tells apart.
enum ScannerStatus : std::uint32_t {
  kStatusCalibrationFailed = 0xFFFF0029u,
  kStatusLocked = 0xFFFF002Au,
  kStatusFilmUnitFailed = 0xFFFF002Cu,
  kStatusQuiet = 0xFFFF0061u,          // failed, nothing to tell the user
  kStatusOutOfMemory = 0xFFFF0062u,
  kStatusStartCancelled = 0xFFFF0065u,
  kStatusNoAspiLibrary = 0xFFFF0070u,
  kStatusNoTransportLibrary = 0xFFFF0071u,
  kStatusReadCancelled = 0xFFFF8001u,
};

// The progress callback whose token the scan start puts at byte 37 of the
// driver parameters: kind 0 warm-up (value seconds), 1 reading (percent),
// 3 calibrating; 0 asks the scanner to stop.
using ScanProgressProc = int(WINAPI*)(std::uint16_t kind, std::uint16_t value);
constexpr std::size_t kDebugParamCallback = 37;
constexpr std::size_t kDebugParamTransferSize = 25;

// "Brenna": the caller removes the argument.
using BrennaProc = int(WINAPI*)(ScannerCommandBlock* block);

}  // namespace mfp::scanner
