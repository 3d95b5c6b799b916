/*
 * Writes a DIB to disk in the format that its path selects. Every argument and size check comes
 * before the sink opens the path, so a refused request returns its error without opening anything.
 */
#include "outside/ostrel/encoders.h"

namespace mfp::ostrel {

DWORD WriteImageFile(const char* path, const BITMAPINFO* header, const BYTE* bits) {
  if (!path || !header || !bits) return ERROR_INVALID_PARAMETER;
  const auto format = FormatOfPath(path);
  if (!format) return ERROR_NOT_SUPPORTED;
  const auto dib = ReadDib(*header, bits);
  if (!dib) return ERROR_BAD_FORMAT;
  if (DWORD error = SizeError(*format, *dib)) return error;

  FileSink sink;
  if (!sink.Open(path)) return sink.Error();
  bool ok = false;
  switch (*format) {
    case Format::kBmp: ok = WriteBmp(*dib, sink); break;
    case Format::kTiff: ok = WriteTiff(*dib, sink); break;
    case Format::kTga: ok = WriteTga(*dib, sink); break;
    case Format::kPcx: ok = WritePcx(*dib, sink); break;
    case Format::kPng: ok = WritePng(*dib, sink); break;
    case Format::kGif: ok = WriteGif(*dib, sink); break;
    case Format::kJpeg: ok = WriteJpeg(*dib, sink); break;
  }
  // Close comes first in the expression so that it runs after a failed encoder too, before the
  // file is deleted below.
  ok = sink.Close() && ok;
  if (ok) return 0;
  // No half-written image stays behind.
  const DWORD error = sink.Error() ? sink.Error() : ERROR_WRITE_FAULT;
  DeleteFileA(path);
  return error;
}

}  // namespace mfp::ostrel
