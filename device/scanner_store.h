// The simulated scanner's set-up as the machine keeps it, so that every
// process of the machine (the scanner DLL in a data source's host, mfp
// scanner) sees the same scanner: <root>/devices/scanner.ini, lines of
// "key=value". The statuses queued for the next commands live there too,
// and the scanner DLL's record of the command blocks it was given lies
// beside it in scanner.log, the last tone table in scanner-tones.bin.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "device/scanner_model.h"

namespace mfp::device {

struct ScannerSetup {
  ScannerConfig config;
  SimulatedScanner::Holder holder = SimulatedScanner::Holder::Flatbed;
  std::string image;  // host path of a .bmp on the bed; empty: the built-in test page
  // The status that command N answers with the next time it is given (once).
  std::array<std::optional<std::uint32_t>, 7> next{};
};

std::filesystem::path ScannerSetupFile();
std::filesystem::path ScannerLogFile();
// The tone table the scanner DLL was given with its last start command, as
// the host laid it out (empty when it was given none).
std::filesystem::path ScannerToneFile();

// The machine's set-up; the defaults when there is no file. False with a
// reason for a file that cannot be read or holds a line it does not know.
bool ReadScannerSetup(ScannerSetup* setup, std::string* error);
bool WriteScannerSetup(const ScannerSetup& setup, std::string* error);
// Takes the status queued for `command`, removing it from the machine's
// set-up (under a lock, so two processes never both take it).
std::optional<std::uint32_t> TakeQueuedStatus(std::uint8_t command);

// One setting by its key (model, dpi, bed WxH, bits, output, packed, texts
// 1-7 as text1..text7, offsets A,B, warmup, transfer, holder flatbed|slide|
// negative|path8, image PATH|test, next.N STATUS|none). False with a reason
// for an unknown key or a value out of range.
bool SetScannerValue(ScannerSetup* setup, std::string_view key, std::string_view value, std::string* error);
// The set-up as the file's lines.
std::string DescribeScannerSetup(const ScannerSetup& setup);

// The bed's image of a set-up: the .bmp it names as 8-bit RGB, or empty (the
// test page) when it names none. False with a reason when the file cannot
// be read.
bool LoadScannerImage(const ScannerSetup& setup, ScannerImage* image, std::string* error);

}  // namespace mfp::device
