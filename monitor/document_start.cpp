/*
 * Brings a print job from its sink to a device ready for pages, and takes it down again.
 * StartDeviceDocument loads the colour library and command processor, talks to the device unless
 * the job is a dump, and lets the cartridge check settle colour mode and plane count. The plane
 * sizes, colour tables and page contexts are derived from those two, so they come after the check.
 * The DeviceDocument carries this state, and the job context it points to is changed in place.
 * EndDeviceDocument undoes it from whatever the start reached, adding the job's dots to the
 * counters read during the check.
 */
#include "monitor/document_start.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "monitor/device_link.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/control.h"
#include "platform/spooler/winspool.h"
#include "setup/model_folder.h"

namespace mfp::monitor {
namespace {

constexpr std::size_t kHalftoneTableBytes = 20000;
// DevEndJobAndWait polls 500 ms apart, so 10 polls wait about 5 s and the 40 of the K880 about 20
// s, besides the time of the queries themselves.
constexpr unsigned kJobEndPolls = 10, kJobEndPollsK880 = 40;

// `limit` has two meanings: with `whole` it is the largest size accepted, otherwise it is the
// number of leading bytes kept. A halftone file of 25000 bytes is cut to 20000, while one of 12000
// comes back as 12000 and is left for the caller to refuse.
std::optional<std::vector<std::uint8_t>> ReadModelFile(const std::string& path, std::size_t limit, bool whole,
                                                       std::string* problem) {
  std::string bytes, why;
  // The halftone data is read up to its size; the colour tables whole.
  switch (platform::ReadWholeMachineFile(path, whole ? limit : 1u << 20, &bytes, &why)) {
    case platform::FileRead::kRead: break;
    case platform::FileRead::kMissing: *problem = path + " is missing"; return std::nullopt;
    case platform::FileRead::kTooLarge: *problem = path + " is too large"; return std::nullopt;
    case platform::FileRead::kFailed: *problem = path + ": " + why; return std::nullopt;
  }
  if (!whole && bytes.size() > limit) bytes.resize(limit);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void ApplyAlignment(vemodpp::FCJobContext& c, const AlignmentValues& v, std::uint16_t resolution) {
  // Only the horizontal value depends on the resolution: 300 dpi has its own, the others share
  // `a`.
  c.alignA = resolution == 300 ? v.h : v.a;
  c.alignD = v.d;
  c.alignC = v.c;
  c.alignB = v.b;
}

// The cartridge dialogs of the driver interface, run when a cartridge was
// changed. They work through the monitor's maintenance functions in this
// process, which take the busy marker, set the route and bind the device
// lock themselves: the job's marker is let go for them, and the route and
// model are put back afterwards.
void RunCartridgeDialogs(DeviceDocument& doc) {
  char16_t folder[MAX_PATH] = {};
  DWORD needed = 0;
  // The size is passed in bytes, not characters. On failure the dialogs are skipped and the
  // cartridge check goes on with what the device and the printer data report.
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed))
    return;
  std::u16string path = std::u16string(folder) + u"\\2\\Hulm32a.dll";
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) return;
  auto install = reinterpret_cast<DoInstallCartridgeFn>(GetProcAddress(module, "DoInstallCartridge"));
  auto align = reinterpret_cast<DoAlignFn>(GetProcAddress(module, "DoAlign"));
  // Both exports are required before the job's marker is let go, so a library lacking one leaves
  // the job's state untouched.
  if (install && align) {
    // Declared ahead of the marker's release, so its scope ends last, after CreateLockFile has
    // been tried again.
    SavedRoute route;
    DeleteLockFile();
    // Zeroed, so a dialog that writes nothing leaves alignNeeded at 0 and no alignment follows.
    // The flag is the 16-bit value at offset 6; the alignment dialog receives the block from
    // offset 4, where the same flag lies at offset 2.
    alignas(4) std::uint8_t result[20] = {};
    install(doc.printerName.c_str(), doc.portName.c_str(), result, 0, 0, 0, 0, 0, 0, 0);
    std::int16_t alignNeeded = 0;
    std::memcpy(&alignNeeded, result + 6, sizeof alignNeeded);
    if (alignNeeded == 1) align(doc.printerName.c_str(), doc.portName.c_str(), result + 4, 0, 0, 0, 0, 0, 0, 0);
    // Another holder may have taken the marker meanwhile: the job then goes
    // on without it and never deletes that holder's file.
    CreateLockFile();
  }
  FreeLibrary(module);
}

}  // namespace

