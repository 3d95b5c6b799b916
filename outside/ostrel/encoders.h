// One encoder per file format. Each writes the whole file into the sink,
// streaming rows through a single row buffer, and returns false when the
// sink or its library failed (the sink then holds the error).
#pragma once

#include "outside/ostrel/dib.h"
#include "outside/ostrel/file_sink.h"

namespace mfp::ostrel {

// Zero when the format can hold an image of this size, else
// ERROR_NOT_SUPPORTED (checked before the file is made).
DWORD SizeError(Format format, const Dib& dib);

bool WriteBmp(const Dib& dib, FileSink& out);
bool WriteTga(const Dib& dib, FileSink& out);
bool WritePcx(const Dib& dib, FileSink& out);
bool WriteTiff(const Dib& dib, FileSink& out);
bool WritePng(const Dib& dib, FileSink& out);
bool WriteJpeg(const Dib& dib, FileSink& out);
bool WriteGif(const Dib& dib, FileSink& out);

// Dots per inch of a resolution in pixels per metre, 0 when it has none or
// is beyond 16 bits.
std::uint16_t DotsPerInch(std::int32_t pelsPerMeter);

// The 256 grey levels the indices of a 1-bit or 8-bit image with a grey
// colour table stand for.
void GreyLevels(const Dib& dib, std::uint8_t levels[256]);

// Writes a whole file: the format by the path's extension, the header
// checked, the file removed when writing it failed. Zero or the error.
DWORD WriteImageFile(const char* path, const BITMAPINFO* header, const BYTE* bits);

}  // namespace mfp::ostrel
