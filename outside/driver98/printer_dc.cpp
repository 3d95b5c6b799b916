// Printer DCs on the driver stand-ins: pages of DC images become pages of
// the page description.
#include "outside/driver98/printer_dc.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "platform/spooler/winspool.h"
#include "platform/user/user.h"

namespace mfp::outside::driver98 {

// Carries the driver's settings into a device mode and back, and gathers the pages of a printer DC
// into a document to print. SettingsOf reads back what DevModeOf writes, but for the printer's
// name, and DocumentProperties joins the two to merge a caller's device mode into the defaults.
// CapsOf and AddImages both work from the settings' printable area, so images land on the same
// page the program was told about. DocumentBackend collects pages from StartDoc on, until EndDoc
// passes them to the derived class's Print or Abort drops them.
journal::DriverDevMode DevModeOf(const DriverSettings& s) {
  journal::DriverDevMode m{};
  // Stops one short of the field, so the last element keeps the zero from the initialisation and
  // the name stays terminated.
  for (std::size_t i = 0; i < s.printer.size() && i < CCHDEVICENAME - 1; ++i) {
    m.dm.dmDeviceName[i] = static_cast<unsigned char>(s.printer[i]);  // the names here are Latin-1
  }
  m.dm.dmSpecVersion = DM_SPECVERSION;
  m.dm.dmDriverVersion = kDriverVersion;
  m.dm.dmSize = sizeof m.dm;
  m.dm.dmDriverExtra = sizeof m.driver;
  m.dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_COPIES | DM_DEFAULTSOURCE |
                  DM_PRINTQUALITY | DM_COLOR | DM_MEDIATYPE;
  m.dm.dmOrientation = s.landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  m.dm.dmPaperSize = static_cast<SHORT>(s.paperSize);
  // This driver gives the paper's sides in dots.
  m.dm.dmPaperWidth = static_cast<SHORT>(s.ShortSide());
  // The sides are those of the upright sheet even for landscape, which dmOrientation alone
  // expresses: A4 at 300 dpi is 2480 by 3508 either way.
  m.dm.dmPaperLength = static_cast<SHORT>(s.LongSide());
  m.dm.dmCopies = static_cast<SHORT>(s.copies);
  m.dm.dmDefaultSource = s.manualFeed ? DMBIN_MANUAL : DMBIN_AUTO;
  m.dm.dmPrintQuality = static_cast<SHORT>(s.resolution);
  m.dm.dmColor = s.planeCount == 1 ? DMCOLOR_MONOCHROME : DMCOLOR_COLOR;
  m.dm.dmMediaType = s.mediaIndex + 259u;
  journal::JobSettings& d = m.driver;
  d.planeCount = s.planeCount;
  d.reverseOrder = s.reverseOrder ? 1 : 0;
  d.highResolution = s.highResolution ? 1 : 0;
  // The margins as the page sees them: a landscape page's left edge is the
  // sheet's top.
  const auto& mm = s.marginsMm;
  // Sheet margins {1, 2, 3, 4} (left, top, right, bottom) become left 2, top 3, right 4, bottom 1
  // on a landscape page. SettingsOf turns them back, so the two orders must change together.
  if (s.landscape) {
    d.leftMargin = mm[1], d.topMargin = mm[2], d.rightMargin = mm[3], d.bottomMargin = mm[0];
  } else {
    d.leftMargin = mm[0], d.topMargin = mm[1], d.rightMargin = mm[2], d.bottomMargin = mm[3];
  }
  return m;
}

DriverSettings SettingsOf(std::string_view wideMode, DriverSettings s) {
  DEVMODEW dm{};
  // Without dmFields nothing says which fields count, so a shorter block leaves the base settings
  // as they are.
  if (wideMode.size() < offsetof(DEVMODEW, dmFields) + sizeof dm.dmFields) return s;
  std::memcpy(&dm, wideMode.data(), std::min(wideMode.size(), sizeof dm));
  // A public field counts when its flag is set and it lies wholly inside the smallest of the
  // declared size, the structure and the bytes given.
  const std::size_t publicBytes = std::min<std::size_t>({dm.dmSize, sizeof dm, wideMode.size()});
  auto has = [&](DWORD flag, std::size_t offset, std::size_t size) {
    return (dm.dmFields & flag) && offset + size <= publicBytes;
  };
  // The driver's own part first: the public fields the caller flags win.
  const std::size_t partAt = dm.dmSize;
  // The driver's part starts where the caller's dmSize says the public part ends, which need not
  // be the size of DEVMODEW here.
  if (dm.dmDriverVersion == kDriverVersion && dm.dmDriverExtra == sizeof(journal::JobSettings) &&
      partAt + sizeof(journal::JobSettings) <= wideMode.size()) {
    journal::JobSettings d;
    std::memcpy(&d, wideMode.data() + partAt, sizeof d);
    const std::uint16_t planes = d.planeCount;
    if (planes == 1 || planes == 3 || planes == 4 || planes == 6) s.planeCount = planes;
    s.reverseOrder = d.reverseOrder != 0;
    s.highResolution = d.highResolution != 0;
    // The orientation is needed before its own turn below, because it decides how the margins are
    // unpacked.
    const bool landscape = has(DM_ORIENTATION, offsetof(DEVMODEW, dmOrientation), 2)
                               ? dm.dmOrientation == DMORIENT_LANDSCAPE
                               : s.landscape;
    // Back to the portrait sheet's order: left, top, right, bottom.
    const std::array<std::uint16_t, 4> mm =
        landscape ? std::array<std::uint16_t, 4>{d.bottomMargin, d.leftMargin, d.topMargin, d.rightMargin}
                  : std::array<std::uint16_t, 4>{d.leftMargin, d.topMargin, d.rightMargin, d.bottomMargin};
    // The margins are taken together or not at all: one above 100 mm keeps all four of the base.
    if (std::all_of(mm.begin(), mm.end(), [](std::uint16_t v) { return v <= kMaxMarginMm; })) s.marginsMm = mm;
  }
  if (has(DM_ORIENTATION, offsetof(DEVMODEW, dmOrientation), 2)) s.landscape = dm.dmOrientation == DMORIENT_LANDSCAPE;
  if (has(DM_PAPERSIZE, offsetof(DEVMODEW, dmPaperSize), 2) && dm.dmPaperSize > 0 &&
      FindPaper(static_cast<std::uint16_t>(dm.dmPaperSize))) {
    s.paperSize = static_cast<std::uint16_t>(dm.dmPaperSize);
  }
  if (has(DM_COPIES, offsetof(DEVMODEW, dmCopies), 2) && dm.dmCopies > 0) {
    s.copies = static_cast<std::uint16_t>(std::min<int>(dm.dmCopies, 999));
  }
  if (has(DM_PRINTQUALITY, offsetof(DEVMODEW, dmPrintQuality), 2) &&
      (dm.dmPrintQuality == 300 || dm.dmPrintQuality == 600)) {
    s.resolution = static_cast<std::uint16_t>(dm.dmPrintQuality);
  }
  if (has(DM_DEFAULTSOURCE, offsetof(DEVMODEW, dmDefaultSource), 2)) s.manualFeed = dm.dmDefaultSource == DMBIN_MANUAL;
  // The colour flag overrides the plane count just read. Monochrome forces 1 plane; colour keeps
  // 3, 4 or 6 and raises 1 to 4.
  if (has(DM_COLOR, offsetof(DEVMODEW, dmColor), 2)) {
    if (dm.dmColor == DMCOLOR_MONOCHROME) {
      s.planeCount = 1;
    } else if (s.planeCount == 1) {
      s.planeCount = 4;
    }
  }
  // The lower bound is tested first because the subtraction is unsigned and would wrap. Values 259
  // to 65794 give indexes 0 to 65535.
  if (has(DM_MEDIATYPE, offsetof(DEVMODEW, dmMediaType), 4) && dm.dmMediaType >= 259 && dm.dmMediaType - 259 <= 0xFFFF) {
    s.mediaIndex = static_cast<std::uint16_t>(dm.dmMediaType - 259);
  }
  return s;
}

LONG DocumentProperties(LPCWSTR device, DEVMODEW* out, const DEVMODEW* in, DWORD mode) {
  if (mode == 0) return static_cast<LONG>(sizeof(journal::DriverDevMode));
  DriverSettings s;
  s.printer.clear();
  // A null device gives an empty name, and characters beyond Latin-1 become question marks.
  // SettingsOf leaves the name alone, so the output names this device whatever `in` says.
  for (LPCWSTR c = device; c && *c && s.printer.size() < CCHDEVICENAME - 1; ++c) {
    s.printer.push_back(static_cast<char>(*c < 0x100 ? *c : '?'));
  }
  if ((mode & DM_IN_BUFFER) && in) {
    // The length comes from the input's own header, so `in` must point to a whole device mode,
    // driver's part included.
    const std::size_t size = std::size_t{in->dmSize} + in->dmDriverExtra;
    s = SettingsOf(std::string_view(reinterpret_cast<const char*>(in), size), s);
  }
  if ((mode & DM_OUT_BUFFER) && out) {
    const journal::DriverDevMode m = DevModeOf(s);
    // Writes the driver's part as well, so `out` needs the size that mode 0 returns, not just that
    // of a DEVMODEW.
    std::memcpy(out, &m, sizeof m);
  }
  return IDOK;
}

DriverSettings SettingsFor(const platform::PrinterDcRequest& request) {
  DriverSettings s;
  s.printer = request.queue;
  // A device mode settles everything; the request's separate paper, orientation, copies and
  // quality are then not looked at.
  if (!request.devMode.empty()) return SettingsOf(request.devMode, s);
  if (request.paperSize > 0 && FindPaper(static_cast<std::uint16_t>(request.paperSize))) {
    s.paperSize = static_cast<std::uint16_t>(request.paperSize);
  }
  s.landscape = request.orientation == DMORIENT_LANDSCAPE;
  if (request.copies > 0) s.copies = static_cast<std::uint16_t>(std::min(request.copies, 999));
  if (request.printQuality == 600) s.resolution = 600;
  return s;
}

platform::PrinterDcCaps CapsOf(const DriverSettings& s) {
  const page::Box area = s.PrintableArea();
  platform::PrinterDcCaps caps;
  // Margins can exceed a small sheet: 100 mm on both sides is 2362 dots at 300 dpi, while A6 is
  // 1240 wide. The extent is then 0, not negative.
  caps.horzRes = std::max(0, area.width());
  caps.vertRes = std::max(0, area.height());
  caps.logPixelsX = caps.logPixelsY = s.resolution;
  caps.physicalWidth = s.landscape ? s.LongSide() : s.ShortSide();
  caps.physicalHeight = s.landscape ? s.ShortSide() : s.LongSide();
  // The DC's origin, the printable area's corner, lies at the margins.
  const auto margins = s.PageMargins();
  caps.physicalOffsetX = margins[0];
  caps.physicalOffsetY = margins[1];
  return caps;
}

void AddImages(platform::PrinterDcPage dcPage, const DriverSettings& settings, page::Page* out) {
  const page::Box area = settings.PrintableArea();
  for (platform::PrinterDcImage& image : dcPage.images) {
    // The corner is not always 0, 0: on a 4-up sheet with margins of 11 and 23 dots, an image at
    // the DC's origin goes to 11, 23.
    const page::Box box{area.left + image.x, area.top + image.y, area.left + image.x + image.width,
                        area.top + image.y + image.height};
    if (image.mono) {
      page::MonoImage mono{box, image.columns, image.rows, std::move(image.pixels)};
      out->shapes.emplace_back(std::move(mono));
      continue;
    }
    page::ColourImage colour{box, image.columns, image.rows, {}};
    // Three bytes make a pixel, in the order red, green, blue; an incomplete pixel at the end is
    // dropped.
    colour.pixels.resize(image.pixels.size() / 3);
    for (std::size_t i = 0; i < colour.pixels.size(); ++i) {
      colour.pixels[i] = {image.pixels[i * 3], image.pixels[i * 3 + 1], image.pixels[i * 3 + 2]};
    }
    image.pixels = {};  // no second copy of the part while the next converts
    out->shapes.emplace_back(std::move(colour));
  }
}

bool DocumentBackend::StartDoc(const std::string& name) {
  document_ = {};
  document_.name = name.empty() ? "Document" : name;
  return true;
}

bool DocumentBackend::Page(platform::PrinterDcPage page) {
  try {
    document_.pages.emplace_back();
    // Moving the page in lets AddImages take over or release each image's pixels as it goes,
    // instead of holding both forms of the whole page.
    AddImages(std::move(page), settings_, &document_.pages.back());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool DocumentBackend::EndDoc() {
  const bool printed = Print(document_);
  // Cleared whether or not printing succeeded, so a failed document can't run into the next one.
  document_ = {};
  return printed;
}

}  // namespace mfp::outside::driver98
