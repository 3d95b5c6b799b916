// mfp replay FILE --page N --out DIR [--tags]: replays the bands of one page
// of a band spool job as the print monitor draws them before colour
// conversion and halftoning, and writes the page as DIR/page-N.png (with
// --tags also its object tags as DIR/page-N-tags.png: text black, the rest
// white). The file is read piece by piece; only the page's pixels and the
// band being read are held.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "journal/band_spool.h"
#include "monitor/band_replay.h"
#include "platform/kernel/shown_name.h"
#include "platform/kernel/win32.h"
#include "tools/mfp/commands.h"
#include "tools/mfp/output_file.h"
#include "tools/mfp/page_replay.h"

namespace mfp::cli {

namespace {

namespace jr = mfp::journal;

// Copies tightly packed 24-bit rows into a DIB section, has that encoded into the temporary of an
// OutputFile, and commits the file once the encoding succeeded. width and height must be above 0;
// Replay checks this before the first call.
bool WriteRows(const std::vector<std::uint8_t>& topDownBgr, int width, int height, const std::filesystem::path& file,
               std::string* error) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down, so row r of the input is row r of the bitmap and
  // nothing has to be flipped.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) {
    *error = "no memory for the page's bitmap";
    return false;
  }
  // Source and destination step differently, since a DIB pads its rows to four bytes: 5 pixels are
  // 15 bytes in the input but take 16 in the bitmap.
  const std::size_t stride = jr::RowBytes(width, 3);
  for (int r = 0; r < height; ++r) {
    std::memcpy(static_cast<std::uint8_t*>(bits) + stride * r, &topDownBgr[std::size_t(r) * width * 3], width * 3u);
  }
  OutputFile png(file);
  bool ok = png.Open(error);
  if (ok && !gdi::WritePng(bitmap, png.temp(), error)) {
    *error = png.Named(*error);
    ok = false;
  }
  // Reached on success and on failure alike, so the bitmap is released before the result decides
  // about the commit.
  DeleteObject(bitmap);
  return ok && png.Commit(error);
}

}  // namespace

