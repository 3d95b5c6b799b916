/*
 * Answers scan commands with rows computed at the moment they are read, so no scanned page is ever
 * stored. The constructor tabulates the sensor's answer to the 256 original values; Start checks a
 * request and fixes the row layout; each Read renders the next rows from Sample through that table
 * and the request's tone table. The request, layout and next line live in scan_, so Read needs a
 * successful Start before it and has nothing to work on after End. Commands consume a status
 * injected for them and return it in place of their normal result.
 */
#include "device/scanner_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mfp::device {

namespace {

// Writes the low byte first, whatever the byte order of the machine running this.
void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t Pad4(std::uint32_t n) { return (n + 3) & ~3u; }

// A value of `from` bits at `to` bits: its top bits, or its bits repeated
// (so that full scale stays full scale).
std::uint32_t Rescale(std::uint32_t v, int from, int to) {
  if (from >= to) return v >> (from - to);
  // Copies of v are laid down from the top bit, the last one cut off on the right: 0xABC from 12
  // to 16 bits gives 0xABC0 | 0xA = 0xABCA, and 0xFFF gives 0xFFFF. `from` must be positive or the
  // loop would not advance.
  std::uint32_t out = 0;
  for (int filled = 0; filled < to; filled += from) {
    const int shift = to - filled - from;
    out |= shift >= 0 ? v << shift : v >> -shift;
  }
  return out;
}

}  // namespace

SimulatedScanner::SimulatedScanner(ScannerConfig config) : config_(std::move(config)) {
  PutU32(&params_[25], config_.transferSize);
  const int bits = std::clamp<int>(config_.bitsPerSample, 1, 16);
  const double top = static_cast<double>((1u << bits) - 1);
  const double gamma = config_.model == "D48HX" ? 1.0 : 1.5;
  // At 12 bits and exponent 1.5, an original 128 becomes 4095 x (128 / 255)^1.5, rounded to 1456.
  for (std::size_t v = 0; v < response_.size(); ++v) {
    response_[v] = static_cast<std::uint32_t>(std::lround(top * std::pow(static_cast<double>(v) / 255.0, gamma)));
  }
}

void SimulatedScanner::SetImage(ScannerImage image) {
  // An image with too few bytes for its size is replaced by an empty one, which brings back the
  // test page. Sample relies on this when it indexes the pixels after checking only width and
  // height.
  if (image.rgb.size() < std::size_t{image.width} * image.height * 3) image = {};
  image_ = std::move(image);
}

void SimulatedScanner::InjectStatus(std::uint8_t command, std::uint32_t status) {
  // Command numbers past the table are ignored; a second status for the same command replaces one
  // still waiting.
  if (command < injected_.size()) injected_[command] = status;
}

// Callers test whether a status is present, not its value, so an injected 0 also ends the command
// early, reporting success.
std::optional<std::uint32_t> SimulatedScanner::TakeInjected(std::uint8_t command) {
  auto status = injected_[command];
  injected_[command].reset();
  return status;
}

void SimulatedScanner::RecordRequest(std::uint8_t command, const void* bytes, std::size_t size) {
  const auto* b = static_cast<const std::uint8_t*>(bytes);
  records_.push_back({command, std::vector<std::uint8_t>(b, b + size)});
}

std::vector<std::array<std::uint32_t, 4>> SimulatedScanner::FilmFrames() const {
  if (holder_ != Holder::Slide && holder_ != Holder::Negative) return {};
  // A strip of four frames of 1.4 x 0.9 inches, 0.3 inch apart, half an
  // inch from the bed's corner.
  const std::uint32_t dpi = config_.opticalDpi;
  std::vector<std::array<std::uint32_t, 4>> frames;
  for (std::uint32_t i = 0; i < 4; ++i) {
    // At 600 dpi the left edge is 300, the tops are 300, 1020, 1740 and 2460, and each frame is
    // 840 x 540.
    frames.push_back({dpi / 2, dpi / 2 + i * (dpi * 12 / 10), dpi * 14 / 10, dpi * 9 / 10});
  }
  return frames;
}

