// The MFP application's decisions that depend on values alone: where an
// image goes, how a temporary or saved file is named, which source to open
// and how a page is cut into print bands.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

namespace mfp::mfpapp {

inline constexpr const char* kSettingsKey = "Software\\Kestrom\\TamraScan-MFP770\\V1.03";
inline constexpr const char* kFamily = "TamraScan-MFP770";
inline constexpr const char* kDefaultSource = "TamraScan-MFP770 V1.03";
// A source name's room, terminator included.
inline constexpr std::size_t kSourceNameBytes = 34;

// The destination the settings interface chose for the next image: its id
// ("1" file, "2" printer, 32 and up a program), the program's path and
// whether the image goes through OCR first.
struct Destination {
  std::string id = "1";
  std::string path;
  std::uint32_t needOcr = 0;
};

// Reads DstID and, for a program's id, the "Dest<id>" subkey's NeedOCR and
// Path from the current user's settings key. False (and the file
// destination) when DstID cannot be read.
bool ReadDestination(Destination* out);

enum class DeliveryKind { File, Print, Application };
DeliveryKind KindOf(const std::string& id);
// An id below 32 names no program; only a program's image can go to OCR.
std::uint16_t IdNumber(const std::string& id);
bool WantsOcr(const Destination& d);
// The path names the OCR program (asked for an output file before the scan).
bool PathIsOcrProgram(const Destination& d);
// ".tif" for 16- and 48-bit images, ".jpg" for a browser that is not
// given an OCR page (but never for 1 bit), else ".bmp".
std::string TemporaryExtension(const Destination& d, int bitCount);

// "<folder><prefix>N<ext>" for the first N from 1 that names no file; the
// file is not made. Empty when the folder is full (N would wrap).
std::string MakeTempFileName(const std::string& folder, const std::string& prefix, const std::string& ext);

// The file the save dialog's answer makes: folder (through the last '\'),
// the base name before the first '.' trimmed, and the rest after it; a
// 48-bit image always becomes ".tif".
std::string SaveTarget(const std::string& chosen, bool is48);

// The source to open from "source.dat"'s DS value: two characters or more
// give the name without its last character, one keeps the session's name,
// none gives the product's name.
std::string ChooseSource(const std::string& storedName, const std::string& sessionName);
// "source.dat" in the temp folder: an INI file whose [Default] DS value is
// the chosen source's name with a marker character after it (which the
// reader drops, and which keeps a name's trailing blanks).
std::string SourceFilePath();
std::string ReadStoredSource();
bool WriteStoredSource(const std::string& name);

// One StretchDIBits call of a page: destination and source rows.
struct Band {
  int destY, destHeight, srcY, srcHeight;
};
struct PagePlan {
  int width = 0, height = 0;  // the image's size on the page, in printer pixels
  std::vector<Band> bands;
};
struct PrinterMetrics {
  int dpiX, dpiY;        // LOGPIXELSX/Y
  int pageWidth, pageHeight;  // HORZRES/VERTRES
};
// Bytes of one row, rows padded to 4 bytes.
std::int64_t RowBytes(std::int64_t width, int bitCount);
// The band limit in bytes for a printable depth (1, 8, 24), else 0.
std::int64_t BandLimit(int bitCount);
// The image at its resolution on the printer's (a resolution of 0 prints
// one pixel per printer pixel), fitted to the page by the larger ratio,
// cut into bands of at most the depth's limit; the last band takes the
// rows left over. False for a depth that is not printed or a bad header.
bool PlanPage(const BITMAPINFOHEADER& header, const PrinterMetrics& printer, PagePlan* plan);

// A command line's item, quoted so that spaces in it stay within it.
std::string Quoted(const std::string& item);

}  // namespace mfp::mfpapp
