// The printing road below the print monitor, driven as its band output
// worker drives it: an RGB image placed on a page, each row packed into
// 4-byte pixels, converted into ink planes (Huetone's lxColorConvert),
// halftoned into bit planes (lxHalftoneConvert) and handed to the command
// processor (VemoDpp's FCOutputStrip). mfp raster, its tests and the road
// benchmark share this code; they differ only in where the exports come
// from (the model folder's libraries, or linked in) and where the command
// stream goes.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "color/huetone.h"
#include "monitor/output_functions.h"
#include "printcmd/vemodpp.h"

namespace mfp::road {

// ---- Images ----

// 8-bit RGB, rows top down, no padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  const std::uint8_t* Row(int y) const { return rgb.data() + static_cast<std::size_t>(y) * 3 * width; }
  std::uint8_t* Row(int y) { return rgb.data() + static_cast<std::size_t>(y) * 3 * width; }
};

// The largest image the road takes, in pixels (about 300 MB of RGB).
inline constexpr std::uint64_t kMaxImagePixels = 100'000'000;

// Reads a PNG (any bit depth and colour type; transparency is laid on
// white) or a baseline or progressive JPEG (grey, RGB or YCbCr) from file
// bytes. Nullopt with a one-line reason for anything else, a damaged file
// or one beyond `maxPixels` (a smaller limit keeps the fuzz target fast).
std::optional<RgbImage> DecodeImage(std::span<const std::uint8_t> bytes, std::string* error,
                                    std::uint64_t maxPixels = kMaxImagePixels);
std::optional<RgbImage> ReadImageFile(const std::filesystem::path& file, std::string* error);

// The project's test chart: colour ramps (cyan, magenta, yellow, red,
// green, blue, black), a grey wedge of eleven steps, lines and text-like
// strokes, and a photo-like landscape of smooth gradients. Any size from
// 64 x 64 on; the layout scales with the width.
RgbImage DrawTestChart(int width, int height);
// A full-page photo-like picture without white rows (the road's heaviest
// case).
RgbImage DrawPhoto(int width, int height);

// ---- Pages ----

// Paper codes as the job settings carry them.
inline constexpr std::uint16_t kPaperLetter = 1;
inline constexpr std::uint16_t kPaperA4 = 9;
inline constexpr std::uint16_t kPaperA5 = 11;
inline constexpr std::uint16_t kPaperB5 = 13;
inline constexpr std::uint16_t kPaperA6 = 70;
inline constexpr std::uint16_t kPaperCustom = 256;

struct Paper {
  std::uint16_t code = kPaperA4;
  // Size in tenths of a millimetre (portrait: width the shorter side).
  int widthTenthMm = 2100;
  int heightTenthMm = 2970;
};
// a4, letter, a5, b5, a6, the envelopes dl, c5, c6 and b5-envelope, or
// WIDTHxHEIGHT in millimetres (50 to 216 wide, 50 to 356 long) for a
// custom size; nullopt otherwise.
std::optional<Paper> PaperByName(const std::string& name);

// How the image meets the page: scaled (up or down, keeping its shape) to
// the largest size that fits the printable area, or one image pixel per
// pixel of the page (cut at the printable area). Both centre it across the
// page and start it at the top of the printable area.
enum class Fit { kPage, kActual };

struct JobOptions {
  int resolution = 600;          // 300, 600 or 1200 dots per inch
  int colorMode = 2;             // 0 black, 1 CMY, 2 CMYK, 3 six inks
  std::uint16_t mediaIndex = 0;  // the media type index, 0 to 5
  Paper paper;
  Fit fit = Fit::kPage;
};

// The job as the print monitor sees it: the settings' page in pixels and
// the margins after the journal's minimums, and the job context made from
// them.
struct PageGeometry {
  int pixelDpi = 600;  // the settings' resolution: 300, or 600 (also at 1200 dpi)
  int bandWidth = 0;   // pixels of a page row
  int pageHeight = 0;  // rows of the page
  int leftMargin = 0, topMargin = 0, rightMargin = 0, bottomMargin = 0;  // pixels
  // The printable area: the page's pixels the band worker prints, with the
  // page bitmap's origin at its top left corner.
  int printableWidth = 0;
  int printableHeight = 0;
};
PageGeometry GeometryOf(const JobOptions& options);
// The job context the print monitor fills for these options (handles -1,
// no page state, I/O mode 16).
vemodpp::FCJobContext JobContextOf(const JobOptions& options, const PageGeometry& page);

