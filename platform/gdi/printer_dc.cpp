// Printer DCs: a page's StretchDIBits calls recorded and handed to the
// queue's printer-DC backend at EndPage.
#include "platform/gdi/printer_dc.h"

#include <algorithm>
#include <limits>
#include <new>
#include <map>
#include <mutex>
#include <utility>

#include "platform/gdi/blit.h"
#include "platform/gdi/dc.h"
#include "platform/kernel/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/machine/control.h"
#include "platform/spooler/spooler_internal.h"
#include "platform/spooler/winspool.h"

namespace mfp::gdi {

using platform::Fail;
using platform::PrinterDcBackendFactory;

namespace {

// The registry of backends, shared by the whole process: RegisterPrinterDcBackend writes the map
// and PrinterDc::Open reads it through Find, both under the lock. Keys are case-folded on both
// sides, so a driver name matches in whatever case it was registered.
struct Backends {
  std::mutex lock;
  std::map<std::u16string, PrinterDcBackendFactory> byDriver;  // case-folded names

  static Backends& Get() {
    static Backends backends;
    return backends;
  }
  // A backend registered for the driver itself wins over the "*" one; null when there is neither.
  // The lock is released on return, so the factory is called without it.
  PrinterDcBackendFactory Find(const std::string& driver) {
    std::lock_guard hold(lock);
    auto it = byDriver.find(platform::FoldCase(platform::Utf8ToUtf16(driver)));
    if (it == byDriver.end()) it = byDriver.find(u"*");
    return it == byDriver.end() ? nullptr : it->second;
  }
};

// The colour of a two-colour palette entry counts as ink when it is dark.
bool Dark(const RGBQUAD& c) { return 299 * c.rgbRed + 587 * c.rgbGreen + 114 * c.rgbBlue < 128 * 1000; }

// Copies the source part (columns sx.., rows top.. counted from the top)
// in the form of PrinterDcImage.
bool CopyPart(const Bitmap& dib, int sx, int top, int sw, int sh, platform::PrinterDcImage* out) {
  out->columns = sw;
  out->rows = sh;
  out->mono = dib.bpp() == 1;
  const std::size_t perPixel = out->mono ? 1 : 3;
  if (!platform::AllocationAllowed()) return false;
  try {
    out->pixels.resize(std::size_t(sw) * std::size_t(sh) * perPixel);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::uint8_t* to = out->pixels.data();
  // 24-bit rows can be read in place: a DIB stores blue, green, red, and the output wants red,
  // green, blue, hence the swapped indexes.
  if (dib.bpp() == 24) {
    for (int r = 0; r < sh; ++r) {
      const std::uint8_t* from = dib.Row(top + r) + std::size_t(sx) * 3;
      for (int c = 0; c < sw; ++c, from += 3, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
      }
    }
    return true;
  }
  std::vector<std::uint32_t> values(static_cast<std::size_t>(sw));
  const auto& palette = dib.palette();
  for (int r = 0; r < sh; ++r) {
    // At other depths the row is first unpacked to one pixel value per column, which is then
    // looked up as ink or as a colour.
    Unpack(dib, top + r, sx, sw, values.data());
    for (std::uint32_t v : values) {
      // A value beyond the end of the palette has no colour to judge and counts as no ink.
      if (out->mono) {
        *to++ = v < palette.size() && Dark(palette[v]) ? 1 : 0;
      } else {
        const COLORREF c = dib.ToColor(v);
        *to++ = GetRValue(c);
        *to++ = GetGValue(c);
        *to++ = GetBValue(c);
      }
    }
  }
  return true;
}

}  // namespace

// The flavour's printer graphics module, once loaded, stays loaded for the
// process, so the backend it registered stays valid.
HMODULE PrinterGraphicsModule() {
  static std::mutex lock;
  static HMODULE loaded{};
  std::lock_guard hold(lock);
  if (loaded) return loaded;
  const bool win98 = platform::CurrentSettings().flavour == platform::Flavour::Windows98;
  loaded = LoadLibraryA(win98 ? platform::kPrinterGraphicsModule98 : platform::kPrinterGraphicsModule2000);
  return loaded;
}

namespace {

template <class Mode>
std::string DevModeForDc(std::u16string_view queue, const Mode* mode) {
  std::optional<std::string> given = mode ? platform::spooler::WideDevMode(mode) : std::nullopt;
  if (given && mode->dmDriverExtra > 0) return *given;
  // A string_view need not end in a null, which the API call needs, so the name is copied.
  std::u16string name(queue);
  HANDLE printer{};
  std::string made;
  if (OpenPrinterW(name.c_str(), &printer, nullptr)) {
    // With a mode of 0 the call only reports the bytes needed, driver part included. The test
    // below also turns away negative error results before they could become a buffer size.
    const LONG size = DocumentPropertiesW(HWND{}, printer, nullptr, nullptr, nullptr, 0);
    if (size >= static_cast<LONG>(sizeof(DEVMODEW))) {
      made.assign(static_cast<std::size_t>(size), '\0');
      const DWORD asked = DM_OUT_BUFFER | (given ? DM_IN_BUFFER : 0u);
      if (DocumentPropertiesW(HWND{}, printer, nullptr, reinterpret_cast<DEVMODEW*>(made.data()),
                              given ? reinterpret_cast<DEVMODEW*>(given->data()) : nullptr, asked) != IDOK) {
        // A failed call may leave the buffer half filled; emptying it selects the fallback after
        // the handle is closed.
        made.clear();
      }
    }
    ClosePrinter(printer);
  }
  if (!made.empty()) return made;
  return given.value_or(std::string());
}

}  // namespace

std::string PrinterDcDevMode(std::u16string_view queue, const DEVMODEA* mode) { return DevModeForDc(queue, mode); }
std::string PrinterDcDevMode(std::u16string_view queue, const DEVMODEW* mode) { return DevModeForDc(queue, mode); }

// A DC destroyed with a document open, a failed one included, drops it, so that the backend isn't
// left with an unfinished document.
PrinterDc::~PrinterDc() {
  if (state_ != State::Idle) backend_->Abort();
}

std::unique_ptr<PrinterDc> PrinterDc::Open(platform::PrinterDcRequest request) {
  const std::u16string queue = platform::FoldCase(platform::Utf8ToUtf16(request.queue));
  bool found = false;
  for (const auto& q : platform::PrinterQueues()) {
    if (platform::FoldCase(q.name) != queue) continue;
    // From here on the request carries the queue's own spelling and its driver, whatever case the
    // caller used; the driver name then selects the factory.
    request.queue = platform::Utf16ToUtf8(q.name);
    request.driver = platform::Utf16ToUtf8(q.driver);
    found = true;
    break;
  }
  if (!found) return Fail(ERROR_INVALID_PRINTER_NAME, nullptr);
  PrinterDcBackendFactory factory = Backends::Get().Find(request.driver);
  if (!factory) {
    // Loading the module can register a backend as a side effect, so the second lookup, not the
    // module handle, decides.
    PrinterGraphicsModule();
    factory = Backends::Get().Find(request.driver);
  }
  if (!factory) return Fail(ERROR_UNKNOWN_PRINTER_DRIVER, nullptr);
  std::string error;
  auto backend = factory(request, &error);
  if (!backend) return Fail(ERROR_UNKNOWN_PRINTER_DRIVER, nullptr);
  return std::make_unique<PrinterDc>(std::move(backend));
}

int PrinterDc::Caps(int index) const {
  switch (index) {
    case TECHNOLOGY: return DT_RASPRINTER;
    case HORZRES: return caps_.horzRes;
    case VERTRES: return caps_.vertRes;
    case LOGPIXELSX: return caps_.logPixelsX;
    case LOGPIXELSY: return caps_.logPixelsY;
    case PHYSICALWIDTH: return caps_.physicalWidth;
    case PHYSICALHEIGHT: return caps_.physicalHeight;
    case PHYSICALOFFSETX: return caps_.physicalOffsetX;
    case PHYSICALOFFSETY: return caps_.physicalOffsetY;
    // Millimetres from pixels, at 25.4 to the inch and rounded down: 4800 pixels at 600 dpi give
    // 4800 * 254 / 6000 = 203. The product is 64-bit so that large pages don't overflow, and a
    // resolution of 0 gives 0 instead of a division by zero.
    case HORZSIZE: return caps_.logPixelsX ? int(std::int64_t(caps_.horzRes) * 254 / (caps_.logPixelsX * 10)) : 0;
    case VERTSIZE: return caps_.logPixelsY ? int(std::int64_t(caps_.vertRes) * 254 / (caps_.logPixelsY * 10)) : 0;
    case BITSPIXEL: return 24;
    case PLANES: return 1;
    case RASTERCAPS: return RC_BITBLT | RC_DI_BITMAP | RC_STRETCHDIB | RC_BANDING;
    default: return 0;
  }
}

// Documents run Idle, Document, Page, back to Document for each page, then Idle. A document the
// backend refuses takes no number and leaves the DC Idle.
int PrinterDc::StartDoc(const std::string& name) {
  if (state_ != State::Idle) return Fail(ERROR_INVALID_PARAMETER, SP_ERROR);
  if (!backend_->StartDoc(name)) return Fail(ERROR_PRINT_CANCELLED, SP_ERROR);
  state_ = State::Document;
  return ++jobs_;
}

int PrinterDc::StartPage() {
  if (state_ != State::Document) return Fail(ERROR_INVALID_PARAMETER, SP_ERROR);
  page_ = {};
  state_ = State::Page;
  return 1;
}

int PrinterDc::EndPage() {
  if (state_ != State::Page) return Fail(ERROR_INVALID_PARAMETER, SP_ERROR);
  // The page is moved out before the backend sees it, so no images stay behind whether it is
  // accepted or refused.
  platform::PrinterDcPage page = std::exchange(page_, {});
  if (!backend_->Page(std::move(page))) {
    // Failed accepts no more pages or images; only EndDoc and AbortDoc lead out of it.
    state_ = State::Failed;
    return Fail(ERROR_PRINT_CANCELLED, SP_ERROR);
  }
  state_ = State::Document;
  return 1;
}

int PrinterDc::EndDoc() {
  if (state_ == State::Idle) return Fail(ERROR_INVALID_PARAMETER, SP_ERROR);
  // A page left open is ended with the document, as GDI does.
  if (state_ == State::Page && EndPage() <= 0) state_ = State::Failed;
  if (state_ == State::Failed) {
    backend_->Abort();
    state_ = State::Idle;
    return Fail(ERROR_PRINT_CANCELLED, SP_ERROR);
  }
  // Idle is set before the backend prints, so the document is over for this DC even when printing
  // fails, and the destructor won't abort it.
  state_ = State::Idle;
  return backend_->EndDoc() ? 1 : Fail(ERROR_PRINT_CANCELLED, SP_ERROR);
}

int PrinterDc::AbortDoc() {
  if (state_ == State::Idle) return Fail(ERROR_INVALID_PARAMETER, SP_ERROR);
  backend_->Abort();
  page_ = {};
  state_ = State::Idle;
  return 1;
}

int PrinterDc::StretchDIBits(int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                             const BITMAPINFO* info, UINT usage, DWORD rop) {
  if (state_ != State::Page) return Fail(ERROR_INVALID_PARAMETER, 0);
  if (rop != SRCCOPY || !info) return Fail(ERROR_INVALID_PARAMETER, 0);
  // Widened before the sign is dropped, because the lowest 32-bit height has no positive 32-bit
  // counterpart; the range check then rejects it.
  const std::int64_t height = info->bmiHeader.biHeight;
  const std::int64_t rows = height < 0 ? -height : height;
  if (rows > std::numeric_limits<int>::max()) return Fail(ERROR_INVALID_PARAMETER, 0);
  auto dib = DibView(info, usage, bits, int(rows));
  if (!dib) return Fail(ERROR_INVALID_PARAMETER, 0);
  // Mirrored or empty parts, and parts beyond the source, are not printed.
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0 || sx < 0 || sy < 0 || std::int64_t(sx) + sw > dib->width() ||
      std::int64_t(sy) + sh > rows) {
    return Fail(ERROR_INVALID_PARAMETER, 0);
  }
  // With 100 rows, sy 10 and sh 20, a bottom-up DIB starts at row 100 - 10 - 20 = 70 from the top,
  // while a top-down one starts at row 10.
  const int top = height > 0 ? int(rows - sy - sh) : sy;  // rows of a bottom-up DIB count from the bottom
  platform::PrinterDcImage image;
  image.x = x;
  image.y = y;
  image.width = w;
  image.height = h;
  // The pixels are copied now because the page reaches the backend only at EndPage, when the
  // caller's bits may be gone.
  if (!CopyPart(*dib, sx, top, sw, sh, &image)) return Fail(ERROR_NOT_ENOUGH_MEMORY, 0);
  try {
    page_.images.push_back(std::move(image));
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, 0);
  }
  return sh;
}

