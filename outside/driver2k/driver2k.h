// A stand-in for the kernel-mode half of the Windows 2000 printer driver:
// it prints documents of the page description (outside/page) as that half
// does, by writing the graphics journal (journal/spooler2k/sindraum.h) into
// the spooler, one item per WritePrinter, where the driver's spooler hooks
// (SindraUm.dll) take it.
//
// The document starts with the device mode of the driver's settings (the
// public part and the driver's part with the margins in millimetres); every
// page is preceded by a page setup call. Like a banding driver it renders
// each page in the journal's bands (800 lines at 300 dpi, 400 at other
// resolutions) along the sheet's long side: page lines in portrait, page
// columns in landscape. Every drawing call that meets a band is issued for
// it with the band as its clip, so that the journal puts it into that band:
//   text            184 with the glyphs of the device font (outside/driver98's
//                   design) that meet the band; a background first as a
//                   brush fill of the text's box
//   line, outline   'f' strokes, outlines as closed figures; long paths in
//                   several point blocks
//   filled rect     'e' brush fill with a solid brush, cut to the band
//   polygon         'g' fill of its points
//   ellipse         'g' fill of its outline as a polygon
//   1-bit image     'd' (or 'M' when scaled) of a 1-bit surface with a black
//                   and white colour table
//   24-bit image    'd' (or 'M') of a 24-bit surface
// The points of paths count from the origin the journal adds (PathOrigin),
// so that the recorded points are the page's.
//
// The brush data of fills is this stand-in's own (the journal carries its
// head to the print monitor unread): BrushDataHead below, a solid brush.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "journal/spooler2k/sindraum.h"
#include "outside/driver98/driver98.h"
#include "outside/driver98/printer_dc.h"
#include "outside/page/page.h"

namespace mfp::outside::driver2k {

// The choices of the driver's dialog are those of the Windows 98 driver;
// pages per sheet, posters and copies at the end are not this driver's.
using DriverSettings = driver98::DriverSettings;

// The head of the brush data block of this driver's fills.
struct BrushDataHead {
  journal::LeI32 hatch;  // -1: a solid brush of the brush colour; 0..5 hatches
  journal::LeU32 hatchColour;
  journal::LeU32 backColour;
  std::array<std::uint8_t, 20> reserved{};
};
static_assert(journal::FixedRecord<BrushDataHead> && sizeof(BrushDataHead) == journal::kBrushDataHeadBytes);

// The device mode the driver starts its documents with.
using driver98::DevModeOf;
// The page setup call before each page.
journal::PageSetupBlock PageSetupOf(const DriverSettings& settings);

// Where the driver's output goes.
class SpoolerPort {
 public:
  virtual ~SpoolerPort() = default;
  // Starts the document; its job id, or 0 with the reason in *error.
  virtual DWORD StartDoc(const std::string& name, const journal::DriverDevMode& mode, std::string* error) = 0;
  virtual bool StartPage() = 0;
  // One item of the graphics journal.
  virtual bool Write(std::span<const std::uint8_t> item) = 0;
  virtual bool EndPage() = 0;
  virtual bool EndDoc() = 0;
  virtual void Abort() = 0;
};

// The machine's spooler: the printer named in the settings, opened with the
// device mode, a document of the graphics journal on it (its writes go
// through the spooler hooks of the printer's driver).
class PrinterPort final : public SpoolerPort {
 public:
  explicit PrinterPort(std::string printer) : printer_(std::move(printer)) {}
  ~PrinterPort() override;
  PrinterPort(const PrinterPort&) = delete;
  PrinterPort& operator=(const PrinterPort&) = delete;

  DWORD StartDoc(const std::string& name, const journal::DriverDevMode& mode, std::string* error) override;
  bool StartPage() override;
  bool Write(std::span<const std::uint8_t> item) override;
  bool EndPage() override;
  bool EndDoc() override;
  void Abort() override;
  // The spooler's error code when it refused to open the printer or start
  // the document (0 when it did not refuse).
  DWORD refusal() const { return refusal_; }

 private:
  std::string printer_;
  HANDLE handle_{};
  DWORD refusal_ = 0;
};

// What a document's printing did.
struct PrintReport {
  DWORD jobId = 0;
  unsigned pages = 0;
  unsigned calls = 0;  // calls of the graphics journal, page setups included
  unsigned items = 0;  // writes of the graphics journal
  std::string error;   // why it failed
};

class Driver2k {
 public:
  Driver2k(SpoolerPort& port, const DriverSettings& settings) : port_(port), settings_(settings) {}

  // Prints the document. False (with the reason in the report, nothing left
  // queued) when the settings are not this driver's or the spooler fails a
  // step.
  bool Print(const page::Document& document, PrintReport* report);

  std::uint16_t PageWidth() const;
  std::uint16_t PageHeight() const;

 private:
  SpoolerPort& port_;
  DriverSettings settings_;
};

}  // namespace mfp::outside::driver2k
