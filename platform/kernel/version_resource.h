// The version block of a deliverable, kept in its read-only data where
// GetFileVersionInfoA finds it (platform/kernel/version.h): a marker, the
// language and code page as eight hex digits, then name and value strings,
// ending with an empty name.
#pragma once

#define MFP_VERSION_MARKER "MFP:VERSIONINFO:"

#define MFP_VERSION_RESOURCE(originalName, fileVersion)                                                    \
  extern "C" [[gnu::used]] __attribute__((visibility("hidden"))) const char mfp_version_resource_[] =     \
      MFP_VERSION_MARKER "040904e4\0FileVersion\0" fileVersion "\0OriginalFilename\0" originalName "\0" \
      "ProductVersion\0" fileVersion "\0"
