// Wendrik.dll: the TWAIN client the MFP application drives, over the
// source manager Twain_32.dll of the Windows folder. It lists the product's
// sources, opens and enables one for the application's window, turns the
// window's messages into the source's events and takes each image by
// memory transfer into a bottom-up DIB with its colour table.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "outside/wendrik/twain_driver.h"
#include "platform/kernel/kernel.h"
#include "platform/module/module.h"
#include "platform/twain/twain.h"

namespace {

// DIB row bytes of `width` pixels of `bits` each, padded to 4.
std::uint64_t DibRowBytes(std::int64_t width, int bits) {
  return (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bits) + 31) / 32 * 4;
}

// Pixels per metre of a resolution in dots per inch.
LONG PelsPerMeter(const TW_FIX32& dpi) {
  const double value = dpi.Whole + dpi.Frac / 65536.0;
  return static_cast<LONG>(value * 10000.0 / 254.0 + 0.5);
}

// A name into a 34-byte field, cut to fit and terminated.
void CopyName(char* to, const char* from) {
  std::memset(to, 0, CTwainDriver::kNameBytes);
  std::memcpy(to, from, strnlen(from, CTwainDriver::kNameBytes - 1));
}

bool StartsWith(const char* text, std::size_t textBytes, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return n <= strnlen(text, textBytes) && std::strncmp(text, prefix, n) == 0;
}

class WendrikDriver final : public CTwainDriver {
 public:
  WendrikDriver() {
    app_.Version.MajorNum = 1;
    app_.Version.Language = TWLG_USA;
    app_.ProtocolMajor = 1;
    app_.ProtocolMinor = 9;
    app_.SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyName(app_.Manufacturer, "Kestrom");
    CopyName(app_.ProductFamily, "TamraScan-MFP770");
    CopyName(app_.ProductName, "TamraMFP");
  }
  ~WendrikDriver() override {
    if (state_ >= kSourceEnabled) DisableDS(1, window_);
    if (state_ >= kSourceOpen) CloseDS();
    if (state_ >= kManagerOpen) CloseSM(window_);
    UnloadSM();
  }
  // The program allocates the object's storage (kTwainDriverObjectSize
  // bytes, more than the object); deleting it through the base gives that
  // storage back whole, not by the object's own size.
  static void operator delete(void* p) { ::operator delete(p); }