void SimulatedScanner::Sample(std::uint32_t x, std::uint32_t y, std::uint8_t rgb[3]) const {
  // A film holder takes precedence over an image that has been set.
  if (holder_ == Holder::Slide || holder_ == Holder::Negative) {
    bool inFrame = false;
    for (const auto& f : FilmFrames()) {
      inFrame |= x >= f[0] && x < f[0] + f[2] && y >= f[1] && y < f[1] + f[3];
    }
    // The holder is opaque; a frame shows a gradient (inverted on a negative).
    std::uint8_t v = inFrame ? static_cast<std::uint8_t>(64 + (x * 7 + y * 3) % 160) : 8;
    // Only the frame is inverted, turning 64..223 into 191..32; the holder around it stays at 8 on
    // both kinds of film.
    if (holder_ == Holder::Negative && inFrame) v = static_cast<std::uint8_t>(255 - v);
    rgb[0] = rgb[1] = rgb[2] = v;
    return;
  }
  if (!image_.rgb.empty()) {
    if (x < image_.width && y < image_.height) {
      std::memcpy(rgb, &image_.rgb[(std::size_t{y} * image_.width + x) * 3], 3);
    } else {
      rgb[0] = rgb[1] = rgb[2] = 255;
    }
    return;
  }
  // The built-in test page: red rises across the bed, green down it, and
  // blue alternates in squares of a tenth of an inch.
  const std::uint32_t w = static_cast<std::uint32_t>(config_.bedWidth * config_.opticalDpi);
  const std::uint32_t h = static_cast<std::uint32_t>(config_.bedHeight * config_.opticalDpi);
  // At least 1, since the blue pattern divides by it. At 600 dpi a square is 60 pixels, so blue is
  // 40 at (0, 0), 200 at (60, 0) and 40 again at (60, 60).
  const std::uint32_t square = std::max<std::uint32_t>(config_.opticalDpi / 10, 1);
  rgb[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(x * 255 / std::max(w, 1u), 255));
  rgb[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(y * 255 / std::max(h, 1u), 255));
  rgb[2] = ((x / square + y / square) & 1) ? 200 : 40;
}

std::uint32_t SimulatedScanner::Find() {
  if (auto s = TakeInjected(0)) return *s;
  return 0;
}

std::uint32_t SimulatedScanner::GetParameters(std::uint8_t (&params)[77]) {
  if (auto s = TakeInjected(3)) return *s;
  std::memcpy(params, params_.data(), params_.size());
  return 0;
}

std::uint32_t SimulatedScanner::SetParameters(const std::uint8_t (&params)[77]) {
  if (auto s = TakeInjected(4)) return *s;
  // The block is kept only to be handed back by GetParameters; scans take their settings from the
  // request and config_.
  std::memcpy(params_.data(), params, sizeof params);
  return 0;
}

// scan_ is replaced only at the very end, so a refused or cancelled start leaves an earlier scan
// and the caller's layout as they were.
std::uint32_t SimulatedScanner::Start(const ScanRequest& r, const Progress& progress, ScanLayout* layout) {
  if (auto s = TakeInjected(1)) return *s;
  const std::uint32_t dpi = config_.opticalDpi;
  // The bed in optical pixels, to the nearest (11.7 inches are 7020 pixels
  // at 600 dpi, though the float of 11.7 is a hair below it).
  const auto bedW = static_cast<std::uint64_t>(std::llround(double{config_.bedWidth} * dpi));
  const auto bedH = static_cast<std::uint64_t>(std::llround(double{config_.bedHeight} * dpi));
  if (r.xDpi == 0 || r.yDpi == 0 || r.xDpi > dpi || r.yDpi > 2u * dpi || r.width == 0 || r.height == 0 ||
      std::uint64_t{r.left} + r.width > bedW || std::uint64_t{r.top} + r.height > bedH || r.mode > 2) {
    return kScanStatusBadRequest;
  }
  const std::size_t entries = std::size_t{1} << config_.bitsPerSample;
  const std::size_t entryBytes = r.processingBits == 12 ? 2 : 1;
  // At 12 bits per sample a table needs 16384 bytes for 8-bit processing and 32768 for 12-bit,
  // because ToneMap indexes it without a check of its own.
  if (!r.toneTable.empty() && r.toneTable.size() < 4 * entries * entryBytes) return kScanStatusBadRequest;
  Scan scan{r, {}, 0};
  const std::uint64_t pixels = std::uint64_t{r.width} * r.xDpi / dpi;
  const std::uint64_t lines = std::uint64_t{r.height} * r.yDpi / dpi + r.extraRows;
  const std::uint64_t sampleBytes = r.outputBits == 16 ? 2 : 1;
  // A colour row of 2550 pixels at 8 bits takes 7650 bytes, padded to 7652; in line art it takes
  // 319, padded to 320.
  const std::uint64_t rowBytes = r.mode == 2 ? pixels * 3 * sampleBytes : r.mode == 1 ? pixels * sampleBytes : (pixels + 7) / 8;
  // Row size and line count must fit the layout's 16-bit fields, and neither may be zero because
  // Read divides by both. One optical pixel at half resolution rounds down to no pixels and is
  // refused here.
  if (pixels == 0 || lines == 0 || Pad4(static_cast<std::uint32_t>(rowBytes)) > 0xFFFF || lines > 0xFFFF) {
    return kScanStatusBadRequest;
  }
  scan.layout.pixelsPerLine = static_cast<std::uint16_t>(pixels);
  scan.layout.bytesPerRawLine = static_cast<std::uint16_t>(Pad4(static_cast<std::uint32_t>(rowBytes)));
  scan.layout.lines = static_cast<std::uint16_t>(lines);
  scan.layout.lineOffsets[0] = config_.lineOffsets[0];
  scan.layout.lineOffsets[1] = config_.lineOffsets[1];
  if (progress) {
    // A callback result of 0 cancels the start.
    if (config_.warmUpSeconds && !progress(kProgressWarmUp, config_.warmUpSeconds)) return kScanStatusStartCancelled;
    if (!progress(kProgressCalibrating, 0) || !progress(kProgressCalibrating, 100)) return kScanStatusStartCancelled;
  }
  if (layout) *layout = scan.layout;
  scan_ = std::move(scan);
  return 0;
}

