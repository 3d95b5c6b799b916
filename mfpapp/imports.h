// The outside libraries TamraMFP.exe imports beside it in its folder: the
// TWAIN client (Wendrik.dll) and the image-file writer (Ostrel.dll). Both
// load as the program starts (a missing one: the system's box naming it,
// and the program does not run); their functions are bound once at start,
// and a missing function is named in a box before the program ends.
#pragma once

#include "outside/ostrel/image_rw.h"
#include "outside/wendrik/twain_driver.h"

namespace mfp::mfpapp {

inline constexpr const char* kTwainClientLibrary = "Wendrik.dll";
inline constexpr const char* kImageFileLibrary = kOstrelFileName;

struct Imports {
  ConstructTwainDriverFn constructDriver = nullptr;
  CImageRWWriteImageProc writeImage = nullptr;
};

// Binds every import; false after the box naming what is missing.
bool BindImports(Imports* imports);

}  // namespace mfp::mfpapp
