/*
 * Loads three outside DLLs and resolves a fixed list of exports from each, all or nothing. A
 * LibrarySpec per library says where to look, what to show and what to return; the one Bind
 * routine works through it and fills a module-wide BoundLibrary only when the whole list was
 * found. Callers then fetch functions by name through Find or Get. Such pointers hold only until
 * the library is unbound or bound again.
 */
#include "scanner/outside_libraries.h"

#include <cstdio>

#include "platform/afx/afxwin.h"

namespace mfp::scanner {

namespace {

// The order is part of the result, as Bind returns firstMissing minus the position: a missing
// DoImageProcess, at position 1, gives -10 - 1 = -11. Inserting a name shifts the codes of those
// behind it. Bound tables keep views of these literals, not copies.
constexpr const char* kImageExports[] = {
    "GetExtraLineNum", "DoImageProcess", "DoIPSpecific", "InvertImg", "MirrorGray", "MirrorColor", "MirrorBW",
    "GrayToBW", "GrayToHalftone", "BlurGray", "BlurColor", "SharpenGray", "SharpenColor", "UnsharpmaskGray",
    "UnsharpmaskColor", "MakeClearGray", "MakeClearColor", "DescreenGray", "DescreenColor", "ScalingGray",
    "ScalingColor", "MedianGray", "MedianColor", "EraseImageShiftGray", "EraseImageShiftColor", "HueSaturation",
    "RotateBandImg", "RotateDIBBandImg", "RotateGrayBandImg", "RotateGrayDIBBandImg", "GetRotateSize",
    "RotationGray", "RotationColor", "Rotation90Gray", "Rotation90Color", "GetRotateSmallSize",
    "RotationSmallGray", "RotationSmallColor", "AutoCropColor", "AutoCropColorEx", "RotateAngleColor",
    "RotateAngleGray", "AutoTypeColor", "AutoDescreenColor", "DetectLpiColor", "TPOPositiveAutoRegion",
    "TPONegativeAutoRegion", "GetRotateSmallSizeEx", "RotationSmallGrayEx", "RotationSmallColorEx",
    "TPONegativeAutoRegion3390XT", "TPOPositiveAutoRegion3390XT", "LumCurveParam", "LumCurveBuild",
    "PixelLumTuneGray", "PixelLumTuneColor", "GetMultiCropRectColor", "DelRectListElement"};
// Positions count from 0 here too: a missing InvertImg16 gives -10, and the last name, at position
// 37, gives -47.
constexpr const char* kImage16Exports[] = {
    "InvertImg16", "MirrorGray16", "MirrorColor16", "MirrorBW16", "GrayToBW16", "GrayToHalftone16", "BlurGray16",
    "BlurColor16", "SharpenGray16", "SharpenColor16", "UnsharpmaskGray16", "UnsharpmaskColor16",
    "MakeClearGray16", "MakeClearColor16", "DescreenGray16", "DescreenColor16", "MedianGray16", "MedianColor16",
    "ScalingGray16", "ScalingColor16", "GetExtraLineNum16", "DoImageProcess16", "DoIPSpecific16",
    "GetRotateSize16", "RotationGray16", "RotationColor16", "Rotation90Gray16", "Rotation90Color16",
    "GetRotateSmallSize16", "RotationSmallGray16", "RotationSmallColor16", "HueSaturation16",
    "GetRotateSmallSize16Ex", "RotationSmallGray16Ex", "RotationSmallColor16Ex", "LumCurveBuildW",
    "PixelLumTuneGrayW", "PixelLumTuneColorW"};
// Counted from -11, so the 34 names cover -11 to -44.
constexpr const char* kToneExports[] = {
    "NewLutora", "FreeLutora", "GetTableBit", "InitTable", "GetTable", "GetTableW", "CombineOneTable",
    "SetTPONegativeFlag", "MakeTPOGainTable", "MakeTPOGainTableW", "MakeTPOLevelTable", "MakeTPOLevelTableW",
    "MakeTPOGammaTable", "ResetTPOLevel", "TPOAutoLevel", "AdjustTPOAutoLevel", "TPOAutoLumiGamma",
    "ResetTPOHistogram", "GetTPOHistogram", "StatistTPOHistogram", "MakeCISTable", "MakeLevelTable",
    "MakeLevelTableW", "MakeCurveTable", "MakeCurveTableW", "MakeColorBalanceTable", "MakeColorAdjustTable",
    "MakeBrightContrastTable", "MakeChromaTable", "MakeFlavorTable", "ResetMapHistogram", "GetMapHistogram",
    "StatistMapHistogram", "HLStoRGB"};
// A list that grows or shrinks has to change its count here, and the counts named in the header
// with it.
static_assert(std::size(kImageExports) == 58 && std::size(kImage16Exports) == 38 && std::size(kToneExports) == 34);

// What sets one library apart for Bind. Candidates are tried in order and the first that loads is
// taken. No version is read from the DLL: a missing export marks it as too old, and minimumVersion
// only fills the %s of versionFormat.
struct LibrarySpec {
  std::vector<const char*> candidates;  // "\\name" lies in the source folder; a bare name is searched for
  const char* shownName;
  const char* versionFormat;
  const char* minimumVersion;
  const char* const* exports;
  std::size_t exportCount;
  int firstMissing;  // the result for the first export of the list
  UINT boxFlags;
};

// Both names are tried in the source folder before either is left to the system's search, so a
// copy in that folder goes first.
const LibrarySpec kImageSpec{{"\\RastilS.dll", "\\Rastil.dll", "RastilS.dll", "Rastil.dll"},
                             "Rastil.dll",
                             "Rastil.dll %s or laster vesion is required:\n",
                             "v1.05.03",
                             kImageExports,
                             std::size(kImageExports),
                             -10,
                             MB_OK | MB_TOPMOST};
const LibrarySpec kImage16Spec{{"\\Rastil16S.dll", "\\Rastil16.dll", "Rastil16S.dll", "Rastil16.dll"},
                               "Rastil16.dll",
                               "Rastil16.dll %s or laster vesion is required:\n",
                               "v1.04.03",
                               kImage16Exports,
                               std::size(kImage16Exports),
                               -10,
                               MB_OK | MB_TOPMOST};
// The codes overlap with those of the image libraries: -11 means the first export here but the
// second one there. A code can only be read together with its binder.
const LibrarySpec kToneSpec{{"\\Lutora.dll", "Lutora.dll"},
                            "Lutora.dll",
                            "Lutora.dll %s or laster vesion is required:\n",
                            "v1.00",
                            kToneExports,
                            std::size(kToneExports),
                            -11,
                            MB_OK};

// These objects stay in place for the module's life, so the references handed out below remain
// valid while binding and unbinding change the contents.
BoundLibrary g_image, g_image16, g_tone;

// Clears the table along with the module, so that Find returns null afterwards and not an address
// in an unloaded DLL. An unbound library passes through unchanged.
void Unbind(BoundLibrary& library) {
  if (library.module) FreeLibrary(library.module);
  library = BoundLibrary{};
}

int Bind(const LibrarySpec& spec, const std::string& folder, BoundLibrary& library) {
  // An earlier binding is released first, so a failed rebind leaves the library unbound.
  Unbind(library);
  HMODULE module{};
  for (const char* candidate : spec.candidates) {
    // The candidate brings its own backslash, so `folder` is expected without one at its end.
    std::string path = candidate[0] == '\\' ? folder + candidate : std::string(candidate);
    module = LoadLibraryA(path.c_str());
    if (module) break;
  }
  if (!module) {
    // The error code belongs to the last candidate tried, a bare name, and not to the attempts in
    // the source folder.
    std::string box = std::string(spec.shownName) + SystemErrorText(GetLastError());
    AfxMessageBox(box.c_str(), spec.boxFlags);
    return -1;
  }
  std::vector<std::pair<std::string_view, FARPROC>> exports;
  for (std::size_t i = 0; i < spec.exportCount; ++i) {
    FARPROC proc = GetProcAddress(module, spec.exports[i]);
    if (!proc) {
      char box[400];
      std::snprintf(box, sizeof box, spec.versionFormat, spec.minimumVersion);
      // Built before FreeLibrary, which may replace the last error code.
      std::string text = std::string(box) + SystemErrorText(GetLastError());
      AfxMessageBox(text.c_str(), spec.boxFlags);
      FreeLibrary(module);
      return spec.firstMissing - static_cast<int>(i);
    }
    exports.emplace_back(spec.exports[i], proc);
  }
  // Stored only now that the list is complete, so callers never see a partly bound library.
  library.module = module;
  library.exports = std::move(exports);
  return 0;
}

}  // namespace

FARPROC BoundLibrary::Find(std::string_view name) const {
  // A linear search with exact, case-sensitive comparison; an unknown name gives null, as an
  // unbound library does.
  for (const auto& [n, proc] : exports) {
    if (n == name) return proc;
  }
  return nullptr;
}

BoundLibrary& ImageLibrary() { return g_image; }
BoundLibrary& ImageLibrary16() { return g_image16; }
BoundLibrary& ToneTableLibrary() { return g_tone; }

int BindImageLibrary(const std::string& folder) { return Bind(kImageSpec, folder, g_image); }
int BindImageLibrary16(const std::string& folder) { return Bind(kImage16Spec, folder, g_image16); }
int BindToneTableLibrary(const std::string& folder) { return Bind(kToneSpec, folder, g_tone); }
void UnbindImageLibrary() { Unbind(g_image); }
void UnbindImageLibrary16() { Unbind(g_image16); }
void UnbindToneTableLibrary() { Unbind(g_tone); }

// These counts come from the lists and are the same whether or not a library is bound.
std::size_t ImageLibraryExportCount() { return std::size(kImageExports); }
std::size_t ImageLibrary16ExportCount() { return std::size(kImage16Exports); }
std::size_t ToneTableExportCount() { return std::size(kToneExports); }

std::string SystemErrorText(DWORD code) {
  char text[512] = {};
  // Inserts are ignored because no arguments are passed for them. On failure n is 0, which makes
  // the string empty.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  return std::string(text, n);
}

}  // namespace mfp::scanner
