// mfp scan OUT.png|OUT.tif: a scan without the source's interface, as an
// application makes it: Twain_32.dll from the Windows folder, the first
// data source, the negotiated values, ENABLEDS, the XFERREADY event, the
// image by memory blocks or as one bitmap, written as a PNG or a TIFF with
// its resolution.
#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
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
#include "tools/mfp/scan_image.h"

namespace mfp::cli {
namespace {

// Returns the exit code that belongs to the stream, 2 for stderr and 0 for stdout, so callers can
// return its result directly.
int ScanUsage(FILE* to = stderr) {
  std::fputs(
      "usage: mfp scan OUT.png|OUT.tif [--type color|gray|bw] [--dpi N] [--scale PERCENT]\n"
      "                [--frame LEFT,TOP,RIGHT,BOTTOM] [--xfer memory|native]\n"
      "                [--invert] [--mirror] [--descreen LPI] [--blur 0-2] [--sharpen 0-2]\n"
      "                [--unsharp 0-255] [--wizard 0-15] [--bits 8|16]\n"
      "  A scan of the first data source without its interface, as an application makes it, written as\n"
      "  a PNG or a TIFF (over 4 GiB a BigTIFF) row by row, the file there whole or not at all.\n"
      "    --type           colour (default), gray or black and white\n"
      "    --dpi N          dots per inch, as the source takes them (25 to 19200 for the installed\n"
      "                     scanner; default 100)\n"
      "    --scale PERCENT  the image's size, 1 to 10000 (default 100); --dpi times --scale goes up to\n"
      "                     65535 dots per inch, 21845 with --descreen, and comes to at least 1\n"
      "    --frame L,T,R,B  inches from the bed's top left corner (default the whole bed, 8.5 x 11.7 for\n"
      "                     the installed scanner); a frame off the bed is refused\n"
      "    --xfer           memory blocks (default) or one bitmap (native: up to 4 GiB)\n"
      "    --descreen LPI   the screen's lines per inch to remove, 0 to 255 (0: none)\n"
      "    --blur, --sharpen 0-2; --unsharp 0-255; --wizard 0-15 (3: colour matching); --invert,\n"
      "                     --mirror; --bits 16 for 16-bit samples (default 8)\n"
      "  Exit code 0 with the image's size; 1 with the reason, before anything is written, when the\n"
      "  source refuses a value or the folder lacks the room for the image; 2 for a bad command line.\n"
      "   or: mfp scan --ui SCRIPT OUT.png   (through the settings interface: OUT-1.png, ...)\n"
      "   or: mfp scan --preview OUT.png     (the interface's preview of the default frame, 50 dpi)\n",
      to);
  return to == stderr ? 2 : 0;
}

int ScanFail(const std::string& why) { return CommandFailed("scan", why); }

// A bad command line: the problem, then the usage.
int ScanUsage(const std::string& problem) {
  std::fprintf(stderr, "mfp scan: %s\n", problem.c_str());
  return ScanUsage();
}

// What the command line asks for, filled by ParseOptions and then sent to the source by Scan.
struct ScanOptions {
  std::string out;
  TW_UINT16 pixelType = TWPT_RGB;
  float dpi = 100;
  // A factor, not a percentage: --scale 50 is held as 0.5.
  float scale = 1;
  // Left, top, right, bottom in inches. Without --frame, Scan puts the bed's width and height into
  // the last two, and the first two stay 0.
  float frame[4] = {};
  bool frameGiven = false;  // else the whole bed
  bool native = false;
  // Vendor capabilities asked for, with their values.
  std::vector<std::pair<TW_UINT16, TW_UINT32>> vendor;
};

// One row for each vendor option with a name of its own. ParseOptions looks rows up by name to
// check the value, and Scan looks them up by capability to name a refused one.
struct VendorOption {
  const char* name;
  TW_UINT16 cap;
  TW_UINT32 max;  // 0: a switch without a value
};
constexpr VendorOption kVendorOptions[] = {
    {"--invert", ZCAP_INVERT, 0}, {"--mirror", ZCAP_MIRROR, 0},     {"--descreen", ZCAP_DESCREEN, 255},
    {"--blur", ZCAP_BLUR, 2},     {"--sharpen", ZCAP_SHARPEN, 2},   {"--unsharp", ZCAP_UNSHARPMASK, 255},
    {"--wizard", ZCAP_COLORWIZARD, 15}};

// A number of the command line: finite and above 0.
bool ParsePositive(const std::string& text, float* value) {
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  // "12x" leaves end at the x, and a number too large for a float becomes infinite; both are
  // refused, as are 0 and negative numbers.
  if (text.empty() || *end || !std::isfinite(v) || v <= 0) return false;
  *value = v;
  return true;
}

// LEFT,TOP,RIGHT,BOTTOM in inches: finite, not below 0, right of left and
// below top.
bool ParseFrame(const std::string& text, float (&frame)[4]) {
  // The last part runs to the end of the text, so a fifth number leaves a comma at which strtof
  // stops, and the frame is refused. Numbers already read stay in frame on failure, so it must not
  // be used then.
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t comma = i < 3 ? text.find(',', at) : text.size();
    if (comma == std::string::npos) return false;
    const std::string part = text.substr(at, comma - at);
    char* end = nullptr;
    frame[i] = std::strtof(part.c_str(), &end);
    if (part.empty() || *end || !std::isfinite(frame[i]) || frame[i] < 0) return false;
    at = comma + 1;
  }
  return frame[2] > frame[0] && frame[3] > frame[1];
}

// A number as the help and messages write it ("%g").
std::string Shown(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// The highest resolution the source plans a scan at: the resolution times
// the scaling, three times that when it descreens.
constexpr double kMostWantedDpi = 65535;

// Returns an empty string when the options are good, else the problem. Checks that combine options
// wait until the whole line is read, so the order of --dpi, --scale, --frame and --descreen does
// not matter.
std::string ParseOptions(const Args& args, ScanOptions* o) {
  bool descreen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves i past it, so the loop does not see it as an option or
    // operand. Null when the option stands last.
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
      if (!v || !ParsePositive(*v, &f)) return a + " needs a positive number";
      if (a == "--dpi") o->dpi = f;
      else o->scale = f / 100;
    } else if (a == "--frame") {
      const std::string* v = value();
      if (!v || !ParseFrame(*v, o->frame))
        return "--frame needs LEFT,TOP,RIGHT,BOTTOM in inches (from 0; right of left, bottom below top)";
      o->frameGiven = true;
    } else if (a == "--bits") {
      // 16-bit samples are the scan mode of exact resolution and wide samples.
      const std::string* v = value();
      if (!v || (*v != "8" && *v != "16")) return "--bits takes 8 or 16";
      // --bits 8 adds nothing and leaves the scan mode as the source has it.
      if (*v == "16") o->vendor.emplace_back(ZCAP_SCANMODE, 3);
    } else if (a == "--xfer") {
      const std::string* v = value();
      if (!v || (*v != "memory" && *v != "native")) return "--xfer takes memory or native";
      o->native = *v == "native";
    } else if (auto v = std::find_if(std::begin(kVendorOptions), std::end(kVendorOptions),
                                     [&](const VendorOption& option) { return a == option.name; });
               v != std::end(kVendorOptions)) {
      // What a switch such as --invert sends; options with a maximum replace it with their number.
      TW_UINT32 item = 1;
      if (v->max) {
        const std::string* text = value();
        char* end = nullptr;
        const unsigned long n = text ? std::strtoul(text->c_str(), &end, 10) : 0;
        // strtoul accepts a minus sign and wraps the number round, so the sign is refused by
        // itself.
        if (!text || text->empty() || *end || (*text)[0] == '-' || n > v->max)
          return a + " needs a whole number from 0 to " + std::to_string(v->max);
        item = static_cast<TW_UINT32>(n);
      }
      // The last --descreen decides: --descreen 0 lifts the tighter resolution limit again.
      if (v->cap == ZCAP_DESCREEN) descreen = item != 0;
      o->vendor.emplace_back(v->cap, item);
    } else {
      return UnknownOption(a);
    }
  }
  // The length of at least 5 asks for a character ahead of ".png", so a bare extension is no name.
  if ((o->out.size() < 5 || o->out.substr(o->out.size() - 4) != ".png") && !IsTiffName(o->out))
    return "the output file must end in .png or .tif";
  // The source takes the scaling to the nearest 1/65536 and counts whole
  // dots per inch and whole pixels.
  if (o->scale < 32767) o->scale = CTWAIN32::FIX32ToFloat(CTWAIN32::FloatToFIX32(o->scale));
  // The fraction of the dpi is dropped before scaling: 150.7 dpi at 50 percent is 150 times 0.5,
  // or 75.
  const double wanted = std::floor(double{o->dpi}) * o->scale;
  // Descreening triples the planned resolution, so the product may reach 65535 / 3 = 21845 with
  // it.
  if (wanted * (descreen ? 3 : 1) > kMostWantedDpi)
    return descreen ? "--dpi times --scale goes up to 21845 dots per inch with --descreen"
                    : "--dpi times --scale goes up to 65535 dots per inch";
  if (wanted < 1) return "--dpi times --scale comes to less than 1 dot per inch";
  const double dots = std::floor(wanted);
  // Rounds down as the pixel count does: a width of 0.005 inch at 100 dots per inch is half a
  // pixel, becomes 0 and is refused. The whole bed is not checked, as its size is not known yet.
  if (o->frameGiven && (std::floor((o->frame[2] - o->frame[0]) * dots) < 1 || std::floor((o->frame[3] - o->frame[1]) * dots) < 1))
    return "the frame is less than a pixel across at " + Shown(dots) + (dots == 1 ? " dot" : " dots") + " per inch";
  return "";
}

