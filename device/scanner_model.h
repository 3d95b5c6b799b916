// The simulated flatbed scanner: a configurable model with a bed holding a
// built-in test page or an image, slide and negative film holders (light
// paths 2 and 4, with frames to find) and a fourth light path (8). It
// answers the scanner-control commands on plain requests (the scanner DLL
// turns its command blocks into them): find, get and set the driver
// parameters, start a scan over an area at a hardware resolution, read
// whole raw rows (top-down, pixels B, G, R, rows padded to 4 bytes) and
// end the scan. Statuses can be injected per command; the scanner DLL
// records every command block it was given.
//
// The sensor answers light, not the original's encoded values: its raw
// sample of an original value v is (v / 255)^1.5 of its full scale (linear
// for the model "D48HX", whose source applies no default gamma), so that
// the source's default tone table (a master gamma of 1.5) gives the
// original back within a level. Line art thresholds the raw sample as an
// identity table hands it (its top 8 bits): a set bit is a light pixel.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mfp::device {

// Statuses the scanner answers with.
inline constexpr std::uint32_t kScanStatusStartCancelled = 0xFFFF0065u;
inline constexpr std::uint32_t kScanStatusReadCancelled = 0xFFFF8001u;
inline constexpr std::uint32_t kScanStatusBadRequest = 0xFFFF0030u;
inline constexpr std::uint32_t kScanStatusNotStarted = 0xFFFF0031u;

// Progress kinds of the callback.
inline constexpr std::uint16_t kProgressWarmUp = 0;  // value: seconds
inline constexpr std::uint16_t kProgressReading = 1;  // value: percent
inline constexpr std::uint16_t kProgressCalibrating = 3;

struct ScannerConfig {
  std::string model = "K770 Scanner";  // at most 15 bytes reach the host
  std::uint16_t opticalDpi = 600;
  float bedWidth = 8.5f;    // inches
  float bedHeight = 11.7f;
  std::uint8_t bitsPerSample = 12;  // of the sensor
  std::uint8_t outputBits = 8;      // highest output bits
  std::uint8_t packedOption = 0;    // option byte: packed transfers when nonzero
  std::array<std::string, 7> texts = {"Kestrom", "MFP770", "1.00", "USB", "", "", ""};
  std::int8_t lineOffsets[2] = {0, 0};  // colour line offsets reported at the start
  std::uint16_t warmUpSeconds = 0;
  std::uint32_t transferSize = 8u << 20;  // driver parameter at byte 25
};

// What the host asks for at the start of a scan. Area in pixels at the
// optical resolution; the x resolution up to the optical one, the y
// resolution (the motor's steps) up to twice that.
struct ScanRequest {
  std::uint16_t xDpi = 0, yDpi = 0;
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
  std::uint32_t light = 0;  // 0 reflective, 1 positive film, 2 negative film, 3 the fourth path
  std::uint32_t mode = 2;   // 2 colour, 1 gray, 0 line art
  std::uint8_t threshold = 128;  // line art: a level at or above it is a light dot (bit 1, first pixel in bit 7)
  std::uint8_t processingBits = 8;  // 8 or 12
  std::uint8_t outputBits = 8;      // 8 or 16
  // Rows the host's image processing holds back (its filters deliver each
  // row once they have seen the row below it): scanned beyond the area's
  // bottom, the bed's last row again where the bed ends, so that the
  // processed image keeps every row of the area.
  std::uint16_t extraRows = 0;
  // Four channels of 2^bitsPerSample entries, 8-bit or, for 12-bit
  // processing, 16-bit entries of 12-bit values: a colour sample goes
  // through its channel (0 red, 1 green, 2 blue), a gray one through
  // channel 3, the master; empty: raw samples.
  std::vector<std::uint8_t> toneTable;
};

struct ScanLayout {
  std::uint16_t pixelsPerLine = 0;
  std::uint16_t bytesPerRawLine = 0;
  std::uint16_t lines = 0;
  std::int8_t lineOffsets[2] = {0, 0};
};

// The bed's content as 8-bit RGB at the optical resolution.
struct ScannerImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

class SimulatedScanner {
 public:
  using Progress = std::function<int(std::uint16_t kind, std::uint16_t value)>;
  enum class Holder { Flatbed, Slide, Negative, Path8 };
  struct Record {
    std::uint8_t command;
    std::vector<std::uint8_t> bytes;  // the request as the host gave it
  };

  explicit SimulatedScanner(ScannerConfig config = {});

  const ScannerConfig& config() const { return config_; }
  void SetImage(ScannerImage image);  // empty: the built-in test page
  void SetHolder(Holder holder) { holder_ = holder; }
  // The next command `command` fails with `status` (once).
  void InjectStatus(std::uint8_t command, std::uint32_t status);
  // The frames of the film holder, in optical pixels (left, top, width, height).
  std::vector<std::array<std::uint32_t, 4>> FilmFrames() const;
  // The original's colour (8-bit R, G, B) at an optical pixel of the bed.
  void Sample(std::uint32_t x, std::uint32_t y, std::uint8_t rgb[3]) const;
  // The sensor's raw sample (bitsPerSample bits) of an original value.
  std::uint32_t Sensor(std::uint8_t value) const { return response_[value]; }

  // Each returns 0 when done, else the status.
  std::uint32_t Find();
  std::uint32_t GetParameters(std::uint8_t (&params)[77]);
  std::uint32_t SetParameters(const std::uint8_t (&params)[77]);
  std::uint32_t Start(const ScanRequest& request, const Progress& progress, ScanLayout* layout);
  // Whole rows of at most `wanted` bytes (and of `room` bytes of `buffer`).
  std::uint32_t Read(std::uint8_t* buffer, std::uint32_t room, std::uint32_t wanted, const Progress& progress,
                     std::uint32_t* delivered);
  std::uint32_t End();

  const std::vector<Record>& records() const { return records_; }
  void RecordRequest(std::uint8_t command, const void* bytes, std::size_t size);
  bool scanning() const { return scan_.has_value(); }

 private:
  struct Scan {
    ScanRequest request;
    ScanLayout layout;
    std::uint32_t nextLine = 0;
  };
  std::optional<std::uint32_t> TakeInjected(std::uint8_t command);
  std::uint32_t ToneMap(std::uint32_t value, int channel) const;
  void RenderRow(std::uint32_t line, std::uint8_t* out) const;

  ScannerConfig config_;
  ScannerImage image_;
  Holder holder_ = Holder::Flatbed;
  std::array<std::optional<std::uint32_t>, 7> injected_{};
  std::array<std::uint8_t, 77> params_{};
  std::optional<Scan> scan_;
  std::vector<Record> records_;
  std::array<std::uint32_t, 256> response_{};
};

}  // namespace mfp::device
