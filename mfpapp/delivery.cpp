/*
 * Takes one scanned image to where its destination id says: an existing file, the chosen printer,
 * or a program, with an optional pass through the OCR program. DeliverImage picks the route and
 * leaves image writing, program starts and boxes to DeliveryServices, while PrintBands sends the
 * bands that PlanPage worked out to a PrintTarget. For a program the image first becomes a
 * temporary file; with OCR that file is read into a text file and deleted again, and the text is
 * what the program opens.
 */
#include "mfpapp/delivery.h"

#include "platform/gdi/printdc.h"
#include "platform/kernel/find_file.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/registry.h"

namespace mfp::mfpapp {
namespace {

BITMAPINFO* Info(ScannedImage& image) { return reinterpret_cast<BITMAPINFO*>(&image.header); }

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Covers both conventions of the GDI calls: StartDoc and its kin give a value above 0 on success,
// while StretchDIBits fails with 0 or GDI_ERROR.
bool Succeeded(int r) { return r > 0 && static_cast<unsigned>(r) != GDI_ERROR; }

}  // namespace

std::string ShortPath(const std::string& path) {
  char buffer[MAX_PATH] = {};
  const DWORD n = GetShortPathNameA(path.c_str(), buffer, MAX_PATH);
  // A result of MAX_PATH or more is the size that would have been needed, not a length, so the
  // buffer is not used then.
  return n > 0 && n < MAX_PATH ? std::string(buffer, n) : path;
}

PrinterMetrics DcPrintTarget::Metrics() {
  return {GetDeviceCaps(dc_, LOGPIXELSX), GetDeviceCaps(dc_, LOGPIXELSY), GetDeviceCaps(dc_, HORZRES),
          GetDeviceCaps(dc_, VERTRES)};
}
int DcPrintTarget::StartDoc(const char* name) {
  DOCINFOA doc{sizeof(DOCINFOA), name, nullptr, nullptr, 0};
  return StartDocA(dc_, &doc);
}
int DcPrintTarget::StartPage() { return ::StartPage(dc_); }
int DcPrintTarget::StretchDIBits(int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                                 const BITMAPINFO* info) {
  return ::StretchDIBits(dc_, x, y, w, h, sx, sy, sw, sh, bits, info, DIB_RGB_COLORS, SRCCOPY);
}
int DcPrintTarget::EndPage() { return ::EndPage(dc_); }
int DcPrintTarget::EndDoc() { return ::EndDoc(dc_); }

// The ok flag chains the calls: after the first failure the remaining ones are skipped, except
// EndDoc, and a single box reports the failure whichever call it was.
bool PrintBands(PrintTarget& printer, const ScannedImage& image, DeliveryServices& services) {
  PagePlan plan;
  if (!PlanPage(image.header.header, printer.Metrics(), &plan)) {
    services.Box(kTextPrinterError);
    return false;
  }
  const auto* info = reinterpret_cast<const BITMAPINFO*>(&image.header);
  const int width = image.header.header.biWidth;
  bool ok = Succeeded(printer.StartDoc(kDocumentName));
  const bool started = ok;
  ok = ok && Succeeded(printer.StartPage());
  for (const Band& b : plan.bands) {
    if (!ok) break;
    ok = Succeeded(printer.StretchDIBits(0, b.destY, plan.width, b.destHeight, 0, b.srcY, width, b.srcHeight,
                                         image.bits.get(), info));
  }
  ok = ok && Succeeded(printer.EndPage());
  if (started) ok = Succeeded(printer.EndDoc()) && ok;  // a started document is always ended
  if (!ok) services.Box(kTextPrinterError);
  return ok;
}

std::string OcrProgramPath() {
  HKEY key{};
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOcrAppPathKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char value[256] = {};
  // One byte less than the buffer, so the zeroed last byte still ends a value stored without its
  // terminator.
  DWORD size = 255;
  const LONG r = RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? std::string(value) : std::string();
}

bool RunOcrProgram(const std::string& program, const std::string& image, const std::string& output) {
  // The output has to exist before the command is built, since GetShortPathNameA resolves only
  // existing files; CREATE_ALWAYS also empties a file left from before.
  HANDLE file = CreateFileA(output.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  std::string command =
      Quoted(ShortPath(program)) + " " + Quoted(ShortPath(image)) + " -out " + Quoted(ShortPath(output));
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  // The wait has no time limit and the exit code is not looked at: true means the program ran and
  // ended, not that it recognised any text.
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

bool DeliverImage(ScannedImage& image, DeliveryServices& services) {
  switch (KindOf(image.destination.id)) {
    case DeliveryKind::File:
      // The target must already exist: an empty or missing one is reported as a write error
      // without WriteImage being called.
      if (image.target.empty() || !Exists(image.target) ||
          !services.WriteImage(image.target.c_str(), Info(image), image.bits.get())) {
        services.Box(kTextWriteFileError);
      }
      return true;
    case DeliveryKind::Print:
      if (PrintTarget* printer = services.Printer()) {
        PrintBands(*printer, image, services);
      } else {
        services.Box(kTextNoPrinter);
      }
      return true;
    case DeliveryKind::Application:
      break;
  }
  const Destination& d = image.destination;
  const std::string temp = services.TempFolder();
  const std::string picture =
      MakeTempFileName(temp, "scanimage", TemporaryExtension(d, image.header.header.biBitCount));
  if (picture.empty() || !services.WriteImage(picture.c_str(), Info(image), image.bits.get())) {
    services.Box(kTextTempFileError);
    return false;
  }
  if (!WantsOcr(d)) {
    // The application that opens the image reads it when it likes and
    // keeps it; one that did not start leaves nobody to read it.
    if (!services.OpenWith(d.path, picture)) {
      DeleteFileA(picture.c_str());
      services.Box(kTextOpenApplicationError);
    }
    return true;
  }
  // With an output file chosen, the text stays there and no program is opened; otherwise it goes
  // into a new temporary .txt, which the destination's program then opens.
  const bool chosen = !image.ocrOutput.empty();
  const std::string text = chosen ? image.ocrOutput : MakeTempFileName(temp, "AnyPage", ".txt");
  const std::string ocr = OcrProgramPath();
  const bool read = !ocr.empty() && !text.empty() && RunOcrProgram(ocr, picture, text);
  // The OCR program has ended (it is waited for): nobody needs the image
  // made for it any more.
  DeleteFileA(picture.c_str());
  if (!read) {
    services.Box(kTextOpenApplicationError, "\n--Quillon OCR Sprint");
    return true;
  }
  if (!chosen && !services.OpenWith(d.path, text)) services.Box(kTextOpenApplicationError);
  return true;
}

}  // namespace mfp::mfpapp