// What a TWAIN condition code means for the user.
std::string ConditionWords(TW_UINT16 code) {
  // Codes without words give an empty string, and Failed then shows just the number.
  switch (code) {
    case TWCC_LOWMEMORY: return "not enough memory";
    case TWCC_MAXCONNECTIONS: return "the scanner is in use by another program";
    case TWCC_BADVALUE: return "a value the source does not take";
    case TWCC_SEQERROR: return "a step out of order";
    default: return "";
  }
}

// Holds one TWAIN conversation: the loaded manager library, the open source manager and the open
// data source. The methods that can fail return an empty string or false-style result for the
// caller to report; closing is left to the destructor, so early returns in the callers need no
// cleanup.
class Session {
 public:
  // Undoes Open in reverse: source, manager, library. The flags make this right after an Open that
  // stopped half way, and a set flag implies that entry_ is there to call.
  ~Session() {
    if (sourceOpen_) Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_);
    if (managerOpen_) Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window_);
    if (module_) FreeLibrary(module_);
  }
  // Returns an empty string once the source is open, else the reason. The steps depend on one
  // another: the manager's entry point comes from the library, and the source is opened through
  // the manager.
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
      return Failed("no data source opens");
    sourceOpen_ = true;
    return "";
  }
  // Sends a message to the open source, so it needs an Open that succeeded. Messages meant for the
  // manager go through Call with a null destination.
  TW_UINT16 Source(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) { return Call(&source_, dg, dat, msg, data); }
  // `what` failed, with the condition the source tells; a scanner that
  // another program holds is said so alone.
  std::string Failed(const std::string& what) {
    TW_STATUS status{};
    // Asks the source when one is open, otherwise the manager. The condition belongs to the call
    // that just failed, so Failed has to come before any other message.
    Call(sourceOpen_ ? &source_ : nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    const TW_UINT16 code = status.ConditionCode;
    if (code == TWCC_MAXCONNECTIONS) return ConditionWords(code);
    const std::string words = ConditionWords(code);
    // Words are put in when the code has them: "a memory block failed (not enough memory,
    // condition 2)", but "(condition 6)" alone for a code without them.
    return what + " (" + (words.empty() ? "" : words + ", ") + "condition " + std::to_string(code) + ")";
  }
  std::string Set(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item, const char* what) {
    // SetOneValue is given the sending step as a function; its result code is turned into an empty
    // string or a message here.
    const TW_UINT16 r = mfp::twain::SetOneValue(cap, type, item, [&](TW_CAPABILITY* c) {
      return Source(DG_CONTROL, DAT_CAPABILITY, MSG_SET, c);
    });
    return r == TWRC_SUCCESS ? "" : Failed(std::string("the source refused ") + what);
  }
  // The range of a FIX32 capability; false when the source gives none.
  bool GetRange(TW_UINT16 cap, float* least, float* most) {
    // On success the source leaves a container that belongs to the caller, so it is freed on each
    // path after the call, whatever its type. Its type and size are checked before it is read as a
    // range.
    TW_CAPABILITY c{cap, TWON_DONTCARE16, HGLOBAL{}};
    if (Source(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &c) != TWRC_SUCCESS) return false;
    bool ok = false;
    if (c.ConType == TWON_RANGE && GlobalSize(c.hContainer) >= sizeof(TW_RANGE)) {
      if (const auto* range = static_cast<const TW_RANGE*>(GlobalLock(c.hContainer))) {
        const TW_UINT32 low = range->MinValue, high = range->MaxValue;
        // The two ends are stored even if the items are not FIX32, so they count only when the
        // result is true.
        ok = range->ItemType == TWTY_FIX32;
        *least = CTWAIN32::FIX32ToFloat(mfp::twain::Fix32FromItem(low));
        *most = CTWAIN32::FIX32ToFloat(mfp::twain::Fix32FromItem(high));
        GlobalUnlock(c.hContainer);
      }
    }
    if (c.hContainer) GlobalFree(c.hContainer);
    return ok;
  }
  std::string SetFix(TW_UINT16 cap, float value, const char* what) {
    return Set(cap, TWTY_FIX32, mfp::twain::Fix32Item(CTWAIN32::FloatToFIX32(value)), what);
  }
  // The current value of a FIX32 capability; false when the source gives none.
  bool GetFix(TW_UINT16 cap, float* value) {
    // Works as GetRange does, but asks for the current value and expects a container with a single
    // item.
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
  // Set after the matching open call succeeded; the destructor closes just what these two flags
  // mark.
  bool managerOpen_ = false;
  bool sourceOpen_ = false;
};

// Negative sizes become 0, so they do not turn into huge unsigned numbers. Anything but three
// samples counts as one channel, and the resolution keeps its whole part only.
ImageShape ShapeOf(const TW_IMAGEINFO& info) {
  ImageShape shape;
  shape.width = info.ImageWidth > 0 ? static_cast<std::uint32_t>(info.ImageWidth) : 0;
  shape.height = info.ImageLength > 0 ? static_cast<std::uint32_t>(info.ImageLength) : 0;
  shape.bits = info.BitsPerPixel > 0 ? static_cast<std::uint32_t>(info.BitsPerPixel) : 0;
  shape.channels = info.SamplesPerPixel == 3 ? 3 : 1;
  shape.dpi = info.XResolution.Whole;
  return shape;
}

// Whether the image can be written to `out`, asked before a row of it is
// read (its disk's free room as statvfs tells it).
std::string ImageFits(const ImageShape& shape, const std::string& out, bool native) {
  // The path is made absolute first because a bare name such as "scan.png" has no parent folder to
  // ask about.
  const std::filesystem::path folder = std::filesystem::absolute(out).parent_path();
  struct statvfs disk {};
  // Free room is blocks times block size: 1000 blocks of 4096 bytes are 4,096,000. If the file
  // system does not answer, the room counts as unlimited and the image is not refused for it.
  const std::uint64_t room =
      ::statvfs(folder.c_str(), &disk) == 0 ? std::uint64_t{disk.f_bavail} * disk.f_frsize : UINT64_MAX;
  return ImageRoomRefusal(shape, native, room, platform::ShownName(folder.string()));
}

// The image by memory blocks, each block's rows written as it comes; only
// a block of rows is held.
std::string TakeMemory(Session& s, ScanImageFile* file) {
  // Starts from 1 MiB and fits it to the source's limits. With a maximum of 65536 the block
  // shrinks to that; with a minimum of 2 MiB it grows to that. A maximum below the minimum is
  // ignored, and without an answer 1 MiB stays.
  std::uint32_t size = 1u << 20;
  TW_SETUPMEMXFER setup{};
  if (s.Source(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) == TWRC_SUCCESS) {
    const TW_UINT32 least = setup.MinBufSize, most = setup.MaxBufSize;  // copied out of the packed record
    if (most >= least) size = std::min(size, most);
    size = std::max(size, least);
  }
  std::vector<std::uint8_t> block(size);
  std::string error;
  for (;;) {
    TW_IMAGEMEMXFER x{};
    // The buffer is the application's and is used again for the next block, so its rows must be
    // written before the next call.
    x.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, size, block.data()};
    const TW_UINT16 r = s.Source(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
    if (r == TWRC_CANCEL) return "the scan was cancelled";
    // Both codes deliver rows. TWRC_XFERDONE marks the last block, which is why the loop ends
    // after writing the rows and not here.
    if (r != TWRC_SUCCESS && r != TWRC_XFERDONE) return s.Failed("a memory block failed");
    const TW_UINT32 stride = x.BytesPerRow, rows = x.Rows, written = x.BytesWritten;
    // The rows must fit in what the source says it wrote and in the buffer itself. The product is
    // taken in 64 bits so that a large stride and row count cannot wrap round and pass.
    if (stride < file->RowBytes() || std::uint64_t{stride} * rows > std::min<std::uint64_t>(written, size))
      return "the source handed a block its rows do not fill";
    for (TW_UINT32 row = 0; row < rows; ++row) {
      if (!file->Row(block.data() + std::size_t{row} * stride, &error)) return error;
    }
    if (r == TWRC_XFERDONE) break;
  }
  return "";
}

// The image as one bitmap (bottom-up rows), written from its top row.
std::string TakeNative(Session& s, ScanImageFile* file) {
  TW_HANDLE handle{};
  const TW_UINT16 r = s.Source(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
  if (r == TWRC_CANCEL) return "the scan was cancelled";
  // A native transfer hands over the whole image at once, so its success is TWRC_XFERDONE, not
  // TWRC_SUCCESS.
  if (r != TWRC_XFERDONE) return s.Failed("the native transfer failed");
  const SIZE_T size = GlobalSize(handle);
  const auto* block = static_cast<const std::uint8_t*>(GlobalLock(handle));
  std::string error;
  BITMAPINFOHEADER h{};
  if (!block || size < sizeof h) {
    error = "the bitmap is damaged";
  } else {
    std::memcpy(&h, block, sizeof h);
    // Entries of the colour table between header and pixels. A biClrUsed of 0 means the full table
    // for the depth: 2 entries at 1 bit, 256 at 8 bits, and none at the other depths.
    const std::uint32_t colors = h.biClrUsed ? h.biClrUsed : (h.biBitCount == 1 ? 2 : h.biBitCount == 8 ? 256 : 0);
    // Rows are padded to four bytes: 101 pixels of 24 bits are 2424 bits, which round up to 76
    // words or 304 bytes.
    const std::uint64_t stride = (std::uint64_t{h.biBitCount} * static_cast<std::uint32_t>(h.biWidth) + 31) / 32 * 4;
    const std::uint64_t need = sizeof h + 4ull * colors + stride * static_cast<std::uint32_t>(h.biHeight);
    // The sizes computed above are used only after this test. Heights of 0 or below are refused
    // here, which also rules out top-down bitmaps, so the loop below can rely on bottom-up rows.
    if (h.biWidth <= 0 || h.biHeight <= 0 || need > size || stride < file->RowBytes()) {
      error = "the bitmap is damaged";
    } else {
      const std::uint8_t* bits = block + sizeof h + 4 * colors;
      // The top row of the image is stored last, so the rows are walked backwards to write the
      // file from the top.
      for (LONG y = h.biHeight - 1; y >= 0 && error.empty(); --y) {
        if (!file->Row(bits + std::size_t(y) * stride, &error)) break;
      }
    }
  }
  // The handle is the application's after the transfer, so it is released for a damaged bitmap as
  // well.
  GlobalUnlock(handle);
  GlobalFree(handle);
  return error;
}

// A failure, with what the source's last box since `after` said (the
// source tells why it stopped in a box, which a scan without its interface
// answers at once).
std::string SaidByBox(std::int64_t after, const std::string& failure) {
  // Keeps the text of the last box this process showed after the given position; boxes of other
  // programs are passed over. Without one, the failure is returned unchanged.
  std::u16string said;
  for (const auto& row : platform::Transcript(after))
    if (row.kind == platform::TranscriptKind::Box && row.processId == GetCurrentProcessId()) said = row.text;
  if (said.empty()) return failure;
  std::replace(said.begin(), said.end(), u'\n', u' ');
  return failure + ": the source said \"" + platform::ShownName(said) + "\"";
}

// The image the source has ready, into `out`: nothing when it was written
// whole, else the reason (an image its disk has no room for is refused
// before a row of it is read).
std::string TakeImage(Session& s, const std::string& out, bool native, ImageShape* shape) {
  // Asks for the image's shape, checks the room, opens the file, and only then starts the
  // transfer. shape is filled before the later steps, so the caller can print it after success.
  TW_IMAGEINFO info{};
  if (s.Source(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) return s.Failed("no image information");
  *shape = ShapeOf(info);
  if (std::string why = ImageFits(*shape, out, native); !why.empty()) return why;
  ScanImageFile file(out, *shape);
  std::string why;
  if (!file.Open(&why)) return why;
  why = native ? TakeNative(s, &file) : TakeMemory(s, &file);
  // Finish runs only after a complete transfer, and its own failure is reported through the same
  // string.
  if (why.empty()) file.Finish(&why);
  return why;
}

// mfp scan --ui SCRIPT OUT / --preview OUT: the scan through the source's
// settings interface (the scripted Glimmet.dll plays SCRIPT): the
// application's loop takes every image the interface's jobs start, as
// OUT-1.png, OUT-2.png, ..., until the source asks to be closed.
std::string NumberedOut(const std::string& out, int n) {
  // "scan.png" with 2 becomes "scan-2.png". A dot ahead of the last slash belongs to a folder, so
  // "a.b/scan" has no extension and becomes "a.b/scan-2.png".
  const std::size_t dot = out.rfind('.');
  const std::size_t slash = out.rfind('/');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return hasExtension ? out.substr(0, dot) + "-" + std::to_string(n) + out.substr(dot)
                      : out + "-" + std::to_string(n) + ".png";
}

// Runs the source with its interface shown, played by a script: the user's for --ui, one written
// here for --preview. It then pumps messages until the source asks to be closed, and judges the
// outcome by the preview file, or by the images taken and the interface's log.
int ScanThroughInterface(const Args& args) {
  const bool preview = args[0] == "--preview";
  // The count includes the option itself: --preview and OUT, or --ui, SCRIPT and OUT.
  const std::size_t wanted = preview ? 2u : 3u;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args.IsOption(i)) return ScanUsage(UnknownOption(args[i]));
  }
  if (args.size() != wanted) {
    const std::string extra = args.size() > wanted ? ", not '" + platform::ShownName(args[wanted]) + "'" : "";
    return ScanUsage((preview ? "--preview takes OUT.png" : "--ui takes SCRIPT and OUT.png") + extra);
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
    // The process id in the name keeps two previews running at once from sharing a script.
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
  // The settings are declared ahead of the session, so they are in place when the source is opened
  // and are restored only after the session has closed it.
  const InterfaceSetting scriptSetting("Script", script);
  // The interface logs its steps into the machine's temporary folder: what
  // it could not do names the reason when no image came.
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string log = std::string(temp) + "mfp-ui-" + std::to_string(GetCurrentProcessId()) + ".log";
  const auto hostLog = platform::HostPath(log);
  if (!hostLog || !platform::MakePrivateFolders(hostLog->parent_path())) return ScanFail("no temporary folder in the machine");
  std::error_code ec;
  // A log left under the same process id would otherwise be read as the steps of this run.
  std::filesystem::remove(*hostLog, ec);
  const platform::TemporaryFile logFile(*hostLog);
  const InterfaceSetting logSetting("Log", log);
  Session s;
  if (std::string why = s.Open(); !why.empty()) return ScanFail(why);
  // Created without WS_VISIBLE, so it is not seen; it serves as parent of the interface and as
  // owner of the timer.
  HWND window = CreateWindowExA(0, "STATIC", "mfp scan", WS_POPUP, 0, 0, 10, 10, HWND{}, HMENU{}, HINSTANCE{}, nullptr);
  TW_USERINTERFACE ui{1, 0, window};
  if (s.Source(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS)
    return ScanFail(s.Failed("the interface did not start"));
  // Wakes GetMessageA every 200 ms, so the source keeps getting events to answer even when no
  // other message arrives.
  SetTimer(window, 1, 200, nullptr);
  int images = 0, failed = 0;
  std::string why;
  MSG msg{};
  // Ends on WM_QUIT, which gives 0, and on an error, which gives -1, as well as by the break on
  // the source's close request.
  while (GetMessageA(&msg, HWND{}, 0, 0) > 0) {
    TW_EVENT event{&msg, MSG_NULL};
    // Each message is offered to the source first and dispatched here only if it was not the
    // source's. The source also uses this call to report its own events through TWMessage.
    if (s.Source(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_NOTDSEVENT) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (event.TWMessage == MSG_CLOSEDSREQ) break;
    if (event.TWMessage != MSG_XFERREADY) continue;
    // Takes images until the source reports none pending. The number goes up for a failed image
    // too, so the file names keep matching the order of the scans.
    for (TW_UINT16 more = 1; more;) {
      const std::string file = NumberedOut(out, ++images);
      ImageShape shape;
      why = TakeImage(s, file, false, &shape);
      if (why.empty()) {
        std::printf("%s: %u x %u pixels, %u bits a pixel, %g dpi\n", platform::ShownName(file).c_str(), shape.width, shape.height,
                    shape.bits, shape.dpi);
      } else {
        std::fprintf(stderr, "mfp scan: image %d: %s\n", images, platform::ShownName(why).c_str());
        ++failed;
      }
      TW_PENDINGXFERS pending{};
      // Sent after a failed image as well, so the source can go on to the next one. If the call
      // itself fails, the zeroed count ends the loop.
      s.Source(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
      more = pending.Count;
    }
  }
  // The interface is disabled while its parent window still exists; the window goes last.
  KillTimer(window, 1);
  s.Source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  DestroyWindow(window);
  if (preview) {
    // A missing file does not give size 0 but sets ec, so both are tested.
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
  // Reads the log until the first problem. step remembers the latest step begun, so that "step
  // scan" followed by "bad job" reads "its scan step has a bad key or value". The first timeout is
  // kept aside, as it matters only when no image came.
  for (std::string line, step; std::getline(lines, line) && problem.empty();) {
    if (line.rfind("step ", 0) == 0) step = line.substr(5);
    if (line.rfind("unknown step ", 0) == 0) problem = "the step '" + line.substr(13) + "' is unknown";
    else if (line == "bad job") problem = "its " + step + " step has a bad key or value";
    else if (line == "no mappings") problem = "the interface found no mappings of the data source";
    else if (line.rfind("timeout waiting for ", 0) == 0 && waited.empty()) waited = line.substr(20);
  }
  const std::string shown = platform::ShownName(args[1]);
  // A bad script fails the command even if some images were written, and is named ahead of failed
  // images, then of no images at all.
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
  // before_ stays empty if the variable was not set, which lets the destructor tell a variable to
  // restore from one to remove.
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

// Scans one image without the interface. The options are parsed and the output folder checked
// first, then the values are negotiated, the source is enabled, and the image is taken.
// Negotiation has to come before MSG_ENABLEDS, as TWAIN accepts settings while the source is open
// but not yet enabled.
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
  if (std::string why = s.Set(ICAP_PIXELTYPE, TWTY_UINT16, o.pixelType, "the pixel type"); !why.empty())
    return ScanFail(why);
  // The message from SetFix is dropped, hence the empty name; the source's range is more use to
  // the user. Both axes get the same value, and a refusal of either ends the scan.
  if (!s.SetFix(ICAP_XRESOLUTION, o.dpi, "").empty() || !s.SetFix(ICAP_YRESOLUTION, o.dpi, "").empty()) {
    float least = 0, most = 0;
    if (!s.GetRange(ICAP_XRESOLUTION, &least, &most)) return ScanFail("the source refused the resolution");
    char range[96];
    std::snprintf(range, sizeof range, "--dpi takes %g to %g dots per inch for this scanner", least, most);
    return ScanFail(range);
  }
  if (!s.SetFix(ICAP_XSCALING, o.scale, "").empty() || !s.SetFix(ICAP_YSCALING, o.scale, "").empty()) {
    float least = 0, most = 0;
    if (!s.GetRange(ICAP_XSCALING, &least, &most)) return ScanFail("the source refused the scaling");
    char range[96];
    // Percent to the hundredth: the FIX32 ends are a little off (0.01 is 655/65536).
    auto percent = [](float v) { return std::round(v * 10000.0) / 100; };
    std::snprintf(range, sizeof range, "--scale takes %g to %g percent for this scanner", percent(least), percent(most));
    return ScanFail(range);
  }
  // Sent in the order of the command line, after the resolution and scaling, so of two values for
  // one capability the later is sent last.
  for (const auto& asked : o.vendor) {
    const TW_UINT16 cap = asked.first;
    const TW_UINT32 item = asked.second;
    const bool isSwitch = cap == ZCAP_INVERT || cap == ZCAP_MIRROR;
    const auto option = std::find_if(std::begin(kVendorOptions), std::end(kVendorOptions),
                                     [&](const VendorOption& v) { return v.cap == cap; });
    // The + 2 drops the dashes, so "--blur" is reported as "blur". The scan mode set by --bits has
    // no row in the table and falls back to "the bits".
    const std::string name = option != std::end(kVendorOptions) ? option->name + 2 : "the bits";
    if (std::string why = s.Set(cap, isSwitch ? TWTY_BOOL : TWTY_UINT16, item, name.c_str()); !why.empty())
      return ScanFail(why);
  }
  TW_IMAGELAYOUT layout{};
  if (!o.frameGiven) {
    // A scanning user expects the whole bed.
    if (!s.GetFix(ICAP_PHYSICALWIDTH, &o.frame[2]) || !s.GetFix(ICAP_PHYSICALHEIGHT, &o.frame[3]))
      return ScanFail(s.Failed("the source tells no bed size"));
  }
  {
    // Read first so that the fields other than the frame go back to the source as it gave them.
    s.Source(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout);
    // A frame the 16-bit whole part of the protocol's numbers cannot carry
    // is off the bed as well.
    const bool carried = std::all_of(std::begin(o.frame), std::end(o.frame), [](float v) { return v < 32767; });
    layout.Frame = TW_FRAME{CTWAIN32::FloatToFIX32(o.frame[0]), CTWAIN32::FloatToFIX32(o.frame[1]),
                            CTWAIN32::FloatToFIX32(o.frame[2]), CTWAIN32::FloatToFIX32(o.frame[3])};
    // The carried test comes first, so a frame that does not fit the number format is not sent. An
    // answer other than plain success, such as one saying the frame was adjusted, also counts as a
    // refusal.
    if (!carried || s.Source(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout) != TWRC_SUCCESS) {
      float width = 0, height = 0;
      char bed[64] = "";
      // The bed's size is an addition to the message and is left out if the source does not tell
      // it.
      if (s.GetFix(ICAP_PHYSICALWIDTH, &width) && s.GetFix(ICAP_PHYSICALHEIGHT, &height))
        std::snprintf(bed, sizeof bed, " (%g x %g inches)", width, height);
      return ScanFail(std::string("the frame is not on the scanner's bed") + bed);
    }
  }
  // Noted before the source is enabled, so that SaidByBox picks up boxes of this scan and not
  // earlier ones.
  const std::int64_t boxesBefore = platform::TranscriptEnd();
  TW_USERINTERFACE ui{0, 0, HWND{}};
  if (s.Source(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS)
    return ScanFail(SaidByBox(boxesBefore, s.Failed("the scan did not start")));
  MSG msg{};
  // No message loop is needed without an interface: one empty message is handed over to collect
  // the event, which must already be MSG_XFERREADY.
  TW_EVENT event{&msg, MSG_NULL};
  if (s.Source(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) != TWRC_DSEVENT || event.TWMessage != MSG_XFERREADY)
    return ScanFail("the source announced no image");
  ImageShape shape;
  const std::string why = TakeImage(s, o.out, o.native, &shape);
  TW_PENDINGXFERS pending{};
  // The transfer is ended and the source disabled before the result is looked at, so a failed
  // image also leaves the source ready for the session to close.
  s.Source(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
  s.Source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  if (!why.empty()) return ScanFail(SaidByBox(boxesBefore, why));
  std::printf("%s: %u x %u pixels, %u bits a pixel, %g dpi (%s transfer)\n", platform::ShownName(o.out).c_str(), shape.width, shape.height,
              shape.bits, shape.dpi, o.native ? "native" : "memory");
  return 0;
}

}  // namespace mfp::cli