// Unloading makes the bound function pointers invalid, so the colour and halftone contexts must
// have been ended through EndDeviceDocument before the document is destroyed.
OutputLibraries::~OutputLibraries() {
  if (command_) FreeLibrary(command_);
  if (colour_) FreeLibrary(colour_);
}

// Meant for one call per object, since a second would overwrite the module handles. A failure
// part-way keeps the modules loaded so far for the destructor to free.
bool OutputLibraries::Load(std::string* problem) {
  const std::string folder = setup::ModelFolder();
  const std::string colourPath = folder + "\\" + huetone::kLibraryFile;
  const std::string commandPath = folder + "\\" + vemodpp::kLibraryFile;
  colour_ = LoadLibraryA(colourPath.c_str());
  if (!colour_) {
    *problem = "cannot load " + colourPath;
    return false;
  }
  command_ = LoadLibraryA(commandPath.c_str());
  if (!command_) {
    *problem = "cannot load " + commandPath;
    return false;
  }
  if (!Bind(colour_, command_, problem)) return false;
  auto colour = ReadModelFile(folder + "\\colorsN.lut", huetone::kMaxTableFileSize, true, problem);
  if (!colour) return false;
  // Checked before the move, so colourTableFile holds nothing but a file that passed.
  if (auto status = huetone::CheckColorTableFile(*colour); status != huetone::TableStatus::kFound) {
    *problem = folder + "\\colorsN.lut: " + huetone::DescribeTableStatus(status);
    return false;
  }
  colourTableFile = std::move(*colour);
  auto halftone = ReadModelFile(folder + "\\httable.bin", kHalftoneTableBytes, false, problem);
  if (!halftone) return false;
  // A short table would be halftoned with zeros for the rest: the job
  // fails instead of printing what the table does not hold.
  if (halftone->size() < kHalftoneTableBytes) {
    *problem = folder + "\\httable.bin holds " + std::to_string(halftone->size()) + " bytes, fewer than the " +
               std::to_string(kHalftoneTableBytes) + " of a halftone table";
    return false;
  }
  halftoneTableFile = std::move(*halftone);
  return true;
}

