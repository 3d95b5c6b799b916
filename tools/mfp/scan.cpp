// mfp scan OUT.png|OUT.tif: a scan without the source's interface, as an
// application makes it: Twain_32.dll from the Windows folder, the first
// data source, the negotiated values, ENABLEDS, the XFERREADY event, the
// image by memory blocks or as one bitmap, written as a PNG or a TIFF with
// its resolution.
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "outside/dravel/twain32.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/shown_name.h"
#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/machine/private_files.h"
#include "platform/twain/one_value.h"
#include "platform/twain/twain.h"
#include "tools/mfp/commands.h"
#include "tools/mfp/library_load.h"
#include "tools/mfp/machine_path.h"
#include "tools/mfp/output_file.h"

namespace mfp::cli {
namespace {

int ScanUsage(FILE* to = stderr) {
  std::fprintf(to,
               "usage: mfp scan OUT.png|OUT.tif [--type color|gray|bw] [--dpi N] [--scale PERCENT]\n"
               "                [--frame LEFT,TOP,RIGHT,BOTTOM (inches; default the whole bed)]\n"
               "                [--xfer memory|native]\n"
               "                [--invert] [--mirror] [--descreen LPI] [--blur 0-2] [--sharpen 0-2]\n"
               "                [--unsharp 0-255] [--wizard 0-15 (3: colour matching)] [--bits 8|16]\n"
               "       mfp scan --ui SCRIPT OUT.png   (through the settings interface: OUT-1.png, ...)\n"
               "       mfp scan --preview OUT.png\n");
  return to == stderr ? 2 : 0;
}

int ScanFail(const std::string& why) { return CommandFailed("scan", why); }

// A bad command line: the problem, then the usage.
int ScanUsage(const std::string& problem) {
  std::fprintf(stderr, "mfp scan: %s\n", problem.c_str());
  return ScanUsage();
}

struct ScanOptions {
  std::string out;
  TW_UINT16 pixelType = TWPT_RGB;
  float dpi = 100;
  float scale = 1;
  float frame[4] = {};
  bool frameGiven = false;  // else the whole bed
  bool native = false;
  // Vendor capabilities asked for, with their values.
  std::vector<std::pair<TW_UINT16, TW_UINT32>> vendor;
};

struct VendorOption {
  const char* name;
  TW_UINT16 cap;
  TW_UINT32 max;  // 0: a switch without a value
};
constexpr VendorOption kVendorOptions[] = {
    {"--invert", ZCAP_INVERT, 0}, {"--mirror", ZCAP_MIRROR, 0},     {"--descreen", ZCAP_DESCREEN, 255},
    {"--blur", ZCAP_BLUR, 2},     {"--sharpen", ZCAP_SHARPEN, 2},   {"--unsharp", ZCAP_UNSHARPMASK, 255},
    {"--wizard", ZCAP_COLORWIZARD, 15}};

bool IsTiff(const std::string& out) {
  for (const char* ext : {".tif", ".tiff"}) {
    const std::size_t n = std::strlen(ext);
    if (out.size() > n && out.compare(out.size() - n, n, ext) == 0) return true;
  }
  return false;
}

bool ParseFloat(const std::string& text, float* value) {
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  if (text.empty() || *end || !(v > 0 || v == 0)) return false;
  *value = v;
  return true;
}

std::string ParseOptions(const Args& args, ScanOptions* o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (args.IsOperand(i)) {
      if (!o->out.empty()) return "one output file only";
      o->out = a;
    } else if (a == "--type") {
      const std::string* v = value();
      if (!v) return "--type needs color, gray or bw";
      if (*v == "color") o->pixelType = TWPT_RGB;
      else if (*v == "gray") o->pixelType = TWPT_GRAY;
      else if (*v == "bw") o->pixelType = TWPT_BW;
      else return "--type takes color, gray or bw, not '" + platform::ShownName(*v) + "'";
    } else if (a == "--dpi" || a == "--scale") {
      const std::string* v = value();
      float f = 0;
      if (!v || !ParseFloat(*v, &f) || f <= 0) return a + " needs a positive number";
      if (a == "--dpi") o->dpi = f;
      else o->scale = f / 100;
    } else if (a == "--frame") {
      const std::string* v = value();
      if (!v || std::sscanf(v->c_str(), "%f,%f,%f,%f", &o->frame[0], &o->frame[1], &o->frame[2], &o->frame[3]) != 4)
        return "--frame needs LEFT,TOP,RIGHT,BOTTOM in inches";
      o->frameGiven = true;
    } else if (a == "--bits") {
      // 16-bit samples are the scan mode of exact resolution and wide samples.
      const std::string* v = value();
      if (!v || (*v != "8" && *v != "16")) return "--bits takes 8 or 16";
      if (*v == "16") o->vendor.emplace_back(ZCAP_SCANMODE, 3);
    } else if (a == "--xfer") {
      const std::string* v = value();
      if (!v || (*v != "memory" && *v != "native")) return "--xfer takes memory or native";
      o->native = *v == "native";
    } else if (auto v = std::find_if(std::begin(kVendorOptions), std::end(kVendorOptions),
                                     [&](const VendorOption& option) { return a == option.name; });
               v != std::end(kVendorOptions)) {
      TW_UINT32 item = 1;
      if (v->max) {
        const std::string* text = value();
        char* end = nullptr;
        const unsigned long n = text ? std::strtoul(text->c_str(), &end, 10) : 0;
        if (!text || text->empty() || *end || n > v->max)
          return a + " needs a whole number from 0 to " + std::to_string(v->max);
        item = static_cast<TW_UINT32>(n);
      }
      o->vendor.emplace_back(v->cap, item);
    } else {
      return UnknownOption(a);
    }
  }
  if ((o->out.size() < 5 || o->out.substr(o->out.size() - 4) != ".png") && !IsTiff(o->out))
    return "the output file must end in .png or .tif";
  return "";
}

// Top-down rows of samples as the PNG takes them (RGB or gray, 16-bit
// big-endian is made by the writer).
struct Picture {
  std::uint32_t width = 0, height = 0, bits = 8, channels = 3, stride = 0;
  bool bgr = true;  // the source hands colour rows as B, G, R
  double dpi = 0;
  std::vector<std::uint8_t> rows;
};

bool WritePng(const Picture& p, const std::string& path, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *error = "cannot write " + path;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    const int e = errno;
    std::fclose(f);
    *error = "cannot write the PNG " + path + (e ? std::string(": ") + std::strerror(e) : std::string());
    return false;
  }
  png_init_io(png, f);
  const int bitDepth = p.bits == 1 ? 1 : (p.bits / p.channels == 16 ? 16 : 8);
  png_set_IHDR(png, info, p.width, p.height, bitDepth, p.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const auto perMeter = static_cast<png_uint_32>(p.dpi * 10000 / 254 + 0.5);
  png_set_pHYs(png, info, perMeter, perMeter, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  if (bitDepth == 16) png_set_swap(png);
  if (p.channels == 3 && p.bgr) png_set_bgr(png);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(p.rows.data() + std::size_t{y} * p.stride));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(f) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// One strip per row; colour rows become R, G, B and 16-bit samples the
// machine's order, as libtiff takes them.
bool WriteTiff(const Picture& p, const std::string& path, std::string* error) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) {
    *error = "cannot write " + path;
    return false;
  }
  const std::uint32_t sampleBits = p.bits == 1 ? 1 : p.bits / p.channels;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.channels);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, sampleBits);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(p.dpi));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(p.dpi));
  const std::size_t rowBytes = (std::size_t{p.width} * p.channels * sampleBits + 7) / 8;
  std::vector<std::uint8_t> row(rowBytes);
  bool ok = rowBytes <= p.stride;
  for (std::uint32_t y = 0; ok && y < p.height; ++y) {
    std::memcpy(row.data(), p.rows.data() + std::size_t{y} * p.stride, rowBytes);
    const std::size_t sampleBytes = sampleBits / 8;
    if (p.channels == 3 && p.bgr) {
      for (std::size_t x = 0; x + 3 * sampleBytes <= rowBytes; x += 3 * sampleBytes)
        std::swap_ranges(&row[x], &row[x] + sampleBytes, &row[x + 2 * sampleBytes]);
    }
    if constexpr (std::endian::native == std::endian::big) {
      if (sampleBytes == 2)
        for (std::size_t x = 0; x + 1 < rowBytes; x += 2) std::swap(row[x], row[x + 1]);
    }
    ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
  }
  TIFFClose(tif);
  if (!ok) *error = "cannot write the TIFF " + path;
  return ok;
}

