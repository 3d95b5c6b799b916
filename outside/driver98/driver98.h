// A stand-in for the 16-bit Windows 98 printer driver: it prints documents
// of the page description (outside/page) by calling the journal's exports
// (journal/vemo32a.h) as that driver does, with the structures of the
// printer-driver interface built byte for byte.
//
// How it bands. Like a banding GDI driver it renders each page in bands of
// the journal's height (800 lines at 300 dpi, 400 at other resolutions) cut
// along the sheet's long side: on a portrait page horizontal strips of page
// lines [k x h, (k + 1) x h), on a landscape page vertical strips of page
// columns. For each band it issues every drawing call that meets the band,
// with the band as BandWindow and as clip rectangle (intersected with the
// shape's own extent), so no call is recorded twice:
//   text             ExtTextOut32 with the built-in device font (font.h),
//                    its widths, and an opaque rectangle when the text has
//                    a background
//   line, outline    Output32, style 18 (polyline), with the pen
//   filled rect      BitBlt32 without source (PATCOPY) with a solid brush,
//                    its destination cut to the band
//   polygon          Output32, style 5 (poly-scan-line), scans cut to the band
//   ellipse          Output32, style 4 (scan lines), one call a line
//   1-bit image      BitBlt32 from a 1-bit device bitmap (SRCCOPY), cut to
//                    the band with the source origin moved alike; scaled
//                    images with DevStretchBlt32
//   24-bit image     DIBitsToDevice32 of the whole DIB, or StretchDIB32 when
//                    scaled, clipped to the band
// N-up and poster documents are banded the same way in their page
// coordinates; the journal lays the pages out on the sheet.
//
// Page coordinates are device coordinates, from the printable area's top
// left corner, as the journals, the print monitor and the command
// processor take them (DriverSettings::PrintableArea); an N-up page is the
// whole paper (its sheet has no margins), a poster's page its printable
// area (the journal gets it as the page, its sheets no margins).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "journal/vemo32a.h"
#include "outside/page/page.h"

namespace mfp::outside::driver98 {

// The exports, in the order of journal::kVemo32aExports.
enum class Export : unsigned {
  kStartDoc32,
  kEndDoc32,
  kOnePageDump32,
  kBitBlt32,
  kOutput32,
  kExtTextOut32,
  kDIBitsToDevice32,
  kStretchDIB32,
  kDevStretchBlt32,
  kSetToLandscape,
  kSetToPortrait,
  kPixel32,
  kDIBBlt32,
  kBitmapBits32,
  kDeviceSelectBitmap32,
};
inline constexpr unsigned kExportCount = 15;

using Slots = std::array<ArgSlot, 12>;

// Where the driver's calls go.
class JournalPort {
 public:
  virtual ~JournalPort() = default;
  // One export with its twelve slots (EndDoc32 takes the first only).
  virtual DWORD Call(Export which, const Slots& slots) = 0;
};

// Vemo32a.dll, loaded as the 16-bit driver finds it (the system folder of
// the machine) and bound by name.
class LoadedJournal final : public JournalPort {
 public:
  // Null with the reason when the library or one of its exports is missing.
  static std::unique_ptr<LoadedJournal> Load(std::string* error);
  ~LoadedJournal() override;
  LoadedJournal(const LoadedJournal&) = delete;
  LoadedJournal& operator=(const LoadedJournal&) = delete;

  DWORD Call(Export which, const Slots& slots) override;

 private:
  LoadedJournal() = default;
  HMODULE module_{};
  std::array<void*, kExportCount> entries_{};
};

// The paper codes the driver knows, with their sides.
struct Paper {
  std::uint16_t code;
  const char* name;
  std::uint16_t shortTenthsMm, longTenthsMm;
};
// Letter, Legal, A4, A5, B5, A6.
const std::array<Paper, 6>& Papers();
// The paper of a code or a name ("a4", "letter", ...), or null.
const Paper* FindPaper(std::uint16_t code);
const Paper* FindPaper(std::string_view name);

// What the user chose in the driver's dialog.
struct DriverSettings {
  std::string printer = "MFP Printer";
  std::uint16_t paperSize = 9;  // a code of Papers()
  std::uint16_t resolution = 300;
  bool landscape = false;  // switched with SetToLandscape after StartDoc32
  std::uint16_t pagesPerSheet = 1;
  std::uint16_t posterTiles = 1;
  bool reverseOrder = false;
  std::uint16_t copies = 1;
  std::optional<std::uint16_t> copiesAtEnd;  // given to EndDoc32 in a settings block
  // Millimetres, in the order left, top, right, bottom of the portrait sheet.
  std::array<std::uint16_t, 4> marginsMm = {5, 5, 5, 5};
  std::uint16_t planeCount = 4;
  std::uint16_t mediaIndex = 0;
  bool manualFeed = false;
  bool highResolution = false;

  // Which journal takes the pages: it decides the margins in dots.
  enum class Journal { k98, k2000 };
  Journal journal = Journal::k98;

  // The sides of the sheet in dots (0 for an unknown paper).
  std::uint16_t ShortSide() const;
  std::uint16_t LongSide() const;
  // The page's margins in dots as its orientation sees them (left, top,
  // right, bottom), as the journal makes them of the millimetres: on
  // Windows 98 v = mm x dpi / 25.4; on Windows 2000 v - 1 left and top and
  // v + 1 right and bottom, raised to the paper's minimums.
  std::array<std::int32_t, 4> PageMargins() const;
  // Sheets of several pages (N-up) or of a poster's tiles have no margins
  // of their own: the layout places the sub-pages, and the tiles abut.
  bool MarginlessSheets() const { return pagesPerSheet != 1 || posterTiles != 1; }
  // The printable part of the page in the driver's page coordinates. These
  // count from the printable area's top left corner, as a printer DC's do,
  // except on an N-up sheet: there the page is the whole paper, its margins
  // inside it, and the journal shrinks it into its sub-page.
  page::Box PrintableArea() const;
  // The page the journal lays out, as oriented: the paper; a poster's is
  // its printable area, which the tiles share out whole.
  std::uint16_t JournalPageWidth() const;
  std::uint16_t JournalPageHeight() const;
  // Lines of the driver's bands.
  std::uint16_t BandHeight() const { return resolution == 300 ? 800 : 400; }
  // The block StartDoc32 receives: the portrait page, margins in
  // millimetres (none on N-up and poster sheets).
  journal::JobSettings ToJobSettings() const;
};

// What a document's printing did.
struct PrintReport {
  DWORD startDoc = 0;  // StartDoc32's answer
  DWORD endDoc = 0;    // EndDoc32's answer
  std::array<unsigned, kExportCount> calls{};  // calls of each export
  unsigned refused = 0;  // drawing calls answered 0
};

class Driver98 {
 public:
  Driver98(JournalPort& journal, const DriverSettings& settings) : journal_(journal), settings_(settings) {}

  // Prints the document: StartDoc32 (and SetToLandscape), every page band
  // by band and OnePageDump32 after it, EndDoc32. False when the journal
  // refused the start or the end of the document.
  bool Print(const page::Document& document, PrintReport* report);

  // The page's sides in the driver's page coordinates (the journal's page).
  std::uint16_t PageWidth() const { return settings_.JournalPageWidth(); }
  std::uint16_t PageHeight() const { return settings_.JournalPageHeight(); }

 private:
  void PrintPage(const page::Page& page, PrintReport* report);

  JournalPort& journal_;
  DriverSettings settings_;
};

}  // namespace mfp::outside::driver98