bool CheckCartridges(DeviceDocument& doc, std::uint8_t& mode) {
  vemodpp::FCJobContext& c = *doc.context;
  const int model = Link().deviceModel;
  if (model == kModelK770 || model == kModelEngine) {
    // Zero means no value, so a query that fills in nothing does not bring up the dialogs; 2 means
    // changed.
    std::uint8_t leftChanged = 0, rightChanged = 0;
    DevQueryCartChanged(c, &leftChanged, &rightChanged);
    if (leftChanged == 2 || rightChanged == 2) RunCartridgeDialogs(doc);
  }
  std::uint8_t left = kCartColor, right = kCartBlack;
  DevQueryCartIds(c, &left, &right);
  // A value in the printer data wins over the device's answer. It is read after the dialogs have
  // closed, so an id they stored there is the one checked.
  if (auto v = ReadPrinterDword(doc.printer, u"LCartId")) left = static_cast<std::uint8_t>(*v);
  if (auto v = ReadPrinterDword(doc.printer, u"RCartId")) right = static_cast<std::uint8_t>(*v);

  const bool leftMissing = left == kCartNone, rightMissing = right == kCartNone;
  const bool leftValid = left == kCartColor || left == kCartColorHigh;
  const bool rightValid = right == kCartBlack || right == kCartPhoto || right == kCartBlackHigh;
  // The comma shows the box and then yields false.
  if (leftMissing && rightMissing) return ErrorBox(20), false;
  // Box 21 stands for both sides being wrong, 17 for the left alone. A missing right cartridge
  // does not count as wrong here: left kCartBlack with right kCartNone gives 17.
  if (!leftMissing && !leftValid) return ErrorBox(!rightMissing && !rightValid ? 21 : 17), false;
  if (!rightMissing && !rightValid) return ErrorBox(18), false;
  // A missing cartridge is a question only if the job wants it: the left for a colour job, the
  // right for a black one (mode 0).
  if (leftMissing && mode != 0 && QuestionBox(14) != IDOK) return false;
  if (rightMissing && mode == 0 && QuestionBox(15) != IDOK) return false;

  if (!leftMissing) {
    // With both cartridges present a black job keeps mode 0 and the plane count it came with. A
    // colour job on kCartColor and kCartPhoto becomes 6 planes in mode 3; with kCartBlack it
    // becomes 4 planes in mode 2.
    if (right == kCartPhoto) {
      if (mode != 0) c.planeCount = 6, c.reserved38 = 2, mode = 3;
    } else if (right == kCartBlack || right == kCartBlackHigh) {
      if (mode != 0) c.planeCount = 4, c.reserved38 = 1, mode = 2;
    } else {
      c.planeCount = 3, c.reserved38 = 0;
      // A black job on the colour cartridge alone is printed in composite
      // black: the colour library's one-plane mode would fill cyan only.
      mode = 1;
    }
  } else {
    // Without the colour cartridge even a colour job, once confirmed at box 14, is reduced to one
    // plane in mode 0.
    c.planeCount = 1, c.reserved33 = 0, mode = 0;
    c.reserved38 = right == kCartPhoto ? 2 : 1;
  }

  // The K880 is asked for its own counters; for the other models the printer data hold the count.
  if (model == kModelK880) {
    DevQueryDotCounts(c, &doc.baseDotCounts);
  } else {
    GetDotCountData(doc.printer, &doc.baseDotCounts);
  }
  // Tells EndDeviceDocument that there is a base to add to. A start refused earlier leaves it
  // false, and the stored counters are then not overwritten.
  doc.baseRead = true;

  const DotCounts& d = doc.baseDotCounts;
  const std::uint32_t cmyLimit = left == kCartColor ? 230'000'000u : 433'000'000u;
  // The fullest of the three inks decides: with kCartColor, c = 231,000,000 raises the question
  // even if m and y are near zero, whereas kCartColorHigh stays quiet until 433,000,000.
  if (!leftMissing && std::max({d.c, d.m, d.y}) >= cmyLimit && QuestionBox(5) != IDOK) return false;
  if ((right == kCartBlack && d.k >= 530'000'000u) || (right == kCartBlackHigh && d.k >= 932'000'000u)) {
    if (QuestionBox(6) != IDOK) return false;
  }
  // The photo cartridge is measured by the k counter as well, against its own lower limit.
  if (right == kCartPhoto && d.k >= 300'000'000u && QuestionBox(7) != IDOK) return false;
  return true;
}

namespace {

// The device's part of the start: the handshake, the job on the device,
// the cartridges and the head alignment.
bool StartOnDevice(DeviceDocument& doc, std::uint8_t& mode, std::string* problem) {
  vemodpp::FCJobContext& c = *doc.context;
  if (!DevEcho(c)) {
    *problem = "the device does not answer";
    return false;
  }
  const bool manualAlignment = ReadPrinterDword(doc.printer, u"ALIGN_MANUAL").value_or(0) != 0;
  if (Link().deviceModel == kModelK880) {
    // A token of 0 means not yet: the wait and the cartridge check are repeated before the job is
    // asked for again, as cartridges may be swapped in between. The loop ends with a token from 1
    // to 0xFE or a failure.
    for (;;) {
      if (!DevWaitNotBusy(c) && !DevRecover(c)) {
        DevReset(c);
        *problem = "the device is not ready";
        return false;
      }
      if (!CheckCartridges(doc, mode)) {
        DevReset(c);
        *problem = "the cartridges do not allow the job";
        return false;
      }
      const std::uint8_t token = DevStartJob(c);
      if (token == 0xFF) {
        *problem = "the device did not start the job";
        return false;
      }
      if (token != 0) break;
    }
    // With ALIGN_MANUAL set, the alignment already in the context stays in force.
    if (!manualAlignment) {
      AlignmentValues values;
      DevQueryAlignment(c, &values);
      ApplyAlignment(c, values, doc.resolution);
    }
  } else {
    if (!CheckCartridges(doc, mode)) {
      *problem = "the cartridges do not allow the job";
      return false;
    }
    AlignmentValues values;
    GetAlignmentData(doc.printer, &values);
    // The alignment goes into the context before the job is started on the device.
    ApplyAlignment(c, values, doc.resolution);
    DevPrePrint(c);
    DevStartJob(c);
  }
  return true;
}

}  // namespace

