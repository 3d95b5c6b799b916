/*
 * Turns the bytes of an AVI file into a clip whose current frame is always a plain uncompressed
 * bitmap. Parse walks the nested chunks, checks every size it will rely on, builds the bitmap
 * header and records where each frame lies in the file. Seek then brings the canvas to a given
 * frame through Decode, which copies a whole picture or runs RLE8 codes over the one before. The
 * clip owns the file's bytes, and frames are kept as offsets into them, so Decode depends on the
 * checks made in Parse.
 */
#include "platform/user/avi_clip.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/little_endian.h"

namespace mfp::platform::user {
namespace {

using le::Get16;
using le::Get32;

// Puts the first character in the lowest byte, to match what Get32 reads from the file: "RIFF"
// gives 0x46464952.
constexpr std::uint32_t FourCc(const char (&s)[5]) {
  return static_cast<std::uint32_t>(s[0]) | static_cast<std::uint32_t>(s[1]) << 8 |
         static_cast<std::uint32_t>(s[2]) << 16 | static_cast<std::uint32_t>(s[3]) << 24;
}

// Clips are small animations: larger pictures are refused rather than
// allocated.
constexpr int kMaxSide = 4096;
constexpr std::size_t kMainHeaderSize = 56;  // avih
constexpr std::size_t kStreamHeaderSize = 48;  // strh, without its frame rectangle

struct Chunk {
  std::uint32_t id;
  std::size_t offset;  // of the data
  std::size_t size;
};

// The chunks of [begin, end), each padded to an even size; false on a
// chunk that runs past the end.
bool Chunks(const std::vector<std::uint8_t>& f, std::size_t begin, std::size_t end, std::vector<Chunk>* out) {
  // Needs begin <= end: the sizes are unsigned, and end - at would wrap otherwise. Fewer than 8
  // bytes left over are ignored, and results are appended to whatever out already holds.
  std::size_t at = begin;
  while (end - at >= 8) {
    std::uint32_t id = Get32(&f[at]);
    std::size_t size = Get32(&f[at + 4]);
    // Compared with the room that is left, not by adding to at, so a huge size cannot overflow
    // past the check.
    if (size > end - at - 8) return false;
    out->push_back({id, at + 8, size});
    // A chunk of 5 bytes takes 8 + 5 + 1 = 14. The pad byte may be missing at the very end, which
    // puts at one past end; the loop must stop there before end - at wraps.
    at += 8 + size + (size & 1);
    if (at > end) break;
  }
  return true;
}

// A LIST chunk's kind, and its contents after it.
bool IsList(const std::vector<std::uint8_t>& f, const Chunk& c, std::uint32_t kind) {
  return c.id == FourCc("LIST") && c.size >= 4 && Get32(&f[c.offset]) == kind;
}

}  // namespace

// Returns no clip on any fault and puts the reason in why, which may be null.
std::optional<AviClip> AviClip::Parse(std::vector<std::uint8_t> file, std::string* why) {
  auto fail = [&](const char* reason) {
    if (why) *why = reason;
    return std::optional<AviClip>{};
  };
  const auto& f = file;
  if (f.size() < 12 || Get32(&f[0]) != FourCc("RIFF") || Get32(&f[8]) != FourCc("AVI ")) {
    return fail("not an AVI file");
  }
  // The RIFF size leaves out its own 8-byte header. A file shorter than it claims is read as far
  // as it goes, and bytes after the RIFF chunk are ignored.
  std::size_t end = std::min<std::size_t>(f.size(), std::size_t{8} + Get32(&f[4]));
  std::vector<Chunk> top;
  // A RIFF size below 4 makes end less than 12, which would break what Chunks requires.
  if (end < 12 || !Chunks(f, 12, end, &top)) return fail("a chunk runs past the end of the file");

  AviClip clip;
  const Chunk* movi = nullptr;
  bool haveFormat = false;
  for (const Chunk& c : top) {
    if (IsList(f, c, FourCc("movi"))) movi = &c;
    if (!IsList(f, c, FourCc("hdrl"))) continue;
    std::vector<Chunk> header;
    if (!Chunks(f, c.offset + 4, c.offset + c.size, &header)) return fail("a header chunk runs past its list");
    for (const Chunk& h : header) {
      if (h.id == FourCc("avih") && h.size >= kMainHeaderSize) {
        // Microseconds rounded to milliseconds: 66667 becomes 67. At least 1, so that a rate of 0
        // still gives the timer an interval.
        clip.msPerFrame_ = std::max(1u, (Get32(&f[h.offset]) + 500) / 1000);
      }
      // The first video stream only: its format.
      if (haveFormat || !IsList(f, h, FourCc("strl"))) continue;
      std::vector<Chunk> stream;
      if (!Chunks(f, h.offset + 4, h.offset + h.size, &stream)) return fail("a stream chunk runs past its list");
      // Set by the strh chunk, so a format that comes before its stream header is passed over.
      bool video = false;
      for (const Chunk& s : stream) {
        if (s.id == FourCc("strh") && s.size >= kStreamHeaderSize) video = Get32(&f[s.offset]) == FourCc("vids");
        if (s.id != FourCc("strf") || !video) continue;
        if (s.size < sizeof(BITMAPINFOHEADER)) return fail("the video format is too short");
        const std::uint8_t* b = &f[s.offset];
        std::uint32_t headerSize = Get32(b);
        std::int32_t width = static_cast<std::int32_t>(Get32(b + 4));
        std::int32_t height = static_cast<std::int32_t>(Get32(b + 8));
        std::uint16_t bits = Get16(b + 14);
        std::uint32_t compression = Get32(b + 16);
        std::uint32_t used = Get32(b + 32);
        if (headerSize < sizeof(BITMAPINFOHEADER) || headerSize > s.size) return fail("a bad video format");
        // A negative height marks a picture stored top-down; its sign stays in the copied header
        // while height_ holds the plain number of rows.
        if (width <= 0 || width > kMaxSide || height == 0 || height > kMaxSide || height < -kMaxSide) {
          return fail("the frames' size is out of range");
        }
        bool rgb = compression == BI_RGB && (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32);
        // RLE8 is accepted only bottom-up, the order in which Decode writes its rows.
        bool rle8 = compression == BI_RLE8 && bits == 8 && height > 0;
        if (!rgb && !rle8) return fail("the frames are compressed in a way the control does not play");
        // A count of 0 means the full table: 16 colours at 4 bits, 256 at 8. Deeper pixels carry
        // no table.
        std::size_t colours = bits <= 8 ? (used ? used : std::size_t{1} << bits) : 0;
        if (colours > 256 || colours * 4 > s.size - headerSize) return fail("the colour table is cut short");
        clip.width_ = width;
        clip.height_ = height < 0 ? -height : height;
        clip.rle8_ = rle8;
        // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, and (240 + 31) / 32 * 4 =
        // 32 bytes.
        clip.stride_ = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
        clip.info_.assign(sizeof(BITMAPINFOHEADER) + colours * 4, 0);
        std::memcpy(clip.info_.data(), b, sizeof(BITMAPINFOHEADER));
        std::memcpy(clip.info_.data() + sizeof(BITMAPINFOHEADER), b + headerSize, colours * 4);
        auto* out = reinterpret_cast<BITMAPINFOHEADER*>(clip.info_.data());
        // The file's header may be longer than this one. Only the basic part is kept, with the
        // colours straight after it, so the size must say so.
        out->biSize = sizeof(BITMAPINFOHEADER);
        // The canvas holds decoded pixels, so an RLE8 clip is also described as uncompressed.
        out->biCompression = BI_RGB;
        out->biSizeImage = 0;
        out->biClrUsed = static_cast<DWORD>(colours);
        haveFormat = true;
      }
    }
  }
  if (!haveFormat) return fail("the file has no video stream");
  if (!movi) return fail("the file has no frames");
  std::vector<Chunk> data;
  if (!Chunks(f, movi->offset + 4, movi->offset + movi->size, &data)) return fail("a frame runs past its list");
  // The frames of stream 00 ("00db" uncompressed, "00dc" compressed); a
  // "rec " list groups chunks of one moment.
  std::vector<Chunk> frames;
  for (const Chunk& c : data) {
    if (IsList(f, c, FourCc("rec "))) {
      // Appends the inner chunks to the same list, which keeps the frames in file order.
      if (!Chunks(f, c.offset + 4, c.offset + c.size, &frames)) return fail("a frame runs past its list");
    } else {
      frames.push_back(c);
    }
  }
  std::size_t image = clip.stride_ * static_cast<std::size_t>(clip.height_);
  for (const Chunk& c : frames) {
    if (c.id != FourCc("00db") && c.id != FourCc("00dc")) continue;
    // An empty chunk repeats the frame before; an uncompressed one holds
    // the whole picture.
    if (!clip.rle8_ && c.size != 0 && c.size < image) return fail("a frame is cut short");
    clip.frames_.push_back({c.offset, c.size});
  }
  if (clip.frames_.empty()) return fail("the file has no frames");
  clip.canvas_.assign(image, 0);
  // Moved before Seek, because Decode reads from file_. From here on f must not be used; the
  // frames are offsets and stay valid.
  clip.file_ = std::move(file);
  clip.Seek(0);
  return clip;
}

// Brings the canvas to a frame, with numbers out of range moved to the nearest end. Asking for the
// current frame does nothing.
void AviClip::Seek(int frame) {
  frame = std::clamp(frame, 0, frameCount() - 1);
  if (frame == current_) return;
  if (!rle8_) {
    // Each uncompressed frame is whole; an empty one shows the one before.
    int shown = frame;
    while (shown > 0 && frames_[static_cast<std::size_t>(shown)].size == 0) --shown;
    // Every frame back to the first was empty, so there is no picture to repeat and the canvas is
    // zeroed.
    if (frames_[static_cast<std::size_t>(shown)].size == 0) {
      std::fill(canvas_.begin(), canvas_.end(), 0);
    } else {
      Decode(frames_[static_cast<std::size_t>(shown)]);
    }
  } else {
    // RLE8 frames change the picture before them, so none may be skipped. Going from 3 to 6
    // decodes 4, 5 and 6; going back to 2 clears the canvas and decodes 0, 1 and 2.
    int from = current_ + 1;
    if (current_ < 0 || frame < current_) {
      std::fill(canvas_.begin(), canvas_.end(), 0);
      from = 0;
    }
    for (int i = from; i <= frame; ++i) Decode(frames_[static_cast<std::size_t>(i)]);
  }
  current_ = frame;
}

// RLE8 codes draw into the bottom-up canvas from its bottom-left corner;
// whatever would fall outside it is left out.
void AviClip::Decode(const Span& frame) {
  if (frame.size == 0) return;
  const std::uint8_t* p = file_.data() + frame.offset;
  if (!rle8_) {
    // Parse refused non-empty frames shorter than the canvas, so this copy stays inside the chunk.
    std::memcpy(canvas_.data(), p, canvas_.size());
    return;
  }
  const std::uint8_t* end = p + frame.size;
  long x = 0, y = 0;
  auto put = [&](std::uint8_t index) {
    if (x >= 0 && x < width_ && y >= 0 && y < height_) canvas_[static_cast<std::size_t>(y) * stride_ + x] = index;
    // Moves on even when the pixel was left out, so the rest of the run keeps its place.
    ++x;
  };
  // Codes come in pairs of bytes: 03 07 draws three pixels of index 7, while 00 03 01 02 04 00
  // draws the literals 1, 2 and 4 and skips a pad byte.
  while (end - p >= 2) {
    std::uint8_t count = p[0], value = p[1];
    p += 2;
    if (count > 0) {
      for (int i = 0; i < count; ++i) put(value);
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      return;
    } else if (value == 2) {  // move right and up
      if (end - p < 2) return;
      x += p[0];
      y += p[1];
      p += 2;
    } else {  // `value` literal indexes, padded to an even count
      std::size_t padded = value + (value & 1u);
      // Tests for the literals without their pad byte, so a final run that lacks it is still
      // drawn; the step below is limited to match.
      if (static_cast<std::size_t>(end - p) < value) return;
      for (int i = 0; i < value; ++i) put(p[i]);
      p += std::min<std::size_t>(padded, static_cast<std::size_t>(end - p));
    }
  }
}

}  // namespace mfp::platform::user
