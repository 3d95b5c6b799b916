// The MFP application's transfer loop: for each image the source has
// ready, it reads where the settings interface wants it, asks what the
// destination needs (a file name, a printer, an OCR output file), takes the
// image and hands it to the delivery, which runs to its end before the next
// image is asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mfpapp/delivery_rules.h"
#include "outside/wendrik/twain_driver.h"

namespace mfp::mfpapp {

// Texts of the program's string table.
enum TextId : UINT {
  kTextSettingsKey = 1,
  kTextCaption = 2,
  kTextDest = 4,
  kTextDstId = 5,
  kTextAcceptDataError = 7,
  kTextNotEnoughMemory = 8,
  kTextNoPrinter = 10,
  kTextPrinterError = 11,
  kTextTempFileError = 12,
  kTextWriteFileError = 13,
  kTextOpenApplicationError = 14,
  kTextInvalidDirectory = 15,
  kTextFolder = 16,
  kTextNotFound = 17,
};

// The header and colour table of the image handed over (1,064 bytes).
#pragma pack(push, 1)
struct ImageHeader {
  BITMAPINFOHEADER header;
  RGBQUAD colors[256];
};
#pragma pack(pop)
static_assert(sizeof(ImageHeader) == 1064);

// One image on its way: where it goes and its bytes.
struct ScannedImage {
  Destination destination;
  std::string target;     // the file the save prompt made (file destination)
  std::string ocrOutput;  // the text file the OCR prompt chose, if any
  ImageHeader header{};
  std::unique_ptr<BYTE[]> bits;
  std::uint32_t byteCount = 0;
};

// True when the header describes bits that fit in `byteCount` bytes: a
// positive width, bottom-up rows and a depth the application knows.
bool HeaderFits(const BITMAPINFOHEADER& header, std::uint32_t byteCount);

// What the loop asks of the program around it.
class LoopHost {
 public:
  virtual ~LoopHost() = default;
  // Asks for the file and makes it empty; false when cancelled or failed.
  virtual bool AskSaveFile(bool is48, std::string* target) = 0;
  virtual bool SelectPrinter() = 0;
  // False when cancelled; an empty name lets the delivery choose one.
  virtual bool AskOcrOutputFile(std::string* output) = 0;
  virtual void RaiseScannerWindow() {}
  // Delivers the image and returns when it is done; false when the
  // delivery could not start (the image is freed either way).
  virtual bool Deliver(ScannedImage image) = 0;
  // Shows the translated text `id` as an error box.
  virtual void Box(UINT id) = 0;
};

enum class LoopEnd {
  NoImage,      // the source had no image pending (or the format query failed)
  Failed,       // a prompt or the transfer failed: the transfer was cancelled
  OutOfMemory,  // the source was disabled and closed; the program ends
};

// Runs passes until one of them ends the loop.
LoopEnd RunTransferLoop(CTwainDriver& driver, LoopHost& host, HWND window);

}  // namespace mfp::mfpapp
