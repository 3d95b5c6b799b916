// The settings of a Windows 2000 job from the device mode the spooler keeps
// for it: its public part and the driver's part.
#include <algorithm>

#include "journal/spooler2k/spl_job.h"
#include "platform/kernel/kernel.h"

namespace mfp::journal::spooler2k {

// Builds one JobSettings from two sources: page geometry, printer name, resolution and paper
// choices come from the public fields, while colour, adjustments, margins and alignment are copied
// from the driver's. Fields that are not assigned keep their value-initialised state. Apart from
// the name, each value is a plain copy or a small calculation.
JobSettings SettingsFromDevMode(const DriverDevMode& mode) {
  const DEVMODEW& dm = mode.dm;
  const JobSettings& driver = mode.driver;
  JobSettings s{};
  const auto paperWidth = static_cast<std::uint16_t>(dm.dmPaperWidth);
  const auto paperLength = static_cast<std::uint16_t>(dm.dmPaperLength);
  // Sorting the sides makes their stored order irrelevant: 2970 by 2100 gives 2100 and 2970, and
  // orientation alone then picks the page width.
  const std::uint16_t shorter = std::min(paperWidth, paperLength), longer = std::max(paperWidth, paperLength);
  const bool landscape = dm.dmOrientation == DMORIENT_LANDSCAPE;
  s.bandWidth = shorter;
  s.bandHeight = dm.dmPrintQuality == 300 ? 800 : 400;
  s.pageWidth = landscape ? longer : shorter;
  s.pageHeight = landscape ? shorter : longer;
  s.reserved8 = driver.reserved8;
  s.colorSelector = driver.colorSelector;
  // Selector 1 forces a single plane, whatever count the driver part holds.
  s.planeCount = driver.colorSelector == 1 ? std::uint16_t{1} : std::uint16_t{driver.planeCount};
  s.mediaIndex = static_cast<std::uint16_t>(dm.dmMediaType - 259);
  // The name may fill its array without a terminating zero, so the count also stops at the array's
  // size.
  std::size_t nameLength = 0;
  while (nameLength < CCHDEVICENAME && dm.dmDeviceName[nameLength] != 0) ++nameLength;
  char name[4 * CCHDEVICENAME] = {};
  const int n = WideCharToMultiByte(CP_ACP, 0, dm.dmDeviceName, static_cast<int>(nameLength), name, sizeof name,
                                    nullptr, nullptr);
  // A failed conversion copies nothing, and the last byte is left alone so that it stays zero as
  // the terminator.
  std::copy_n(name, std::min<std::size_t>(n > 0 ? n : 0, s.printerName.size() - 1), s.printerName.data());
  s.resolution = static_cast<std::uint16_t>(dm.dmPrintQuality);
  s.sheetFeeder = dm.dmDefaultSource == DMBIN_MANUAL ? 0 : 1;
  s.orientation = static_cast<std::uint16_t>(dm.dmOrientation);
  s.reverseOrder = driver.reverseOrder;
  s.paperSize = static_cast<std::uint16_t>(dm.dmPaperSize);
  s.copies = static_cast<std::uint16_t>(dm.dmCopies);
  s.highResolution = driver.highResolution;
  s.brightness = driver.brightness;
  s.contrast = driver.contrast;
  s.saturation = driver.saturation;
  s.redAdjust = driver.redAdjust;
  s.greenAdjust = driver.greenAdjust;
  s.blueAdjust = driver.blueAdjust;
  // No pages per sheet, no poster: those are the Windows 98 driver's.
  s.leftMargin = driver.leftMargin;
  s.topMargin = driver.topMargin;
  s.rightMargin = driver.rightMargin;
  s.bottomMargin = driver.bottomMargin;
  s.alignA = driver.alignA;
  s.alignB = driver.alignB;
  s.alignC = driver.alignC;
  s.alignD = driver.alignD;
  s.reserved108 = driver.reserved108;
  s.deviceOption = driver.deviceOption;
  return s;
}

}  // namespace mfp::journal::spooler2k
