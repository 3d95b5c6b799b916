/*
 * Keeps the extension of a saved image's name in step with the dialog's file type. A set number
 * picks a table that pairs the filter text with its extensions, and the dialog's 1-based type
 * index picks the entry. Changing the type replaces a known extension, while confirming appends a
 * missing one and then tests the folder by making a file there, so confirming touches the disk.
 */
#include "mfpapp/file_dialog_rules.h"

#include <array>
#include <strings.h>

#include "platform/kernel/kernel.h"

namespace mfp::mfpapp {
namespace {

struct FilterSet {
  const char* text;
  // In the order of the pairs in `text`, because the dialog's type index is the position in both;
  // a null fills the seventh place of a set with six types.
  std::array<const char*, 7> extensions;
};

constexpr FilterSet kSets[] = {
    {"Bitmap files (*.bmp)|*.bmp|Tiff files (*.tif)|*.tif|TGA files (*.tga)|*.tga|Pcx files (*.pcx)|*.pcx|"
     "Png files (*.png)|*.png|Gif files (*.gif)|*.gif||",
     {".bmp", ".tif", ".tga", ".pcx", ".png", ".gif", nullptr}},
    {"Bitmap files (*.bmp)|*.bmp|Tiff files (*.tif)|*.tif|TGA files (*.tga)|*.tga|Pcx files (*.pcx)|*.pcx|"
     "Png files (*.png)|*.png|Gif files (*.gif)|*.gif|Jpeg files (*.jpg)|*.jpg||",
     {".bmp", ".tif", ".tga", ".pcx", ".png", ".gif", ".jpg"}},
    {"Bitmap files (*.bmp)|*.bmp|Tiff files (*.tif)|*.tif|TGA files (*.tga)|*.tga|Pcx files (*.pcx)|*.pcx|"
     "Png files (*.png)|*.png|Jpeg files (*.jpg)|*.jpg||",
     {".bmp", ".tif", ".tga", ".pcx", ".png", ".jpg", nullptr}},
};

// A set outside 0 to 2 falls back to the colour set, so the index stays inside kSets.
const FilterSet& Set(int set) { return kSets[set >= 0 && set <= 2 ? set : 2]; }

bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string LastFour(const std::string& s) { return s.size() >= 4 ? s.substr(s.size() - 4) : s; }

std::string TrimmedSpaces(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

const char* FilterText(int set) { return Set(set).text; }

int SetOfPixelType(int pixelType) { return pixelType == 0 ? 0 : pixelType == 1 ? 1 : 2; }

std::string TypeExtension(int set, int index) {
  if (index < 1 || index > 7) return {};
  const char* e = Set(set).extensions[static_cast<std::size_t>(index - 1)];
  return e ? e : "";
}

bool IsKnownExtension(int set, const std::string& extension) {
  for (const char* e : Set(set).extensions) {
    if (e && SameText(extension, e)) return true;
  }
  return false;
}

std::string NameForType(int set, int index, const std::string& name) {
  std::string result = name;
  // Cutting four characters fits because every extension in the tables is a dot and three letters.
  if (name.size() >= 4 && IsKnownExtension(set, LastFour(name))) result.resize(name.size() - 4);
  return result + TypeExtension(set, index);
}

Confirmation ConfirmName(int set, int index, const std::string& path) {
  Confirmation c;
  const auto slash = path.rfind('\\');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string ext = TypeExtension(set, index);
  // Appends and never replaces: "scan.png" confirmed as type 1 becomes "scan.png.bmp".
  if (!SameText(LastFour(name), ext.c_str())) name += ext;
  const auto dot = name.rfind('.');
  // An empty name has become ".bmp" by now, so its base is empty and the result stays KeepOpen.
  if (TrimmedSpaces(name.substr(0, dot)).empty()) return c;
  c.fileName = name;
  c.fullPath = folder + name;
  c.result = FolderIsWritable(folder) ? Confirmation::Accept : Confirmation::InvalidDirectory;
  return c;
}

bool FolderIsWritable(const std::string& folder) {
  for (int n = 0; n < 1000; ++n) {
    const std::string probe = folder + "~test" + (n ? std::to_string(n) : std::string());
    // CREATE_NEW fails on a name already taken, so no existing file is opened or deleted; the loop
    // then tries ~test1 up to ~test999.
    HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      DeleteFileA(probe.c_str());
      return true;
    }
    // Any error other than a taken name settles it at once, without trying further names.
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

}  // namespace mfp::mfpapp
