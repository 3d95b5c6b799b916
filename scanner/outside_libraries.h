// The outside libraries the data source binds at start-up, module-wide:
// the image library, its 16-bit twin and the tone-table library, each with
// every export of its list resolved. A binder returns 0 when the library is
// bound, -1 when it was not found (after a box naming it and the system's
// text), and another negative number when an export is missing (after a
// box naming the version required); an unbinder lets the library go.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/win32.h"

namespace mfp::scanner {

struct BoundLibrary {
  HMODULE module{};
  std::vector<std::pair<std::string_view, FARPROC>> exports;

  // The export of that name (null when the library is not bound).
  FARPROC Find(std::string_view name) const;
  template <class F>
  F Get(std::string_view name) const {
    return reinterpret_cast<F>(Find(name));
  }
};

BoundLibrary& ImageLibrary();
BoundLibrary& ImageLibrary16();
BoundLibrary& ToneTableLibrary();

int BindImageLibrary(const std::string& sourceFolder);
int BindImageLibrary16(const std::string& sourceFolder);
int BindToneTableLibrary(const std::string& sourceFolder);
void UnbindImageLibrary();
void UnbindImageLibrary16();
void UnbindToneTableLibrary();

// How many exports each list holds (58, 38, 34).
std::size_t ImageLibraryExportCount();
std::size_t ImageLibrary16ExportCount();
std::size_t ToneTableExportCount();

// The system's text for an error code ("" when it has none).
std::string SystemErrorText(DWORD code);

}  // namespace mfp::scanner
