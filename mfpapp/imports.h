// The outside libraries TamraMFP.exe imports, bound once at start from the
// program's own folder: the TWAIN client (Wendrik.dll) and the image-file
// writer (Ostrel.dll). A library or export that is missing is named in a
// box and the program does not start.
#pragma once

#include "outside/wendrik/twain_driver.h"

namespace mfp::mfpapp {

inline constexpr const char* kTwainClientLibrary = "Wendrik.dll";
inline constexpr const char* kImageFileLibrary = "Ostrel.dll";
// The image writer's export: nonzero when the DIB was written to the file
// in the format its extension names.
inline constexpr const char* kWriteImageExport = "WriteImage";
using WriteImageFn = int(WINAPI*)(const char* path, BITMAPINFO* header, BYTE* bits);

struct Imports {
  ConstructTwainDriverFn constructDriver = nullptr;
  WriteImageFn writeImage = nullptr;
};

// Binds every import; false after the box naming what is missing.
bool BindImports(Imports* imports);

}  // namespace mfp::mfpapp