std::uint32_t SimulatedScanner::ToneMap(std::uint32_t value, int channel) const {
  const auto& r = scan_->request;
  if (r.toneTable.empty()) return value;
  // The channels lie one after another: at 12 bits, value 100 of channel 1 is entry 4196, which
  // for 12-bit processing is bytes 8392 (low) and 8393 (high).
  const std::size_t index = (std::size_t{1} << config_.bitsPerSample) * static_cast<std::size_t>(channel) + value;
  if (r.processingBits == 12) {
    return std::min<std::uint32_t>(r.toneTable[index * 2] | (r.toneTable[index * 2 + 1] << 8), 4095);
  }
  return r.toneTable[index];
}

void SimulatedScanner::RenderRow(std::uint32_t line, std::uint8_t* out) const {
  const auto& r = scan_->request;
  const auto& l = scan_->layout;
  const std::uint32_t dpi = config_.opticalDpi;
  // The rows held back for the host's filters lie below the area, the last
  // of them on the bed's last row at most.
  const auto bedH = static_cast<std::uint64_t>(std::llround(double{config_.bedHeight} * dpi));
  // Rounds down, so at twice the optical resolution each bed row is rendered twice.
  const std::uint64_t below = std::uint64_t{r.top} + std::uint64_t{line} * dpi / r.yDpi;
  const auto y = static_cast<std::uint32_t>(std::min<std::uint64_t>(below, bedH > 0 ? bedH - 1 : 0));
  const int bits = std::clamp<int>(config_.bitsPerSample, 1, 16);
  // Raw samples, or what the tone table made of them (12-bit values for
  // 12-bit processing), at the output width.
  const int mappedBits = r.toneTable.empty() ? bits : (r.processingBits == 12 ? 12 : 8);
  auto put = [&](std::uint8_t*& p, std::uint32_t mapped) {
    if (r.outputBits == 16) {
      const std::uint32_t v = Rescale(mapped, mappedBits, 16);
      *p++ = static_cast<std::uint8_t>(v);
      *p++ = static_cast<std::uint8_t>(v >> 8);
    } else {
      *p++ = static_cast<std::uint8_t>(Rescale(mapped, mappedBits, 8));
    }
  };
  // Clears the padding, and also the line art bits, which are only ever set below.
  std::memset(out, 0, l.bytesPerRawLine);
  std::uint8_t* p = out;
  for (std::uint32_t i = 0; i < l.pixelsPerLine; ++i) {
    // Picks single pixels without averaging: 300 dpi on a 600 dpi bed takes every second one.
    const std::uint32_t x = r.left + static_cast<std::uint32_t>(std::uint64_t{i} * dpi / r.xDpi);
    std::uint8_t rgb[3];
    Sample(x, y, rgb);
    if (r.mode == 2) {
      for (int c : {2, 1, 0}) put(p, ToneMap(response_[rgb[c]], c));
    } else {
      const auto gray = static_cast<std::uint8_t>((rgb[0] * 30 + rgb[1] * 59 + rgb[2] * 11) / 100);
      // Line art bypasses the tone table. With a 12-bit sensor, exponent 1.5 and threshold 128,
      // original grays from 161 up set the bit.
      if (r.mode == 1) {
        put(p, ToneMap(response_[gray], 3));
      } else if (Rescale(response_[gray], bits, 8) >= r.threshold) {
        out[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
      }
    }
  }
}

std::uint32_t SimulatedScanner::Read(std::uint8_t* buffer, std::uint32_t room, std::uint32_t wanted,
                                     const Progress& progress, std::uint32_t* delivered) {
  if (delivered) *delivered = 0;
  if (auto s = TakeInjected(2)) return *s;
  if (!scan_) return kScanStatusNotStarted;
  if (!buffer) return kScanStatusBadRequest;
  const std::uint32_t row = scan_->layout.bytesPerRawLine;
  const std::uint32_t remaining = scan_->layout.lines - scan_->nextLine;
  // Only whole rows are handed out: 65536 bytes of room hold 8 rows of 7652. Once all lines are
  // read, the result is 0 with nothing delivered.
  const std::uint32_t rows = std::min({std::min(wanted, room) / row, remaining});
  for (std::uint32_t i = 0; i < rows; ++i) RenderRow(scan_->nextLine + i, buffer + std::size_t{i} * row);
  scan_->nextLine += rows;
  if (delivered) *delivered = rows * row;
  // A cancel here comes after the rows were written and counted, so they stay valid and a further
  // Read continues behind them.
  if (progress && !progress(kProgressReading, static_cast<std::uint16_t>(scan_->nextLine * 100u / scan_->layout.lines))) {
    return kScanStatusReadCancelled;
  }
  return 0;
}

std::uint32_t SimulatedScanner::End() {
  // Dropped before the injected status is looked at, so even an End that reports failure leaves no
  // scan running.
  scan_.reset();
  if (auto s = TakeInjected(6)) return *s;
  return 0;
}

}  // namespace mfp::device
