// Printer DCs on the driver stand-ins: pages of DC images become pages of
// the page description.
#include "outside/driver98/printer_dc.h"

#include <algorithm>
#include <new>

namespace mfp::outside::driver98 {

DriverSettings SettingsFor(const platform::PrinterDcRequest& request) {
  DriverSettings s;
  s.printer = request.queue;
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
    const page::Box box{area.left + image.x, area.top + image.y, area.left + image.x + image.width,
                        area.top + image.y + image.height};
    if (image.mono) {
      page::MonoImage mono{box, image.columns, image.rows, std::move(image.pixels)};
      out->shapes.emplace_back(std::move(mono));
      continue;
    }
    page::ColourImage colour{box, image.columns, image.rows, {}};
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
    AddImages(std::move(page), settings_, &document_.pages.back());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool DocumentBackend::EndDoc() {
  const bool printed = Print(document_);
  document_ = {};
  return printed;
}

}  // namespace mfp::outside::driver98
