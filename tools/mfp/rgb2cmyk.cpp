// mfp rgb2cmyk: colours through the installed Tintra9.dll and one of its
// grid files in the system folder.
#include <cstdio>
#include <string>
#include <vector>

#include "color/tintra9.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/shown_name.h"
#include "tools/mfp/commands.h"
#include "tools/mfp/library_load.h"

namespace mfp::cli {

namespace {

constexpr const char* kRgb2cmykUsage =
    "usage: mfp rgb2cmyk [--style 0|1|2] [--media 0..5] R,G,B...\n"
    "  converts each colour (0..255 a channel) through the installed Tintra9.dll and prints\n"
    "  the four bytes of the result (cyan, magenta, yellow, black in the default grids).\n"
    "  Style 0 vivid, 1 natural (default), 2 black; media 0 plain (default), 1 coated,\n"
    "  2 photo, 3 transparency, 4 iron-on, 5 card.\n";

// The limit of three digits keeps stoul from overflowing, and the digit test refuses signs and
// blanks. Leading zeros pass, so "007" is 7. A number above the limit is still stored in value, so
// value counts only when the result is true.
bool ParseNumber(const std::string& text, unsigned limit, unsigned* value) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = static_cast<unsigned>(std::stoul(text));
  return *value <= limit;
}

// Cuts the text at its first two commas and lets the third part run to the end. For "12,0,255" the
// parts start at 0, 3 and 5. In "1,2,3,4" the third part is "3,4", which ParseNumber refuses
// because of its comma.
bool ParseColour(const std::string& text, unsigned rgb[3]) {
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t end = i < 2 ? text.find(',', start) : text.size();
    if (end == std::string::npos || !ParseNumber(text.substr(start, end - start), 255, &rgb[i])) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// Checks the options and every colour first, then loads the library, has it load the grid for
// style and media, and prints one line per colour. Returns 2 for a bad command line and 1 when the
// machine, the library or the grid fails.
int Rgb2Cmyk(const Args& args) {
  unsigned style = 1, media = 0;
  std::vector<std::string> colours;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args.IsOperand(i)) {
      colours.push_back(args[i]);
    } else if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kRgb2cmykUsage, stdout);
      return 0;
    } else if ((args[i] == "--style" || args[i] == "--media") && i + 1 < args.size()) {
      const bool isStyle = args[i] == "--style";
      // One call serves both options: the limit is 2 for --style and 5 for --media, and the number
      // goes straight into the matching variable.
      if (!ParseNumber(args[i + 1], isStyle ? 2 : 5, isStyle ? &style : &media)) {
        std::fprintf(stderr, "mfp rgb2cmyk: bad %s '%s'\n%s", args[i].c_str(), platform::ShownName(args[i + 1]).c_str(),
                     kRgb2cmykUsage);
        return 2;
      }
      ++i;
    } else {
      std::fprintf(stderr, "mfp rgb2cmyk: %s\n%s", UnknownOption(args[i]).c_str(), kRgb2cmykUsage);
      return 2;
    }
  }
  if (colours.empty()) {
    std::fprintf(stderr, "mfp rgb2cmyk: no colour given\n%s", kRgb2cmykUsage);
    return 2;
  }
  unsigned rgb[3] = {};
  // A first pass that just checks, so a bad colour at the end of the list stops the command before
  // any result is printed. The values are parsed again when they are converted.
  for (const std::string& colour : colours) {
    if (!ParseColour(colour, rgb)) {
      std::fprintf(stderr, "mfp rgb2cmyk: bad colour '%s' (R,G,B with 0..255 each)\n%s",
                   platform::ShownName(colour).c_str(), kRgb2cmykUsage);
      return 2;
    }
  }

  if (!MachineThere("rgb2cmyk")) return 1;
  char folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  // GetSystemDirectoryA returns the size it needs when the buffer is too small, so a length of
  // MAX_PATH or more means that folder holds no usable path.
  const std::string system(folder, length < MAX_PATH ? length : 0);
  const std::string grid = system + "\\" + tintra9::GridFileName(style, media);
  // Looked for ahead of the load so that a missing grid gets its own message, apart from the one
  // for a grid that is not whole.
  if (GetFileAttributesA(grid.c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "mfp rgb2cmyk: %s is missing (run mfp setup)\n", platform::ShownName(grid).c_str());
    return 1;
  }
  const std::string libraryPath = system + "\\Tintra9.dll";
  HMODULE library = LoadLibraryA(libraryPath.c_str());
  if (!library) {
    std::fprintf(stderr, "mfp rgb2cmyk: %s\n", CannotLoad(libraryPath).c_str());
    return 1;
  }
  auto load = reinterpret_cast<Rgb2CmykTableFn>(GetProcAddress(library, "RGB2CMYK_table"));
  auto convert = reinterpret_cast<Rgb2CmykDataFn>(GetProcAddress(library, "RGB2CMYK_data"));
  auto release = reinterpret_cast<FreeRgb2CmykTableFn>(GetProcAddress(library, "freeRGB2CMYK_table"));
  if (!load || !convert || !release) {
    std::fprintf(stderr, "mfp rgb2cmyk: %s lacks its exports\n", platform::ShownName(libraryPath).c_str());
    FreeLibrary(library);
    return 1;
  }
  // The outcome of load is read from the last error, so an ERROR_BAD_FORMAT left by an earlier
  // call has to be cleared first.
  SetLastError(0);
  load(style, media);
  const bool loaded = GetLastError() != ERROR_BAD_FORMAT;
  if (loaded) {
    for (const std::string& colour : colours) {
      ParseColour(colour, rgb);
      const std::uint32_t inks = convert(rgb[0], rgb[1], rgb[2]);
      // The first ink is in the lowest byte: a result of 0x04030201 prints as 1 2 3 4.
      std::printf("%u,%u,%u -> %u %u %u %u\n", rgb[0], rgb[1], rgb[2], inks & 0xFF, (inks >> 8) & 0xFF,
                  (inks >> 16) & 0xFF, inks >> 24);
    }
  } else {
    std::fprintf(stderr, "mfp rgb2cmyk: %s is not a whole grid\n", platform::ShownName(grid).c_str());
  }
  // Runs whether or not the grid loaded, and before FreeLibrary, because release points into the
  // library.
  release();
  FreeLibrary(library);
  return loaded ? 0 : 1;
}

}  // namespace mfp::cli
