// The save dialog's file-type rules: the filter texts of the three sets,
// the extension of each type, and what the dialog does with the name when
// the type changes or the user confirms.
#pragma once

#include <string>

namespace mfp::mfpapp {

// Set 0 black and white, 1 grey, 2 colour (no GIF); the 48-bit filter
// offers TIFF alone.
const char* FilterText(int set);
inline constexpr const char* kTiffOnlyFilter = "Tiff files (*.tif)|*.tif||";
inline constexpr const char* kOcrFilter = "Text Files (*.txt)|*.txt|RTF Files (*.rtf)|*.rtf||";
int SetOfPixelType(int pixelType);

// The extension of the 1-based type index, or "" for an index the set
// does not have.
std::string TypeExtension(int set, int index);
bool IsKnownExtension(int set, const std::string& extension);

// The name after a change to type `index`: a known extension at its end
// replaced by the type's.
std::string NameForType(int set, int index, const std::string& name);

// What confirming `path` (folder and file name) with type `index` gives:
// the dialog stays open without a word (an empty base name), accepts the
// full path with the type's extension, or boxes "Invalid Directory".
struct Confirmation {
  enum Result { KeepOpen, Accept, InvalidDirectory } result = KeepOpen;
  std::string fullPath, fileName;
};
Confirmation ConfirmName(int set, int index, const std::string& path);

// True when a new file can be made in `folder` (ending in '\'): a probe
// file of a name no file has is made and deleted, nothing else is touched.
bool FolderIsWritable(const std::string& folder);

}  // namespace mfp::mfpapp
