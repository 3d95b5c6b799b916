// The INI launcher (SETUP.EXE at the distribution folder's root): starts
// the command line that the INI file beside it names, under section
// "Location", key "Path", and waits for that program to end. The INI is the
// launcher's own path with its last "exe" replaced by "ini".
#pragma once

#include <string>

#include "platform/kernel/wintypes.h"

namespace mfp::setup {

// Turns the launcher's command line into its INI path in place: trailing
// blanks and NULs cut, a closing quote cut, the last "exe" (any case) that
// lies wholly inside replaced by "ini". Returns the INI path: the line, or
// the line after its first character when that is a quote.
char* IniPathFromCommandLine(char* commandLine);

// Shows the last error in a box, "Error<code>: <system text>", with the
// caption given; returns the code, or `fallback` when the code is 0, so
// that a failure never leaves as success.
DWORD ReportLastError(const char* caption, DWORD fallback);

// The launcher's whole run; its result is the exit code.
DWORD IniLaunch();

}  // namespace mfp::setup