// Returns 2 for a bad command line, 1 when the job or an output fails, and 0 once the images are
// written. The command line is checked in full before the file is opened.
int Replay(const Args& args) {
  auto bad = [](const std::string& problem) {
    std::fprintf(stderr, "mfp replay: %s\nusage: mfp replay FILE --page N --out DIR [--tags]\n", problem.c_str());
    return 2;
  };
  std::string file, out;
  unsigned long page = 0;
  bool tags = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args.IsOperand(i)) {
      if (!file.empty()) return bad("one FILE only");
      file = args[i];
    } else if (args[i] == "--page" && i + 1 < args.size()) {
      char* end = nullptr;
      page = std::strtoul(args[++i].c_str(), &end, 10);
      // strtoul stops at the first character it cannot use, so "3x" leaves end at the x and is
      // refused. An empty value leaves end at the terminator but gives 0, which the second test
      // catches.
      if (*end != '\0' || page == 0) return bad("--page takes a page number from 1");
    } else if (args[i] == "--out" && i + 1 < args.size()) {
      out = args[++i];
    } else if (args[i] == "--tags") {
      tags = true;
    } else if (args[i] == "--page" || args[i] == "--out") {
      // Comes after the branches that need a following argument, so it is reached when the option
      // stands last.
      return bad(args[i] + " takes a value");
    } else {
      return bad(UnknownOption(args[i]));
    }
  }
  if (file.empty()) return bad("no FILE given");
  if (page == 0) return bad("--page N is needed");
  if (out.empty()) return bad("--out DIR is needed");
  if (RootRefused("replay")) return 1;  // its image library comes from the machine
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "mfp replay: cannot open %s: %s\n", platform::ShownName(file).c_str(), std::strerror(errno));
    return 1;
  }
  monitor::BandReplayer replayer;
  replayer.Start();
  if (!replayer.hasScaler()) {
    std::fprintf(stderr, "mfp replay: no image library in the printer driver folder; scaled images are left out\n");
  }
  // Pages count from 1 on the command line and from 0 in the visitor: --page 3 asks for index 2.
  PageReplay visitor(replayer, static_cast<unsigned>(page - 1));
  jr::BandSpoolReader reader(visitor);
  reader.CheckPayloads(false);  // as the monitor reads: malformed records are left out and counted
  std::vector<std::uint8_t> buffer(1 << 16);
  bool ok = true;
  // Ends as soon as the visitor has its page, so damage further on in the job does not spoil the
  // result.
  while (ok && !visitor.found) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    if (n == 0) {
      // With no more bytes to feed, Finish decides whether the job ended properly; a job cut short
      // turns ok false here.
      ok = reader.Finish();
      break;
    }
    ok = reader.Feed({buffer.data(), n});
  }
  std::fclose(in);
  // Tested before the other outcomes so that a lack of memory is not reported as a damaged job or
  // a missing page.
  if (visitor.failed) {
    std::fprintf(stderr, "mfp replay: no memory for a band of page %lu\n", page);
    return 1;
  }
  if (!visitor.found) {
    // A bad header, or a file that ends inside the header, means this is no spool job at all. An
    // error further on means a job that is damaged.
    const bool header =
        reader.error().code == jr::SpoolErrorCode::kBadJobHeader ||
        (reader.error().code == jr::SpoolErrorCode::kTruncated && reader.error().offset < sizeof(jr::JobHeader));
    if (!ok && header) {
      std::fprintf(stderr, "mfp replay: %s is not a band spool job (%s)\n", platform::ShownName(file).c_str(),
                   platform::ShownName(reader.error().message).c_str());
    } else if (!ok) {
      std::fprintf(stderr, "mfp replay: %s is a damaged band spool job: %s\n", platform::ShownName(file).c_str(),
                   platform::ShownName(reader.error().message).c_str());
    } else
      std::fprintf(stderr, "mfp replay: the job has no page %lu (it has %u)\n", page, visitor.pageCount);
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  const std::filesystem::path base = std::filesystem::path(out) / ("page-" + std::to_string(page));
  std::string error;
  const ReplayedPage& image = visitor.pages[static_cast<unsigned>(page - 1)];
  // A page can be found and still have no size. It must stop here, as WriteRows takes the address
  // of a pixel in each row and needs a bitmap with an area.
  if (image.width == 0 || image.height == 0) {
    std::fprintf(stderr, "mfp replay: page %lu has no bands\n", page);
    return 1;
  }
  if (!WriteRows(image.pixels, image.width, image.height, base.string() + ".png", &error)) {
    std::fprintf(stderr, "mfp replay: %s\n", error.c_str());
    return 1;
  }
  if (tags) {
    // Three bytes for each tag give WriteRows the same layout as the page itself: the tag at index
    // 2 fills bytes 6 to 8.
    std::vector<std::uint8_t> shown(image.tags.size() * 3);
    for (std::size_t i = 0; i < image.tags.size(); ++i) {
      std::fill_n(&shown[i * 3], 3, image.tags[i] == monitor::kTextTag ? 0 : 0xFF);
    }
    if (!WriteRows(shown, image.width, image.height, base.string() + "-tags.png", &error)) {
      std::fprintf(stderr, "mfp replay: %s\n", error.c_str());
      return 1;
    }
  }
  // Skipped records are told on stderr but leave the exit code at 0, since the page was written.
  if (replayer.skippedRecords()) {
    std::fprintf(stderr, "mfp replay: %u malformed records skipped\n", replayer.skippedRecords());
  }
  std::printf("%s.png: %d x %d\n", platform::ShownName(base.string()).c_str(), image.width, image.height);
  return 0;
}

}  // namespace mfp::cli