  int LoadSM() override {
    if (entry_) return 1;
    module_ = LoadLibraryA("Twain_32.dll");
    if (!module_) return 0;
    entry_ = reinterpret_cast<DSMENTRYPROC>(GetProcAddress(module_, "DSM_Entry"));
    if (!entry_) UnloadSM();
    return entry_ ? 1 : 0;
  }
  int OpenSM(HWND window) override {
    if (!entry_) return 0;
    if (state_ >= kManagerOpen) return 1;
    window_ = window;
    if (Manager(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window) != TWRC_SUCCESS) return 0;
    state_ = kManagerOpen;
    return 1;
  }
  int CloseSM(HWND window) override {
    if (state_ != kManagerOpen) return 0;
    if (Manager(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window) != TWRC_SUCCESS) return 0;
    state_ = kManagerLoaded;
    return 1;
  }
  int UnloadSM() override {
    if (state_ > kManagerLoaded) return 0;
    if (module_) FreeLibrary(module_);
    module_ = HMODULE{};
    entry_ = nullptr;
    return 1;
  }
  int GetAllDriverName(char names[kMaxNames][kNameBytes], const char* family) override {
    if (!names || !family || state_ < kManagerOpen) return 0;
    int count = 0;
    TW_IDENTITY identity{};
    for (TW_UINT16 msg = MSG_GETFIRST; count < kMaxNames; msg = MSG_GETNEXT) {
      if (Manager(DG_CONTROL, DAT_IDENTITY, msg, &identity) != TWRC_SUCCESS) break;
      if (!OfFamily(identity, family)) continue;
      CopyName(names[count++], identity.ProductName);
    }
    if (count < kMaxNames) names[count][0] = 0;
    return count > 0 ? 1 : 0;
  }
  int GetDefaultDriverName(char name[kNameBytes], const char* family) override {
    if (!name || !family || state_ < kManagerOpen) return 0;
    TW_IDENTITY identity{};
    if (Manager(DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &identity) != TWRC_SUCCESS) return 0;
    if (!OfFamily(identity, family)) return 0;
    CopyName(name, identity.ProductName);
    return 1;
  }
  int OpenDS(const char* name) override {
    if (!name || state_ != kManagerOpen) return 0;
    TW_IDENTITY identity{};
    CopyName(identity.ProductName, name);
    if (Manager(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity) != TWRC_SUCCESS) return 0;
    sourceId_ = identity.Id;
    state_ = kSourceOpen;
    return 1;
  }
  int EnableDS(int showUi, HWND window) override {
    if (state_ != kSourceOpen) return 0;
    TW_USERINTERFACE ui{static_cast<TW_BOOL>(showUi ? 1 : 0), 0, window};
    // Images come by memory transfer; a source that knows no other keeps
    // its own choice.
    SetOneValue(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY);
    state_ = kSourceEnabled;  // a source without a user interface may raise its event at once
    if (Source(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) {
      state_ = kSourceOpen;
      return 0;
    }
    window_ = window;
    return 1;
  }
  int DisableDS(int showUi, HWND window) override {
    if (state_ < kSourceEnabled) return 0;
    if (state_ == kImagePending) CancelXfer();
    TW_USERINTERFACE ui{static_cast<TW_BOOL>(showUi ? 1 : 0), 0, window};
    if (Source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) != TWRC_SUCCESS) return 0;
    state_ = kSourceOpen;
    return 1;
  }
  int CloseDS() override {
    if (state_ != kSourceOpen) return 0;
    TW_IDENTITY identity{};
    identity.Id = sourceId_;
    if (Manager(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &identity) != TWRC_SUCCESS) return 0;
    state_ = kManagerOpen;
    sourceId_ = 0;
    return 1;
  }
  std::uint16_t TwainFilter(MSG* message) override {
    if (!message || state_ < kSourceEnabled) return kNoEvent;
    TW_EVENT event{message, MSG_NULL};
    if (Source(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) != TWRC_DSEVENT) return kNoEvent;
    if (event.TWMessage == MSG_XFERREADY) {
      state_ = kImagePending;
      return kXferReady;
    }
    return event.TWMessage == MSG_CLOSEDSREQ ? kCloseRequest : kNoEvent;
  }
  int DoMemXfer(BITMAPINFO* header, BYTE* bits, tagScanData* data) override {
    if (!header || !data || state_ != kImagePending) return 0;
    if (!bits) return DescribeImage(header, data);
    return TransferImage(bits, data->byteCount);
  }
  int CancelXfer() override {
    if (state_ != kImagePending) return 0;
    TW_PENDINGXFERS pending{};
    const TW_UINT16 rc = Source(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
    state_ = kSourceEnabled;
    return rc == TWRC_SUCCESS ? 1 : 0;
  }
  int GetCapImageType(int* type) override {
    if (!type || state_ < kSourceOpen) return 0;
    TW_UINT32 value = 0;
    if (!GetCurrent(ICAP_PIXELTYPE, &value) || value > TWPT_RGB) return 0;
    *type = static_cast<int>(value);
    return 1;
  }

 private:
  enum State : std::int32_t { kManagerLoaded, kManagerOpen, kSourceOpen, kSourceEnabled, kImagePending };

  static bool OfFamily(const TW_IDENTITY& identity, const char* family) {
    return StartsWith(identity.ProductFamily, sizeof identity.ProductFamily, family) ||
           StartsWith(identity.ProductName, sizeof identity.ProductName, family);
  }
  TW_UINT16 Manager(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    return entry_ ? entry_(&app_, nullptr, dg, dat, msg, data) : TWRC_FAILURE;
  }
  TW_UINT16 Source(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    if (!entry_ || !sourceId_) return TWRC_FAILURE;
    TW_IDENTITY dest{};
    dest.Id = sourceId_;
    return entry_(&app_, &dest, dg, dat, msg, data);
  }
  void SetOneValue(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item) {
    TW_CAPABILITY capability{cap, TWON_ONEVALUE, GlobalAlloc(GHND, sizeof(TW_ONEVALUE))};
    if (!capability.hContainer) return;
    if (auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(capability.hContainer))) {
      *one = TW_ONEVALUE{itemType, item};
      GlobalUnlock(capability.hContainer);
      Source(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    }
    GlobalFree(capability.hContainer);
  }
  // The current value of a capability answered as one value.
  bool GetCurrent(TW_UINT16 cap, TW_UINT32* value) {
    TW_CAPABILITY capability{cap, TWON_DONTCARE16, HGLOBAL{}};
    if (Source(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &capability) != TWRC_SUCCESS) return false;
    bool ok = false;
    if (capability.ConType == TWON_ONEVALUE && GlobalSize(capability.hContainer) >= sizeof(TW_ONEVALUE)) {
      if (const auto* one = static_cast<const TW_ONEVALUE*>(GlobalLock(capability.hContainer))) {
        *value = one->ItemType == TWTY_UINT8 ? (one->Item & 0xFF)
                 : one->ItemType == TWTY_UINT16 || one->ItemType == TWTY_BOOL ? (one->Item & 0xFFFF)
                                                                              : one->Item;
        ok = true;
        GlobalUnlock(capability.hContainer);
      }
    }
    if (capability.hContainer) GlobalFree(capability.hContainer);
    return ok;
  }
  // The pending image's header, colour table and byte count.
  int DescribeImage(BITMAPINFO* info, tagScanData* data) {
    TW_IMAGEINFO image{};
    if (Source(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &image) != TWRC_SUCCESS) return 0;
    const TW_INT32 width = image.ImageWidth, height = image.ImageLength;
    const int depth = image.BitsPerPixel;
    if (width <= 0 || height <= 0) return 0;
    const std::uint64_t bytes = DibRowBytes(width, depth) * static_cast<std::uint64_t>(height);
    if (depth <= 0 || bytes > 0xFFFFFFFFu) return 0;
    auto* colors = reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(info) + sizeof(BITMAPINFOHEADER));
    std::memset(info, 0, sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    BITMAPINFOHEADER& h = info->bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = height;  // bottom-up
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(depth);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(bytes);
    h.biXPelsPerMeter = PelsPerMeter(image.XResolution);
    h.biYPelsPerMeter = PelsPerMeter(image.YResolution);
    if (depth == 1 || depth == 8) {
      // A grey ramp; for line art the flavour says which bit is dark.
      const int n = depth == 1 ? 2 : 256;
      TW_UINT32 flavor = 0;
      const bool vanilla = depth == 1 && GetCurrent(ICAP_PIXELFLAVOR, &flavor) && flavor == 1;
      for (int i = 0; i < n; ++i) {
        const auto v = static_cast<BYTE>((vanilla ? n - 1 - i : i) * 255 / (n - 1));
        colors[i] = RGBQUAD{v, v, v, 0};
      }
      h.biClrUsed = h.biClrImportant = static_cast<DWORD>(n);
    }
    rows_ = static_cast<std::uint32_t>(height);
    rowBytes_ = static_cast<std::uint32_t>(DibRowBytes(width, depth));
    data->byteCount = static_cast<std::uint32_t>(bytes);
    return 1;
  }
  // The image's rows, top-down from the source, into the bottom-up DIB of
  // `capacity` bytes; the image is then done and the next one, if any,
  // pending.
  int TransferImage(BYTE* bits, std::uint32_t capacity) {
    if (!rowBytes_ || std::uint64_t{rowBytes_} * rows_ > capacity) return 0;
    TW_SETUPMEMXFER setup{};
    if (Source(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS) return 0;
    // Fields copied out of the packed record.
    const std::uint32_t preferred = setup.Preferred, minimum = setup.MinBufSize, maximum = setup.MaxBufSize;
    std::uint32_t size = std::max(preferred, minimum);
    if (maximum) size = std::min(size, maximum);
    size = std::max(size, rowBytes_);
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]);
    if (!buffer) return 0;
    std::uint32_t row = 0;  // rows placed, from the image's top
    for (;;) {
      TW_IMAGEMEMXFER xfer{};
      xfer.Compression = TWCP_NONE;
      xfer.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, size, buffer.get()};
      const TW_UINT16 rc = Source(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
      if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) return 0;
      const std::uint32_t stride = xfer.BytesPerRow, bytesWritten = xfer.BytesWritten;
      const std::uint32_t written = std::min(bytesWritten, size);
      if (stride == 0) return 0;
      const std::uint32_t copy = std::min(stride, rowBytes_);
      for (std::uint32_t r = 0; r < written / stride && row < rows_; ++r, ++row) {
        std::memcpy(bits + std::size_t{rows_ - 1 - row} * rowBytes_, buffer.get() + std::size_t{r} * stride, copy);
      }
      if (rc == TWRC_XFERDONE) break;
      if (written < stride) return 0;  // a block that moves nothing would never end
    }
    TW_PENDINGXFERS pending{};
    if (Source(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS) return 0;
    if (pending.Count == 0) state_ = kSourceEnabled;
    rowBytes_ = rows_ = 0;
    return 1;
  }

  DSMENTRYPROC entry_ = nullptr;
  TW_IDENTITY app_{};
  HMODULE module_{};
  HWND window_{};
  TW_UINT32 sourceId_ = 0;
  State state_ = kManagerLoaded;
  std::uint32_t rows_ = 0;      // of the described image
  std::uint32_t rowBytes_ = 0;  // its DIB row bytes
};
static_assert(sizeof(WendrikDriver) <= kTwainDriverObjectSize);

}  // namespace

// Builds the driver in the caller's storage of kTwainDriverObjectSize
// bytes, allocated with operator new; the object is destroyed and its
// storage freed by deleting it through CTwainDriver.
MFP_EXPORT CTwainDriver* WINAPI ConstructTwainDriver(void* storage, DWORD size) {
  if (!storage || size < sizeof(WendrikDriver)) return nullptr;
  return new (storage) WendrikDriver;
}