class Session {
 public:
  ~Session() {
    if (sourceOpen_) Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_);
    if (managerOpen_) Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window_);
    if (module_) FreeLibrary(module_);
  }
  std::string Open() {
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string path = std::string(windows) + "\\Twain_32.dll";
    module_ = LoadLibraryA(path.c_str());
    if (!module_) return CannotLoad(path);
    entry_ = reinterpret_cast<DSMENTRYPROC>(GetProcAddress(module_, "DSM_Entry"));
    if (!entry_) return path + " has no DSM_Entry";
    std::strcpy(app_.ProductName, "mfp scan");
    if (Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window_) != TWRC_SUCCESS) return "the source manager did not open";
    managerOpen_ = true;
    if (Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_) != TWRC_SUCCESS)
      return "no data source opens (" + Condition() + ")";
    sourceOpen_ = true;
    return "";
  }
  TW_UINT16 Source(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) { return Call(&source_, dg, dat, msg, data); }
  std::string Condition() {
    TW_STATUS status{};
    Call(sourceOpen_ ? &source_ : nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return "condition " + std::to_string(status.ConditionCode);
  }
  std::string Set(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item, const char* what) {
    const TW_UINT16 r = mfp::twain::SetOneValue(cap, type, item, [&](TW_CAPABILITY* c) {
      return Source(DG_CONTROL, DAT_CAPABILITY, MSG_SET, c);
    });
    return r == TWRC_SUCCESS ? "" : std::string("the source refused ") + what + " (" + Condition() + ")";
  }
  std::string SetFix(TW_UINT16 cap, float value, const char* what) {
    return Set(cap, TWTY_FIX32, mfp::twain::Fix32Item(CTWAIN32::FloatToFIX32(value)), what);
  }
  // The current value of a FIX32 capability; false when the source gives none.
  bool GetFix(TW_UINT16 cap, float* value) {
    TW_CAPABILITY c{cap, TWON_DONTCARE16, HGLOBAL{}};
    if (Source(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &c) != TWRC_SUCCESS) return false;
    bool ok = false;
    if (c.ConType == TWON_ONEVALUE && GlobalSize(c.hContainer) >= sizeof(TW_ONEVALUE)) {
      if (const auto* one = static_cast<const TW_ONEVALUE*>(GlobalLock(c.hContainer))) {
        const TW_UINT32 item = one->Item;
        ok = one->ItemType == TWTY_FIX32;
        *value = CTWAIN32::FIX32ToFloat(mfp::twain::Fix32FromItem(item));
        GlobalUnlock(c.hContainer);
      }
    }
    if (c.hContainer) GlobalFree(c.hContainer);
    return ok;
  }

 private:
  TW_UINT16 Call(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    return entry_(&app_, dest, dg, dat, msg, data);
  }
  HMODULE module_{};
  DSMENTRYPROC entry_ = nullptr;
  TW_IDENTITY app_{};
  TW_IDENTITY source_{};
  HWND window_{};
  bool managerOpen_ = false;
  bool sourceOpen_ = false;
};

