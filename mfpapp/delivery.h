// The worker's side: delivers one image to a file, the printer, a program
// or the OCR program, and reports what went wrong in a box.
#pragma once

#include <string>

#include "mfpapp/transfer_loop.h"

namespace mfp::mfpapp {

inline constexpr const char* kDocumentName = "TamraScan-MFP770 picture";
inline constexpr const char* kOcrAppPathKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\sprint.exe";

// The printer calls a page needs; on a printer DC they are GDI's.
class PrintTarget {
 public:
  virtual ~PrintTarget() = default;
  virtual PrinterMetrics Metrics() = 0;
  virtual int StartDoc(const char* documentName) = 0;  // > 0 on success
  virtual int StartPage() = 0;
  virtual int StretchDIBits(int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                            const BITMAPINFO* info) = 0;  // 0 or GDI_ERROR fails
  virtual int EndPage() = 0;
  virtual int EndDoc() = 0;
};

// A printer DC as the print target.
class DcPrintTarget final : public PrintTarget {
 public:
  explicit DcPrintTarget(HDC dc) : dc_(dc) {}
  PrinterMetrics Metrics() override;
  int StartDoc(const char* documentName) override;
  int StartPage() override;
  int StretchDIBits(int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                    const BITMAPINFO* info) override;
  int EndPage() override;
  int EndDoc() override;

 private:
  HDC dc_;
};

// What the delivery needs from outside the program.
class DeliveryServices {
 public:
  virtual ~DeliveryServices() = default;
  // The image-file library's WriteImage: nonzero on success.
  virtual int WriteImage(const char* path, BITMAPINFO* header, BYTE* bits) = 0;
  // Opens the file with the program; false when the shell refused.
  virtual bool OpenWith(const std::string& program, const std::string& file) = 0;
  // The printer chosen before the scan, or null when there is none.
  virtual PrintTarget* Printer() = 0;
  // Shows text `id` (with `suffix` after it) as an error box.
  virtual void Box(UINT id, const std::string& suffix = {}) = 0;
  // The folder temporary files go to, ending in '\'.
  virtual std::string TempFolder() = 0;
};

// Prints the image in bands on one page; false (after box "Printer
// Error") when a call fails or the depth is not printed.
bool PrintBands(PrintTarget& printer, const ScannedImage& image, DeliveryServices& services);

// Delivers the image by its destination. False only when a program's
// temporary file could not be written (the caller then shows "Accept Data
// Error"); every other failure has shown its own box.
bool DeliverImage(ScannedImage& image, DeliveryServices& services);

// The OCR program registered under App Paths, empty when none is.
std::string OcrProgramPath();

// The short form of a path, or the path itself when it has none.
std::string ShortPath(const std::string& path);

// Makes `output` empty, runs `program image -out output` (each item in its
// short form, quoted) and waits for it to end. False when the output cannot
// be made or the program cannot start.
bool RunOcrProgram(const std::string& program, const std::string& image, const std::string& output);

}  // namespace mfp::mfpapp