bool StartDeviceDocument(DeviceDocument& doc, const SinkDocument& sink, std::string* problem) {
  doc.context = sink.context;
  doc.settings = *sink.settings;
  doc.printer = sink.printer;
  // Left null off the spooler's road, which EndDeviceDocument takes as having no handle to fall
  // back on.
  doc.port = sink.context->ioMode == vemodpp::kIoModePort ? sink.port : HANDLE{};
  doc.resolution = sink.resolution;
  doc.colourMode = sink.colourMode;
  doc.dump = sink.dump;
  doc.statusWindow = sink.statusWindow;
  vemodpp::FCJobContext& c = *doc.context;
  if (!doc.libraries.Load(problem)) return false;
  OutputLibraries& lib = doc.libraries;
  if (c.ioMode == vemodpp::kIoModePort) lib.setPortMonitorFunction(c.writeHandle, &Link().portMonitorTable);

  std::uint8_t mode = doc.colourMode;
  // Dumps skip the device entirely, so their mode and planes stay as the job asked.
  if (doc.dump == DebugDump::kNone && !StartOnDevice(doc, mode, problem)) return false;
  c.passHint = c.planeCount == 1 ? 1 : 2;  // the cartridges may have changed the planes
  doc.colourMode = mode;
  doc.planes = std::max<int>(c.planeCount, huetone::kPlaneCount[mode]);
  // For a rowWidth of 2400: 300 dpi gives 2400 pixels and 300 bytes a plane, 600 dpi gives 4800
  // and 600. At 1200 dpi the width is also 4800, but each of the two passes takes 1200 bytes, two
  // bits for every pixel.
  doc.planeWidth = doc.resolution == 300 ? c.rowWidth : 2 * c.rowWidth;
  doc.passes = doc.resolution == 1200 ? 2 : 1;
  doc.planeBytes = doc.passes == 2 ? doc.planeWidth / 4 : doc.planeWidth / 8;

  // Colour tables of the job's mode, media, colour selector and resolution
  // class: image, graphics and text.
  const std::span<const std::uint8_t> file(lib.colourTableFile);
  // The casts go through unsigned types so that a negative setting is not sign-extended into the
  // selector. The lookup starts 4 bytes into the file, while LocateColorTable takes the file from
  // its beginning.
  for (std::int32_t k = 0; k < 3; ++k) {
    const std::int32_t selectors[huetone::kJobSelectorCount] = {
        mode, std::int32_t{static_cast<std::uint8_t>(doc.settings.mediaIndex)},
        std::int32_t{static_cast<std::uint16_t>(doc.settings.colorSelector)}, c.resolutionCode / 2, k};
    huetone::TableEntry entry;
    auto status = static_cast<huetone::TableStatus>(
        lib.colorGetTable2(file.data() + 4, &entry.offset, &entry.size, selectors, huetone::kJobSelectorCount));
    if (status == huetone::TableStatus::kFound)
      status = huetone::LocateColorTable(file, mode, entry, &doc.colourTables[static_cast<std::size_t>(k)]);
    if (status != huetone::TableStatus::kFound) {
      *problem = "colorsN.lut has no usable table for colour mode " + std::to_string(mode) + ", media " +
                 std::to_string(selectors[1]) + ", table " + std::to_string(k) + ": " +
                 huetone::DescribeTableStatus(status);
      return false;
    }
  }
  const auto& s = doc.settings;
  // Passes the low byte without its sign, so -1 arrives as 255.
  auto low = [](auto v) { return std::int32_t{static_cast<std::uint8_t>(v)}; };
  doc.colourPage = lib.colorStartPage(mode, doc.colourTables.data(), low(s.brightness), low(s.contrast),
                                      low(s.saturation), low(s.redAdjust), low(s.greenAdjust), low(s.blueAdjust),
                                      doc.planeWidth);
  const void* ht = lib.halftoneTableFile.data();
  switch (doc.resolution) {
    case 300: doc.halftonePage = lib.halftoneStartPage(mode, 1, doc.planeWidth, 0, 0, ht); break;
    case 1200: doc.halftonePage = lib.halftoneStartPage(mode, 0, doc.planeWidth, 0, 3, ht); break;
    default:
      // Black at this resolution takes the same arguments as 300 dpi; the other modes differ in
      // the second one.
      doc.halftonePage = mode == 0 ? lib.halftoneStartPage(0, 1, doc.planeWidth, 0, 0, ht)
                                   : lib.halftoneStartPage(mode, 0, doc.planeWidth, 0, 0, ht);
      break;
  }
  // If just one context was made it stays in the document, and EndDeviceDocument ends whichever is
  // not null.
  if (!doc.colourPage || !doc.halftonePage) {
    *problem = doc.colourPage ? "the colour library refused the halftone page" : "the colour library refused the page";
    return false;
  }
  if (doc.dump == DebugDump::kRaw || doc.dump == DebugDump::kRgb) {
    // No command processor runs: the monitor keeps the page state it reads.
    doc.ownPageState = std::make_unique<vemodpp::FCPageState>();
    *doc.ownPageState = {};
    auto& ps = *doc.ownPageState;
    ps.verticalMultiplier = static_cast<std::uint16_t>(doc.passes);
    // 300, 600 and 1200 dpi give 1, 2 and 4; the vertical multiplier above is 2 at 1200 dpi and
    // otherwise 1.
    ps.horizontalMultiplier = static_cast<std::uint16_t>(doc.resolution / 300);
    ps.printMode = static_cast<std::uint8_t>(doc.settings.resolution);  // no GetResolution to ask
    c.pageState = doc.ownPageState.get();
    doc.docStarted = true;
    return true;
  }
  {
    DeviceLockScope lock;
    if (!lock.ok()) {
      *problem = "the device lock cannot be had";
      return false;
    }
    if (lib.startDoc(&c) == 0) {
      *problem = "the command processor refused the document";
      return false;
    }
  }
  // Set only after the command processor has accepted, so a refused document gets no endDoc.
  doc.docStarted = true;
  return true;
}

