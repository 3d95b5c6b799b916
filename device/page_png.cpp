// PNG output of the printed page, written directly with zlib.
//
// A printed page at 300 dpi is some 26 MB of RGB, and one deflate stream
// over it is the slowest step of checking a print. So the rows are cut into
// strips of 128 rows compressed at once on several threads, each strip a raw deflate
// stream that ends on a byte boundary (a sync flush; the last strip
// finishes the stream), and the strips are joined into the one zlib stream
// a PNG holds: a decoder sees a single stream whose blocks happen to end at
// strip boundaries. Every row is stored unfiltered (filter byte 0) and
// deflated at the fastest level with run-length matching, which for these
// pages makes the smallest files of the fast settings too.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "device/printed_page.h"

namespace mfp::device {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Appends a chunk: length, type, data and the CRC of type and data.
void PutChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size) {
  PutBe32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  PutBe32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

struct Strip {
  int firstRow = 0;
  int rows = 0;
  std::vector<std::uint8_t> deflated;
  uLong adler = 1;
  std::size_t rawBytes = 0;
  bool ok = false;
};

// Deflates rows [firstRow, firstRow + rows), each behind its filter byte.
void DeflateStrip(Strip& strip, int width, std::span<const std::uint8_t> rgb, bool last) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) return;
  strip.rawBytes = (rowBytes + 1) * static_cast<std::size_t>(strip.rows);
  strip.deflated.resize(deflateBound(&z, static_cast<uLong>(strip.rawBytes)) + 16);
  z.next_out = strip.deflated.data();
  z.avail_out = static_cast<uInt>(strip.deflated.size());
  const std::uint8_t filter = 0;
  bool ok = true;
  for (int r = 0; r < strip.rows && ok; ++r) {
    const std::uint8_t* row = rgb.data() + static_cast<std::size_t>(strip.firstRow + r) * rowBytes;
    strip.adler = adler32(strip.adler, &filter, 1);
    strip.adler = adler32(strip.adler, row, static_cast<uInt>(rowBytes));
    z.next_in = const_cast<Bytef*>(&filter);
    z.avail_in = 1;
    ok = deflate(&z, Z_NO_FLUSH) == Z_OK;
    z.next_in = const_cast<Bytef*>(row);
    z.avail_in = static_cast<uInt>(rowBytes);
    const bool end = r + 1 == strip.rows;
    ok = ok && deflate(&z, end ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH) == (end && last ? Z_STREAM_END : Z_OK);
  }
  strip.deflated.resize(strip.deflated.size() - z.avail_out);
  deflateEnd(&z);
  strip.ok = ok && z.avail_in == 0;
}

}  // namespace

bool WriteRgbPng(const std::filesystem::path& file, int width, int height, std::span<const std::uint8_t> rgb,
                 std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (width <= 0 || height <= 0 || rgb.size() < std::size_t(width) * std::size_t(height) * 3)
    return fail("no image to write");

  // Strips of 128 rows, taken in turn by up to eight threads.
  constexpr int kStripRows = 128;
  std::vector<Strip> strips;
  for (int y = 0; y < height; y += kStripRows) {
    Strip& strip = strips.emplace_back();
    strip.firstRow = y;
    strip.rows = std::min(kStripRows, height - y);
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < strips.size();) DeflateStrip(strips[i], width, rgb, i + 1 == strips.size());
  };
  {
    const std::size_t threads =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, strips.size()});
    std::vector<std::jthread> workers;
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
  }
  uLong adler = 1;
  std::vector<std::uint8_t> stream = {0x78, 0x01};  // deflate, 32 KiB window, fastest level
  for (const Strip& strip : strips) {
    if (!strip.ok) return fail("zlib could not compress the page");
    adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.rawBytes));
    stream.insert(stream.end(), strip.deflated.begin(), strip.deflated.end());
  }
  PutBe32(stream, static_cast<std::uint32_t>(adler));

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  PutBe32(header, static_cast<std::uint32_t>(width));
  PutBe32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, adaptive filters, no interlace
  PutChunk(png, "IHDR", header.data(), header.size());
  constexpr std::size_t kChunk = 1 << 20;
  for (std::size_t at = 0; at < stream.size(); at += kChunk)
    PutChunk(png, "IDAT", stream.data() + at, std::min(kChunk, stream.size() - at));
  PutChunk(png, "IEND", nullptr, 0);

  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(file.c_str(), "wb"));
  if (!out) return fail("cannot create " + file.string() + ": " + std::strerror(errno));
  if (std::fwrite(png.data(), 1, png.size(), out.get()) != png.size() || std::fflush(out.get()) != 0)
    return fail("cannot write " + file.string() + ": " + std::strerror(errno));
  return true;
}

}  // namespace mfp::device
