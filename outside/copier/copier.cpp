#include "outside/copier/copier.h"

#include <algorithm>
#include <cstring>

#include "journal/band_spool.h"
#include "platform/kernel/kernel.h"
#include "platform/module/module.h"

namespace mfp::outside {
namespace {

namespace jr = journal;

using CopyStartDocFn = DWORD(WINAPI*)(const jr::JobSettings*, DWORD, DWORD);
using CopyWriteOneBandFn = BOOL(WINAPI*)(const BYTE*, const jr::BandHeader*, DWORD);
using CopyCancelJobFn = DWORD(WINAPI*)();
using CopyEndDocFn = DWORD(WINAPI*)();

// Tenths of a millimetre in dots at `resolution`, to the nearest dot.
int Dots(int tenthsMm, int resolution) {
  return static_cast<int>((static_cast<long long>(tenthsMm) * resolution + 127) / 254);
}

// The page's settings block; the port name is kept behind the printer's
// within the name's room. The band width and the page are the sheet's (or
// the image's where it is larger): the monitor replaces the margins by its
// own, in dots from the sheet's edges, and prints the columns and lines
// within them, so a page only as wide as the image would lose its right
// margin's worth of the image.
jr::JobSettings SettingsOf(const CopyRequest& r, int bandLines) {
  const int width = std::max(r.width, Dots(r.sheetWidthTenthMm, r.resolution));
  const int length = std::max(bandLines, Dots(r.sheetLengthTenthMm, r.resolution));
  jr::JobSettings s{};
  s.bandWidth = static_cast<std::uint16_t>(std::min(width, 0xFFFF));
  s.bandHeight = static_cast<std::uint16_t>(r.bandHeight);
  s.pageWidth = s.bandWidth;
  s.pageHeight = static_cast<std::uint16_t>(std::min(length, 0xFFFF));
  s.planeCount = static_cast<std::uint16_t>(r.planes);
  s.resolution = static_cast<std::uint16_t>(r.resolution);
  s.sheetFeeder = 1;
  s.orientation = 1;
  s.paperSize = static_cast<std::uint16_t>(r.paperSize);
  s.copies = static_cast<std::uint16_t>(r.copies);
  s.pagesPerSheet = 1;
  s.posterTiles = 1;
  std::memcpy(s.printerName.data(), r.printer.data(), std::min<std::size_t>(r.printer.size(), 31));
  std::memcpy(s.printerName.data() + 32, r.port.data(), std::min<std::size_t>(r.port.size(), 7));
  return s;
}

// Band `index`'s rows: 24-bit, bottom-up, each row padded to 4 bytes;
// lines below the image are white.
std::vector<std::uint8_t> BandRows(const CopyRequest& r, int index) {
  const std::size_t stride = jr::RowBytes(static_cast<std::uint64_t>(r.width), 3);
  std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(r.bandHeight), 0xFF);
  for (int line = 0; line < r.bandHeight; ++line) {
    const int y = index * r.bandHeight + line;
    if (y >= r.height) break;
    const std::uint8_t* src = r.rgb.data() + static_cast<std::size_t>(y) * 3 * static_cast<std::size_t>(r.width);
    std::uint8_t* dst = rows.data() + static_cast<std::size_t>(r.bandHeight - 1 - line) * stride;
    for (int x = 0; x < r.width; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return rows;
}

}  // namespace

bool RunCopy(const CopyRequest& r, CopyOutcome* outcome) {
  *outcome = {};
  if (r.width <= 0 || r.height <= 0 || r.width > 0xFFFF || r.bandHeight <= 0 ||
      r.rgb.size() != static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height) * 3) {
    outcome->error = "the page is not an RGB image of its size";
    return false;
  }
  const int bands = (r.height + r.bandHeight - 1) / r.bandHeight;
  if (static_cast<long long>(bands) * r.bandHeight > 0xFFFF) {
    outcome->error = "the page is too tall";
    return false;
  }
  char system[MAX_PATH];
  const UINT n = GetSystemDirectoryA(system, MAX_PATH);
  const std::string path = std::string(system, n) + "\\Vemomona.dll";
  HMODULE monitor = LoadLibraryA(path.c_str());
  if (!monitor) {
    outcome->error = "cannot load " + path;
    return false;
  }
  auto start = reinterpret_cast<CopyStartDocFn>(GetProcAddress(monitor, "CopyStartDoc"));
  auto write = reinterpret_cast<CopyWriteOneBandFn>(GetProcAddress(monitor, "CopyWriteOneBand"));
  auto cancel = reinterpret_cast<CopyCancelJobFn>(GetProcAddress(monitor, "CopyCancelJob"));
  auto end = reinterpret_cast<CopyEndDocFn>(GetProcAddress(monitor, "CopyEndDoc"));
  if (!start || !write || !cancel || !end) {
    FreeLibrary(monitor);
    outcome->error = path + " has no copy functions";
    return false;
  }
  outcome->bands = bands;
  const jr::JobSettings settings = SettingsOf(r, bands * r.bandHeight);
  outcome->jobId = start(&settings, static_cast<DWORD>(bands), 0);
  bool ok = outcome->jobId != 0;
  if (!ok) outcome->error = "the monitor did not start the copy";
  for (int i = 0; ok && i < bands; ++i) {
    if (i == r.cancelAfter) {
      cancel();
      outcome->cancelled = true;
    }
    const std::vector<std::uint8_t> rows = BandRows(r, i);
    jr::BandHeader info{};
    info.top = static_cast<std::uint16_t>(i * r.bandHeight);
    info.bottom = static_cast<std::uint16_t>((i + 1) * r.bandHeight);
    info.width = static_cast<std::uint16_t>(r.width);
    info.height = static_cast<std::uint16_t>(r.bandHeight);
    info.recordBytes = static_cast<std::uint32_t>(rows.size());
    if (!write(rows.data(), &info, 0)) {
      if (!outcome->cancelled) outcome->error = "the monitor refused band " + std::to_string(i + 1);
      break;
    }
    ++outcome->bandsPrinted;
  }
  end();
  FreeLibrary(monitor);
  return outcome->jobId != 0;
}

}  // namespace mfp::outside