void EndDeviceDocument(DeviceDocument& doc, bool complete) {
  OutputLibraries& lib = doc.libraries;
  if (doc.colourPage) lib.colorEndPage(doc.colourPage);
  if (doc.halftonePage) lib.halftoneEndPage(doc.halftonePage);
  // Cleared so that a repeated call does not end them twice.
  doc.colourPage = nullptr;
  doc.halftonePage = nullptr;
  if (!doc.context) return;
  vemodpp::FCJobContext& c = *doc.context;
  // Raw and RGB dumps stop here, with no counters, endDoc or device to deal with. The context's
  // pointer is cleared before the state it refers to is freed.
  if (doc.ownPageState) {
    c.pageState = nullptr;
    doc.ownPageState.reset();
    return;
  }
  const int model = Link().deviceModel;
  // The dots of the job on top of the counters read at its start.
  if (doc.baseRead && c.pageState) {
    const auto& t = c.pageState->dotTotals;
    DotCounts d = doc.baseDotCounts;
    // The totals follow the plane order, which changes with the count: t[3] is black with 4 planes
    // but light cyan with 6, where black moves to t[5].
    switch (c.planeCount) {
      case 1: d.k += t[0]; break;
      case 3: d.c += t[0], d.m += t[1], d.y += t[2]; break;
      case 4: d.c += t[0], d.m += t[1], d.y += t[2], d.k += t[3]; break;
      case 6: d.c += t[0], d.m += t[1], d.y += t[2], d.sc += t[3], d.sm += t[4], d.k += t[5]; break;
      default: break;
    }
    // The printer data are updated for every model; the K880 also gets the sums written back,
    // since its next job reads them from the device.
    SetDotCountData(doc.printer, d);
    if (model == kModelK880) DevSetDotCounts(c, d);
  }
  if (lib.endDoc && doc.docStarted) {
    DeviceLockScope lock;  // the document's end is written even without the lock
    lib.endDoc(&c);
  }
  if (!doc.aborted) DevEndJobAndWait(c, model == kModelK880 ? kJobEndPollsK880 : kJobEndPolls);
  if (!complete) {
    // The command processor may have given the device up (its handles are
    // gone then); on the spooler's road the port is still there.
    FCJobContext device = c;
    // The handles are replaced in a copy, so the job's own context keeps what the command
    // processor left in it.
    if (doc.port && (!device.writeHandle || device.writeHandle == INVALID_HANDLE_VALUE)) {
      device.writeHandle = device.readHandle = doc.port;
    }
    // Reset first, then drain, so that replies arriving around the reset are dropped too.
    DevReset(device);
    DevDrainReplies(device);
  }
}

}  // namespace mfp::monitor