// Null both for an unknown handle and for a DC that isn't a printer's. The shared pointer keeps
// the printer DC alive while the caller uses it.
std::shared_ptr<PrinterDc> FindPrinterDc(HDC h) {
  auto dc = FindDc(h);
  return dc ? dc->printer : nullptr;
}

}  // namespace mfp::gdi

namespace mfp::platform {

void RegisterPrinterDcBackend(std::string_view driver, PrinterDcBackendFactory factory) {
  auto& b = gdi::Backends::Get();
  std::lock_guard hold(b.lock);
  const std::u16string key = FoldCase(Utf8ToUtf16(driver));
  if (factory) {
    // Registering a name again replaces its factory for later lookups; DCs already open keep the
    // backend they own.
    b.byDriver[key] = factory;
  } else {
    b.byDriver.erase(key);
  }
}

}  // namespace mfp::platform

using namespace mfp::gdi;
using mfp::platform::Fail;

namespace {

template <class Info>
int StartDocCommon(HDC h, const Info* info) {
  auto dc = FindPrinterDc(h);
  if (!dc) return Fail(ERROR_INVALID_HANDLE, SP_ERROR);
  if (info && info->lpszOutput) return Fail(ERROR_NOT_SUPPORTED, SP_ERROR);
  const std::u16string name = info ? mfp::platform::Wide(info->lpszDocName) : std::u16string();
  return dc->StartDoc(mfp::platform::Utf16ToUtf8(name));
}

template <class Call>
int OnPrinter(HDC h, Call call) {
  auto dc = FindPrinterDc(h);
  return dc ? call(*dc) : Fail(ERROR_INVALID_HANDLE, SP_ERROR);
}

}  // namespace

extern "C" {

int WINAPI StartDocA(HDC h, const DOCINFOA* info) { return StartDocCommon(h, info); }
int WINAPI StartDocW(HDC h, const DOCINFOW* info) { return StartDocCommon(h, info); }
int WINAPI StartPage(HDC h) { return OnPrinter(h, [](PrinterDc& dc) { return dc.StartPage(); }); }
int WINAPI EndPage(HDC h) { return OnPrinter(h, [](PrinterDc& dc) { return dc.EndPage(); }); }
int WINAPI EndDoc(HDC h) { return OnPrinter(h, [](PrinterDc& dc) { return dc.EndDoc(); }); }
int WINAPI AbortDoc(HDC h) { return OnPrinter(h, [](PrinterDc& dc) { return dc.AbortDoc(); }); }

}  // extern "C"
