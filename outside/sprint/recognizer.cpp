// Recognition through Debian's tesseract (its English data, at the
// distribution's data path) over leptonica's image readers. The recogniser
// is loaded at run time: its OpenMP runtime reads its thread settings once,
// when it is loaded, and left to itself spins a thread per core, which on a
// busy machine makes a page take many times as long. So the limit is set
// first and the library loaded after.
#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/capi.h>

#include <cstdlib>
#include <memory>

#include "outside/sprint/ocr.h"

namespace mfp::outside::sprint {
namespace {

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

bool IsAcceptedFormat(l_int32 format) {
  switch (format) {
    case IFF_BMP:
    case IFF_JFIF_JPEG:
    case IFF_PNG:
    case IFF_GIF:
    case IFF_TIFF:
    case IFF_TIFF_PACKBITS:
    case IFF_TIFF_RLE:
    case IFF_TIFF_G3:
    case IFF_TIFF_G4:
    case IFF_TIFF_LZW:
    case IFF_TIFF_ZIP:
    case IFF_TIFF_JPEG: return true;
    default: return false;
  }
}

// The image as the recogniser takes it: 1, 8 or 32 bits a pixel, without a
// colour map.
PixPtr Normalized(PixPtr pix) {
  if (pixGetColormap(pix.get())) pix.reset(pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
  if (pix && pixGetDepth(pix.get()) == 16) pix.reset(pixConvert16To8(pix.get(), L_MS_BYTE));
  return pix;
}

// The recogniser's C interface, from the shared library.
class Recognizer {
 public:
  Recognizer() {
    setenv("OMP_THREAD_LIMIT", "1", 0);  // unless the user chose otherwise
    for (const char* name : {"libtesseract.so.5", "libtesseract.so"}) {
      library_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (library_) break;
    }
    if (!library_) return;
    ok_ = Bind(create_, "TessBaseAPICreate") && Bind(destroy_, "TessBaseAPIDelete") &&
          Bind(setVariable_, "TessBaseAPISetVariable") && Bind(init_, "TessBaseAPIInit3") &&
          Bind(setPageSegMode_, "TessBaseAPISetPageSegMode") && Bind(setImage_, "TessBaseAPISetImage2") &&
          Bind(setResolution_, "TessBaseAPISetSourceResolution") && Bind(text_, "TessBaseAPIGetUTF8Text") &&
          Bind(deleteText_, "TessDeleteText") && Bind(end_, "TessBaseAPIEnd");
  }
  ~Recognizer() {
    if (library_) dlclose(library_);
  }
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  // The page's text, or nullopt with `error` set.
  std::optional<std::string> Run(Pix* pix, OcrError* error) {
    if (!ok_) {
      *error = {OcrFailure::NoEngine, "the recogniser (libtesseract) cannot be loaded"};
      return std::nullopt;
    }
    TessBaseAPI* api = create_();
    // Its notes (estimated resolution, empty pages) are not errors.
    setVariable_(api, "debug_file", "/dev/null");
    std::optional<std::string> result;
    if (init_(api, nullptr, "eng") != 0) {
      *error = {OcrFailure::NoEngine, "the recogniser's English data cannot be loaded"};
    } else {
      setPageSegMode_(api, tesseract::PSM_AUTO);
      setImage_(api, pix);
      if (pixGetXRes(pix) < 70) setResolution_(api, 300);
      if (char* text = text_(api)) {
        result = std::string(text);
        deleteText_(text);
      } else {
        *error = {OcrFailure::NoEngine, "the recogniser failed on the image"};
      }
      end_(api);
    }
    destroy_(api);
    return result;
  }

 private:
  template <class F>
  bool Bind(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(library_, name));
    return f != nullptr;
  }

  void* library_ = nullptr;
  bool ok_ = false;
  decltype(&TessBaseAPICreate) create_ = nullptr;
  decltype(&TessBaseAPIDelete) destroy_ = nullptr;
  decltype(&TessBaseAPISetVariable) setVariable_ = nullptr;
  decltype(&TessBaseAPIInit3) init_ = nullptr;
  decltype(&TessBaseAPISetPageSegMode) setPageSegMode_ = nullptr;
  decltype(&TessBaseAPISetImage2) setImage_ = nullptr;
  decltype(&TessBaseAPISetSourceResolution) setResolution_ = nullptr;
  decltype(&TessBaseAPIGetUTF8Text) text_ = nullptr;
  decltype(&TessDeleteText) deleteText_ = nullptr;
  decltype(&TessBaseAPIEnd) end_ = nullptr;
};

}  // namespace

std::optional<std::string> RecognizeText(std::span<const std::uint8_t> file, OcrError* error) {
  // Leptonica's messages would add lines to the program's one line of error.
  setMsgSeverity(L_SEVERITY_NONE);
  l_int32 format = IFF_UNKNOWN;
  if (file.size() < 12 || findFileFormatBuffer(file.data(), &format) != 0 || !IsAcceptedFormat(format)) {
    *error = {OcrFailure::NotAnImage, "not an image file (BMP, TIFF, JPEG, PNG or GIF)"};
    return std::nullopt;
  }
  PixPtr pix(pixReadMem(file.data(), file.size()));
  if (pix) pix = Normalized(std::move(pix));
  if (!pix) {
    *error = {OcrFailure::NotAnImage, "the image file is damaged or of a kind that cannot be read"};
    return std::nullopt;
  }
  Recognizer recognizer;
  return recognizer.Run(pix.get(), error);
}

}  // namespace mfp::outside::sprint