std::string TakeMemory(Session& s, const TW_IMAGEINFO& info, Picture* p) {
  std::vector<std::uint8_t> block(256 * 1024);
  for (;;) {
    TW_IMAGEMEMXFER x{};
    x.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(block.size()), block.data()};
    const TW_UINT16 r = s.Source(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
    if (r == TWRC_CANCEL) return "the scan was cancelled";
    if (r != TWRC_SUCCESS && r != TWRC_XFERDONE) return "a memory block failed (" + s.Condition() + ")";
    p->stride = x.BytesPerRow;
    // The whole image's room at once: grown block by block, it was copied
    // again and again into fresh memory, a good part of a scan's time.
    if (p->rows.empty() && info.ImageLength > 0)
      p->rows.reserve(std::size_t{x.BytesPerRow} * static_cast<std::uint32_t>(info.ImageLength));
    p->rows.insert(p->rows.end(), block.begin(), block.begin() + x.BytesWritten);
    if (r == TWRC_XFERDONE) break;
  }
  if (p->stride == 0 || p->rows.size() < std::size_t{p->stride} * static_cast<std::uint32_t>(info.ImageLength))
    return "the image came short";
  return "";
}

std::string TakeNative(Session& s, Picture* p) {
  TW_HANDLE handle{};
  const TW_UINT16 r = s.Source(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
  if (r == TWRC_CANCEL) return "the scan was cancelled";
  if (r != TWRC_XFERDONE) return "the native transfer failed (" + s.Condition() + ")";
  const SIZE_T size = GlobalSize(handle);
  const auto* block = static_cast<const std::uint8_t*>(GlobalLock(handle));
  std::string error;
  BITMAPINFOHEADER h{};
  if (!block || size < sizeof h) {
    error = "the bitmap is damaged";
  } else {
    std::memcpy(&h, block, sizeof h);
    const std::uint32_t colors = h.biClrUsed ? h.biClrUsed : (h.biBitCount == 1 ? 2 : h.biBitCount == 8 ? 256 : 0);
    const std::uint64_t stride = (std::uint64_t{h.biBitCount} * static_cast<std::uint32_t>(h.biWidth) + 31) / 32 * 4;
    const std::uint64_t need = sizeof h + 4ull * colors + stride * static_cast<std::uint32_t>(h.biHeight);
    if (h.biWidth <= 0 || h.biHeight <= 0 || need > size) {
      error = "the bitmap is damaged";
    } else {
      p->stride = static_cast<std::uint32_t>(stride);
      p->rows.resize(stride * static_cast<std::uint32_t>(h.biHeight));
      const std::uint8_t* bits = block + sizeof h + 4 * colors;
      for (LONG y = 0; y < h.biHeight; ++y) {
        std::memcpy(p->rows.data() + std::size_t(y) * stride, bits + std::size_t(h.biHeight - 1 - y) * stride, stride);
      }
    }
  }
  GlobalUnlock(handle);
  GlobalFree(handle);
  return error;
}

// mfp scan --ui SCRIPT OUT / --preview OUT: the scan through the source's
// settings interface (the scripted Glimmet.dll plays SCRIPT): the
// application's loop takes every image the interface's jobs start, as
// OUT-1.png, OUT-2.png, ..., until the source asks to be closed.
std::string NumberedOut(const std::string& out, int n) {
  const std::size_t dot = out.rfind('.');
  const std::size_t slash = out.rfind('/');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return hasExtension ? out.substr(0, dot) + "-" + std::to_string(n) + out.substr(dot)
                      : out + "-" + std::to_string(n) + ".png";
}

int ScanThroughInterface(const Args& args) {
  const bool preview = args[0] == "--preview";
  if (args.size() != (preview ? 2u : 3u)) return ScanUsage(preview ? "--preview takes OUT.png" : "--ui takes SCRIPT and OUT.png");
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args.IsOption(i)) return ScanUsage(UnknownOption(args[i]));
  }
  const std::string out = std::filesystem::absolute(args.back()).string();
  // The preview's name goes into the interface's script as it stands.
  if (preview && HoldsControls(out)) return ScanUsage(ControlsRefused(args.back()));
  if (!MachineThere("scan")) return 1;
  if (std::string why; !HostFolderTakes(out, &why)) return ScanFail(why);
  // The preview is written whole or not at all: the interface saves it
  // into a temporary beside it, which becomes the file once it is there.
  OutputFile previewFile(out);
  if (preview) {
    if (std::string why; !previewFile.Open(&why)) return ScanFail(why);
  }
  std::string script;
  std::optional<platform::TemporaryFile> ownScript;  // removed when the scan is done
  if (preview) {
    // The machine's own temporary folder, which is its owner's alone.
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    script = std::string(temp) + "mfp-preview-" + std::to_string(GetCurrentProcessId()) + ".txt";
    const auto host = platform::HostPath(script);
    if (!host || !platform::MakePrivateFolders(host->parent_path()) ||
        !platform::WritePrivateFile(*host,
                                    "announce\npreview dpi=50 frame=0,0,4,6\nsave-preview " + previewFile.temp().string() +
                                        "\nclose\n")) {
      return ScanFail("cannot write the preview's script " + platform::ShownName(script));
    }
    ownScript.emplace(*host);
  } else {
    script = std::filesystem::absolute(args[1]).string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(script, ec)) return ScanFail("no script " + platform::ShownName(args[1]));
  }
  const InterfaceSetting scriptSetting("Script", script);
  // The interface logs its steps into the machine's temporary folder: what
  // it could not do names the reason when no image came.
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string log = std::string(temp) + "mfp-ui-" + std::to_string(GetCurrentProcessId()) + ".log";
  const auto hostLog = platform::HostPath(log);
  if (!hostLog || !platform::MakePrivateFolders(hostLog->parent_path())) return ScanFail("no temporary folder in the machine");
  std::error_code ec;
  std::filesystem::remove(*hostLog, ec);
  const platform::TemporaryFile logFile(*hostLog);
  const InterfaceSetting logSetting("Log", log);
  Session s;
  if (std::string why = s.Open(); !why.empty()) return ScanFail(why);
  HWND window = CreateWindowExA(0, "STATIC", "mfp scan", WS_POPUP, 0, 0, 10, 10, HWND{}, HMENU{}, HINSTANCE{}, nullptr);
  TW_USERINTERFACE ui{1, 0, window};
  if (s.Source(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS)
    return ScanFail("the interface did not start (" + s.Condition() + ")");
  SetTimer(window, 1, 200, nullptr);
  int images = 0, failed = 0;
  std::string why;
  MSG msg{};
  while (GetMessageA(&msg, HWND{}, 0, 0) > 0) {
    TW_EVENT event{&msg, MSG_NULL};
    if (s.Source(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_NOTDSEVENT) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (event.TWMessage == MSG_CLOSEDSREQ) break;
    if (event.TWMessage != MSG_XFERREADY) continue;
    for (TW_UINT16 more = 1; more;) {
      TW_IMAGEINFO info{};
      Picture p;
      if (s.Source(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) {
        why = "no image information (" + s.Condition() + ")";
      } else {
        p.width = static_cast<std::uint32_t>(info.ImageWidth);
        p.height = static_cast<std::uint32_t>(info.ImageLength);
        p.bits = static_cast<std::uint32_t>(info.BitsPerPixel);
        p.channels = static_cast<std::uint32_t>(info.SamplesPerPixel) == 3 ? 3 : 1;
        p.dpi = info.XResolution.Whole;
        why = TakeMemory(s, info, &p);
      }
      const std::string file = NumberedOut(out, ++images);
      OutputFile image(file);
      if (why.empty() && image.Open(&why) && (WritePng(p, image.temp().string(), &why) || (why = image.Named(why), false)) &&
          image.Commit(&why)) {
        std::printf("%s: %u x %u pixels, %u bits a pixel, %g dpi\n", platform::ShownName(file).c_str(), p.width,
                    p.height, p.bits, p.dpi);
      } else {
        std::fprintf(stderr, "mfp scan: image %d: %s\n", images, why.c_str());
        ++failed;
      }
      TW_PENDINGXFERS pending{};
      s.Source(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
      more = pending.Count;
    }
  }
  KillTimer(window, 1);
  s.Source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  DestroyWindow(window);
  if (preview) {
    if (std::filesystem::file_size(previewFile.temp(), ec) == 0 || ec) return ScanFail("the interface made no preview");
    if (!previewFile.Commit(&why)) return ScanFail(why);
    std::printf("%s: the preview\n", platform::ShownName(out).c_str());
    return 0;
  }
  // The script's steps the interface could not take, from its log.
  std::string problem, waited;
  std::string steps;
  platform::ReadWholeHostFile(*hostLog, 1u << 20, &steps, &why);
  std::istringstream lines(steps);
  for (std::string line, step; std::getline(lines, line) && problem.empty();) {
    if (line.rfind("step ", 0) == 0) step = line.substr(5);
    if (line.rfind("unknown step ", 0) == 0) problem = "the step '" + line.substr(13) + "' is unknown";
    else if (line == "bad job") problem = "its " + step + " step has a bad key or value";
    else if (line == "no mappings") problem = "the interface found no mappings of the data source";
    else if (line.rfind("timeout waiting for ", 0) == 0 && waited.empty()) waited = line.substr(20);
  }
  const std::string shown = platform::ShownName(args[1]);
  if (!problem.empty()) return ScanFail(shown + ": " + problem + " (the steps are in docs/scanner.md)");
  if (failed) return ScanFail(std::to_string(failed) + " of " + std::to_string(images) + " images were not written");
  if (images == 0) {
    return ScanFail(shown + ": the interface closed without an image (" +
                (waited.empty() ? std::string("no scan step with a job") : "command " + waited + " never came") + ")");
  }
  return 0;
}

}  // namespace

InterfaceSetting::InterfaceSetting(const char* name, const std::string& value) : name_(name) {
  // The interface takes its settings from the environment of the process
  // first: this command's and its programs' alone, where the registry's
  // are the whole machine's.
  const std::string variable = std::string("MFP_GLIMMET_") + name;
  if (const char* before = std::getenv(variable.c_str())) before_ = before;
  ::setenv(variable.c_str(), value.c_str(), 1);
}

InterfaceSetting::~InterfaceSetting() {
  const std::string variable = std::string("MFP_GLIMMET_") + name_;
  if (before_) {
    ::setenv(variable.c_str(), before_->c_str(), 1);
  } else {
    ::unsetenv(variable.c_str());
  }
}

int Scan(const Args& args) {
  if (!args.empty() && args.IsOption(0) && args[0] == "--help") return ScanUsage(stdout);
  if (!args.empty() && args.IsOption(0) && (args[0] == "--ui" || args[0] == "--preview")) {
    return ScanThroughInterface(args);
  }
  ScanOptions o;
  if (args.empty()) return ScanUsage("no output file given");
  if (std::string why = ParseOptions(args, &o); !why.empty()) return ScanUsage(why);
  if (!MachineThere("scan")) return 1;
  if (std::string why; !HostFolderTakes(o.out, &why)) return ScanFail(why);
  Session s;
  if (std::string why = s.Open(); !why.empty()) return ScanFail(why);
  for (std::string why : {s.Set(ICAP_PIXELTYPE, TWTY_UINT16, o.pixelType, "the pixel type"),
                          s.SetFix(ICAP_XRESOLUTION, o.dpi, "the resolution"),
                          s.SetFix(ICAP_YRESOLUTION, o.dpi, "the resolution"),
                          s.SetFix(ICAP_XSCALING, o.scale, "the scaling"),
                          s.SetFix(ICAP_YSCALING, o.scale, "the scaling")}) {
    if (!why.empty()) return ScanFail(why);
  }
  for (const auto& asked : o.vendor) {
    const TW_UINT16 cap = asked.first;
    const TW_UINT32 item = asked.second;
    const bool isSwitch = cap == ZCAP_INVERT || cap == ZCAP_MIRROR;
    const auto option = std::find_if(std::begin(kVendorOptions), std::end(kVendorOptions),
                                     [&](const VendorOption& v) { return v.cap == cap; });
    const std::string name = option != std::end(kVendorOptions) ? option->name + 2 : "the bits";
    if (std::string why = s.Set(cap, isSwitch ? TWTY_BOOL : TWTY_UINT16, item, name.c_str()); !why.empty())
      return ScanFail(why);
  }
  TW_IMAGELAYOUT layout{};
  if (!o.frameGiven) {
    // A scanning user expects the whole bed.
    if (!s.GetFix(ICAP_PHYSICALWIDTH, &o.frame[2]) || !s.GetFix(ICAP_PHYSICALHEIGHT, &o.frame[3]))
      return ScanFail("the source tells no bed size (" + s.Condition() + ")");
  }
  {
    s.Source(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout);
    layout.Frame = TW_FRAME{CTWAIN32::FloatToFIX32(o.frame[0]), CTWAIN32::FloatToFIX32(o.frame[1]),
                            CTWAIN32::FloatToFIX32(o.frame[2]), CTWAIN32::FloatToFIX32(o.frame[3])};
    if (s.Source(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout) != TWRC_SUCCESS)
      return ScanFail("the frame is not on the scanner's bed");
  }
  TW_USERINTERFACE ui{0, 0, HWND{}};
  if (s.Source(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS)
    return ScanFail("the scan did not start (" + s.Condition() + ")");
  MSG msg{};
  TW_EVENT event{&msg, MSG_NULL};
  if (s.Source(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) != TWRC_DSEVENT || event.TWMessage != MSG_XFERREADY)
    return ScanFail("the source announced no image");
  TW_IMAGEINFO info{};
  if (s.Source(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS)
    return ScanFail("no image information (" + s.Condition() + ")");
  Picture p;
  p.width = static_cast<std::uint32_t>(info.ImageWidth);
  p.height = static_cast<std::uint32_t>(info.ImageLength);
  p.bits = static_cast<std::uint32_t>(info.BitsPerPixel);
  p.channels = static_cast<std::uint32_t>(info.SamplesPerPixel) == 3 ? 3 : 1;
  p.dpi = info.XResolution.Whole;
  std::string why = o.native ? TakeNative(s, &p) : TakeMemory(s, info, &p);
  TW_PENDINGXFERS pending{};
  s.Source(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
  s.Source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  if (!why.empty()) return ScanFail(why);
  OutputFile image(o.out);
  if (!image.Open(&why)) return ScanFail(why);
  if (!(IsTiff(o.out) ? WriteTiff(p, image.temp().string(), &why) : WritePng(p, image.temp().string(), &why))) {
    return ScanFail(image.Named(why));
  }
  if (!image.Commit(&why)) return ScanFail(why);
  std::printf("%s: %u x %u pixels, %u bits a pixel, %g dpi (%s transfer)\n", platform::ShownName(o.out).c_str(),
              p.width, p.height, p.bits,
              p.dpi, o.native ? "native" : "memory");
  return 0;
}

}  // namespace mfp::cli