// A page bitmap row by row: 3 bytes a pixel, blue, green, red as a
// bottom-up device bitmap stores them, `width` pixels; rows outside the
// ink bounds are never asked for.
class PageSource {
 public:
  virtual ~PageSource() = default;
  // Row y (0 = the top of the printable area). May return `scratch`
  // (3 x width bytes) filled, or memory of its own.
  virtual const std::uint8_t* Row(int y, std::uint8_t* scratch) = 0;
  // Ink bounds: the rows [top, bottom) and columns [left, right) where the
  // page has anything but white.
  int top = 0, bottom = 0, left = 0, right = 0;
};

// An image placed on the printable area as `fit` says, resampled (a
// triangle filter, widened when shrinking) row by row.
std::unique_ptr<PageSource> PlaceImage(const RgbImage& image, const PageGeometry& page, Fit fit);
// A page whose rows are kept whole in memory (benchmarks).
std::unique_ptr<PageSource> PrerenderedPage(std::unique_ptr<PageSource> source, int width);

// ---- The libraries ----

// The exports the road binds by name, as the print monitor binds them.
using RoadFunctions = monitor::OutputFunctions;

// Huetone.dll and VemoDpp.DLL loaded from the model folder (<system>\K770)
// and bound; freed with the object.
class ModelLibraries {
 public:
  ~ModelLibraries();
  ModelLibraries(const ModelLibraries&) = delete;
  ModelLibraries& operator=(const ModelLibraries&) = delete;
  // Nullptr with a one-line reason when a library or an export is missing.
  static std::unique_ptr<ModelLibraries> Load(std::string* error);
  const RoadFunctions& functions() const { return functions_; }

 private:
  ModelLibraries() = default;
  HMODULE color_{};
  HMODULE command_{};
  RoadFunctions functions_;
};

// The model folder's table files, read with their sizes checked.
struct ModelTables {
  std::vector<std::uint8_t> colorTables;    // colorsN.lut
  std::vector<std::uint8_t> halftoneTable;  // httable.bin
};
std::optional<ModelTables> ReadModelTables(std::string* error);

// ---- The road ----

// What a run can watch: every strip as the command processor gets it (bit
// planes `rowBytes` apart), and progress.
class RoadObserver {
 public:
  virtual ~RoadObserver() = default;
  virtual void OnStrip(const std::uint8_t* /*bits*/, int /*planes*/, int /*rowBytes*/, int /*row*/, int /*first*/,
                       int /*end*/) {}
  virtual void OnProgress(int /*rowsDone*/, int /*rows*/) {}
};

// Time spent in each stage of the road.
struct RoadTimes {
  std::chrono::nanoseconds color{};     // lxColorConvert
  std::chrono::nanoseconds halftone{};  // lxHalftoneConvert
  std::chrono::nanoseconds command{};   // FCStartPage, FCOutputStrip, FCEndPage, FCEndDoc
  std::chrono::nanoseconds total{};     // the whole page, row fetch and packing included
};

struct RoadRun {
  RoadTimes times;
  int rows = 0;                                 // rows of the output bounds
  int whiteRows = 0;                            // skipped as all white
  std::array<std::uint64_t, 6> bitsPerPlane{};  // dots handed to the command processor
};

// Prints one page of `source` as a job of `options`: job context, colour
// tables, colour and halftone contexts, FCStartDoc, FCStartPage, the rows,
// FCEndPage, FCEndDoc, and the ends of both contexts. The context's debug
// handle carries the stream unless `afterStartDoc` sets another output.
// False with a one-line reason when any step fails.
bool PrintPage(const RoadFunctions& functions, const ModelTables& tables, const JobOptions& options, PageSource& source,
               HANDLE debugHandle, RoadRun* run, std::string* error, RoadObserver* observer = nullptr,
               const std::function<void(vemodpp::FCJobContext&)>& afterStartDoc = {});

}  // namespace mfp::road
