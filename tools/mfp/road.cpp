// The road itself: the model folder's libraries and table files, and one
// page driven through them the way the print monitor's document start and
// band output worker do.
#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "platform/kernel/kernel.h"
#include "platform/machine/control.h"
#include "setup/model_folder.h"
#include "tools/mfp/library_load.h"
#include "tools/mfp/raster.h"

namespace mfp::road {
namespace {

using Clock = std::chrono::steady_clock;

// Falls back to the fixed system path when setup knows no model folder. The libraries and the
// table files both take their folder from here, so they come from the same place.
std::string ModelFolder() {
  const std::string folder = setup::ModelFolder();
  return folder.empty() ? std::string("C:\\WINNT\\system32\\") + setup::kModelFolderName : folder;
}

// Reads a whole file of the machine, refusing one above `limit` bytes
// (with `tooLarge` as the reason) before reading any of it.
std::optional<std::vector<std::uint8_t>> ReadMachineFile(const std::string& path, std::size_t limit,
                                                         const std::string& tooLarge, std::string* error) {
  std::string bytes, why;
  // Each outcome other than a full read sets the error and leaves the switch for the empty return
  // below.
  switch (platform::ReadWholeMachineFile(path, limit, &bytes, &why)) {
    case platform::FileRead::kRead: return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    case platform::FileRead::kMissing: *error = path + " is missing (run mfp setup)"; break;
    case platform::FileRead::kTooLarge: *error = path + ": " + tooLarge; break;
    case platform::FileRead::kFailed: *error = why; break;
  }
  return std::nullopt;
}

// The halftone data is handed on, never read; it only has to be there.
constexpr std::size_t kMaxHalftoneTableSize = 1 << 20;

}  // namespace

// A handle is null when Load stopped before reaching it, so this also cleans up a half-finished
// load. The functions handed out by this object point into the two libraries and must not be
// called after it is gone.
ModelLibraries::~ModelLibraries() {
  if (command_) FreeLibrary(command_);
  if (color_) FreeLibrary(color_);
}

// Loads the colour library, then the command library, then binds the functions of both. On failure
// the local unique_ptr goes out of scope and frees whatever was loaded by then.
std::unique_ptr<ModelLibraries> ModelLibraries::Load(std::string* error) {
  std::unique_ptr<ModelLibraries> libraries(new ModelLibraries);
  const std::string folder = ModelFolder();
  const std::string colorPath = folder + "\\" + huetone::kLibraryFile;
  const std::string commandPath = folder + "\\" + vemodpp::kLibraryFile;
  libraries->color_ = LoadLibraryA(colorPath.c_str());
  if (!libraries->color_) {
    *error = cli::CannotLoad(colorPath);
    return nullptr;
  }
  libraries->command_ = LoadLibraryA(commandPath.c_str());
  if (!libraries->command_) {
    *error = cli::CannotLoad(commandPath);
    return nullptr;
  }
  if (!libraries->functions_.Bind(libraries->color_, libraries->command_, error)) return nullptr;
  return libraries;
}

// The colour tables are checked for their structure as soon as they are read, so a bad file is
// reported before the halftone file is touched. The halftone file is held to its size limit alone.
std::optional<ModelTables> ReadModelTables(std::string* error) {
  const std::string folder = ModelFolder();
  const std::string colorPath = folder + "\\colorsN.lut";
  ModelTables tables;
  auto color = ReadMachineFile(colorPath, huetone::kMaxTableFileSize,
                               huetone::DescribeTableStatus(huetone::TableStatus::kFileTooLarge), error);
  if (!color) return std::nullopt;
  const huetone::TableStatus status = huetone::CheckColorTableFile(*color);
  if (status != huetone::TableStatus::kFound) {
    *error = colorPath + ": " + huetone::DescribeTableStatus(status);
    return std::nullopt;
  }
  tables.colorTables = std::move(*color);
  auto halftone =
      ReadMachineFile(folder + "\\httable.bin", kMaxHalftoneTableSize, "larger than 1,048,576 bytes", error);
  if (!halftone) return std::nullopt;
  tables.halftoneTable = std::move(*halftone);
  return tables;
}

namespace {

// The job's pieces that must end whatever happens: the colour and halftone
// contexts and the command processor's document.
struct Job {
  // Held by reference: the functions must outlive the job, because the destructor still calls
  // through them.
  const RoadFunctions& f;
  vemodpp::FCJobContext context{};
  ColorPageContext* color = nullptr;
  HalftonePageContext* halftone = nullptr;
  // Set after FCStartDoc accepted the job, so that End does not close a document that was never
  // opened.
  bool docStarted = false;
  // Points into the caller's RoadRun, where End adds the time the document's end takes.
  RoadTimes* times = nullptr;

  Job(const RoadFunctions& functions, RoadTimes* t) : f(functions), times(t) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() { End(); }

  // Can be called twice: PrintPage calls it on success to have the closing timed, and the
  // destructor calls it again. Clearing the flag and exchanging the pointers for null makes the
  // second call do nothing. The document is ended before the colour and halftone contexts.
  void End() {
    if (docStarted) {
      const auto t = Clock::now();
      f.endDoc(&context);
      times->command += Clock::now() - t;
      docStarted = false;
    }
    if (color) f.colorEndPage(std::exchange(color, nullptr));
    if (halftone) f.halftoneEndPage(std::exchange(halftone, nullptr));
  }
};

// An empty range counts as white.
bool AllWhite(const std::uint8_t* row, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i)
    if (row[i] != 0xFF) return false;
  return true;
}

// Counts the set bits eight bytes at a time and the remainder singly: 19 bytes are two words and
// three single bytes. The memcpy allows bytes at any alignment to be read as a word.
std::uint64_t CountBits(const std::uint8_t* bytes, std::size_t n) {
  std::uint64_t dots = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    dots += static_cast<unsigned>(std::popcount(word));
  }
  for (; i < n; ++i) dots += static_cast<unsigned>(std::popcount(bytes[i]));
  return dots;
}

}  // namespace

// Sets up the tables and contexts, opens document and page, then sends each row that is not white
// through colour conversion, halftoning and the command processor. Any failure returns false with
// the reason in error, and the destructor of job closes what was open by then. mode indexes
// kPlaneCount without a check here, so the options must already hold a valid colour mode.
bool PrintPage(const RoadFunctions& f, const ModelTables& tables, const JobOptions& options, PageSource& source,
               HANDLE debugHandle, RoadRun* run, std::string* error, RoadObserver* observer,
               const std::function<void(vemodpp::FCJobContext&)>& afterStartDoc) {
  const auto started = Clock::now();
  *run = RoadRun{};
  const PageGeometry page = GeometryOf(options);
  Job job(f, &run->times);
  job.context = JobContextOf(options, page);
  job.context.debugHandle = debugHandle;
  const int mode = options.colorMode;
  const int planes = huetone::kPlaneCount[mode];
  const int rowWidth = job.context.rowWidth;
  // Above 300 dpi the ink planes are twice the context's row width: a rowWidth of 2400 gives 4800
  // pixels. At 1200 dpi the width stays at that, and the remaining doubling comes from two passes
  // per row and two bits per pixel.
  const int width = options.resolution == 300 ? rowWidth : 2 * rowWidth;  // pixels of the ink planes
  const int passes = options.resolution == 1200 ? 2 : 1;

  // Colour tables: image, graphics and text for the job's colour mode,
  // media, colour selector and resolution class.
  const std::span<const std::uint8_t> file(tables.colorTables);
  // The tables come from the caller, and the lookup below starts four bytes into the file, so the
  // file is checked before it is used.
  if (const auto status = huetone::CheckColorTableFile(file); status != huetone::TableStatus::kFound) {
    *error = "colorsN.lut: " + std::string(huetone::DescribeTableStatus(status));
    return false;
  }
  const std::uint8_t* colorTables[3] = {};
  for (int tag = 0; tag < 3; ++tag) {
    const std::int32_t selectors[huetone::kJobSelectorCount] = {mode, options.mediaIndex, 0,
                                                                job.context.resolutionCode / 2, tag};
    huetone::TableEntry entry;
    // The lookup yields an offset and a size, which LocateColorTable must still turn into a
    // pointer. The page goes on only if this succeeds for all three object tags.
    auto status = static_cast<huetone::TableStatus>(
        f.colorGetTable2(file.data() + 4, &entry.offset, &entry.size, selectors, huetone::kJobSelectorCount));
    if (status == huetone::TableStatus::kFound)
      status = huetone::LocateColorTable(file, mode, entry, &colorTables[tag]);
    if (status != huetone::TableStatus::kFound) {
      *error = "colorsN.lut has no usable table for colour mode " + std::to_string(mode) + ", media " +
               std::to_string(options.mediaIndex) + ", object tag " + std::to_string(tag) + ": " +
               huetone::DescribeTableStatus(status);
      return false;
    }
  }
  job.color = f.colorStartPage(mode, colorTables, 0, 0, 0, 0, 0, 0, width);
  if (!job.color) {
    *error = "lxColorStartPage refused the page";
    return false;
  }
  // The row width given here has to agree with width above, as the halftoning later reads ink rows
  // of that size: rowWidth at 300 dpi, twice that otherwise. In the default case colour mode 0
  // differs from the other modes in its second argument.
  switch (options.resolution) {
    case 300: job.halftone = f.halftoneStartPage(mode, 1, rowWidth, 0, 0, tables.halftoneTable.data()); break;
    case 1200: job.halftone = f.halftoneStartPage(mode, 0, 2 * rowWidth, 0, 3, tables.halftoneTable.data()); break;
    default:
      job.halftone = mode == 0 ? f.halftoneStartPage(0, 1, 2 * rowWidth, 0, 0, tables.halftoneTable.data())
                               : f.halftoneStartPage(mode, 0, 2 * rowWidth, 0, 0, tables.halftoneTable.data());
      break;
  }
  if (!job.halftone) {
    *error = "lxHalftoneStartPage refused the page";
    return false;
  }

  // Runs one call of the command processor and adds its time to the command total. FCEndDoc is
  // timed by Job::End instead.
  auto command = [&](auto call) {
    const auto t = Clock::now();
    auto result = call();
    run->times.command += Clock::now() - t;
    return result;
  };
  if (command([&] { return f.startDoc(&job.context); }) == 0) {
    *error = "FCStartDoc refused the job";
    return false;
  }
  job.docStarted = true;
  if (afterStartDoc) afterStartDoc(job.context);
  // For failures once the document is open. skipJobEnd is set before the return, so it is already
  // in the context when the destructor of job calls endDoc.
  auto fail = [&](std::string why) {
    *error = std::move(why);
    job.context.skipJobEnd = 1;
    return false;
  };
  if (command([&] { return f.startPage(&job.context); }) == 0) return fail("FCStartPage refused the page");

  // Bytes of one plane in one strip. With two passes a pixel takes two bits, so 4800 pixels need
  // 1200 bytes; with one pass they need 600.
  const int planeBytes = passes == 2 ? width / 4 : width / 8;
  std::vector<std::uint8_t> inks(static_cast<std::size_t>(width) * planes, 0);
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(planeBytes) * planes, 0);
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(page.bandWidth) * 4, 0);
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(page.bandWidth) * 3, 0xFF);

  // Clips the source's rectangle to the printable page; a source whose top is -10 starts at row 0.
  // The right edge is also held to width, so no pixel falls outside the ink row.
  const int firstRow = std::max(source.top, 0);
  const int endRow = std::min(source.bottom, page.printableHeight);
  const int first = std::max(source.left, 0);
  const int end = std::min({source.right, page.printableWidth, width});
  run->rows = std::max(0, endRow - firstRow);
  for (int r = firstRow; r < endRow; ++r) {
    const std::uint8_t* row = source.Row(r, scratch.data());
    // White rows, and every row when the clipped range has no columns, skip conversion and output
    // but still count as progress. The test covers the full band width, not just the clipped
    // columns.
    if (end <= first || AllWhite(row, static_cast<std::size_t>(page.bandWidth) * 3)) {
      ++run->whiteRows;
      if (observer) observer->OnProgress(r - firstRow + 1, run->rows);
      continue;
    }
    for (int x = first; x < end; ++x) {
      std::memcpy(&packed[4 * static_cast<std::size_t>(x)], row + 3 * static_cast<std::size_t>(x), 3);
      packed[4 * static_cast<std::size_t>(x) + 3] = 0;  // object tag: image
    }
    auto t = Clock::now();
    // Converts the row once; both passes at 1200 dpi halftone the same inks.
    f.colorConvert(job.color, packed.data(), 0, 0, 0, inks.data(), first, end - first);
    run->times.color += Clock::now() - t;
    for (int pass = 0; pass < passes; ++pass) {
      t = Clock::now();
      f.halftoneConvert(job.halftone, inks.data(), bits.data(), r, first, end - first);
      run->times.halftone += Clock::now() - t;
      // At 1200 dpi source row 10 becomes output rows 20 and 21.
      const int outputRow = passes == 1 ? r : 2 * r + pass;
      const int firstByte = passes == 1 ? first / 8 : 2 * first / 8;
      // The end is rounded up and exclusive, the start rounded down, so partly used bytes are
      // included. Columns 13 to 50 give bytes 1 to 7 in one pass; with two bits per pixel they
      // give bytes 3 to 13.
      const int endByte = passes == 1 ? (end + 7) / 8 : (2 * end + 7) / 8;
      // The planes lie one behind the other, planeBytes apart, and are counted over their full
      // length.
      for (int k = 0; k < planes; ++k)
        run->bitsPerPlane[static_cast<std::size_t>(k)] +=
            CountBits(&bits[static_cast<std::size_t>(k) * planeBytes], static_cast<std::size_t>(planeBytes));
      if (observer) observer->OnStrip(bits.data(), planes, planeBytes, outputRow, firstByte, endByte);
      // Here a result other than 0 is the failure, the reverse of the start and end calls, where 0
      // is. The observer has already seen the strip at this point.
      if (command([&] { return f.outputStrip(&job.context, bits.data(), outputRow, firstByte, endByte); }) != 0)
        return fail("FCOutputStrip refused row " + std::to_string(outputRow));
      // The buffer is reused, so it is cleared to keep the dots of this strip out of the next one.
      std::fill(bits.begin(), bits.end(), 0);
    }
    if (observer) observer->OnProgress(r - firstRow + 1, run->rows);
  }
  if (command([&] { return f.endPage(&job.context); }) == 0) return fail("FCEndPage failed");
  // The document, the colour and the halftone contexts end with the job.
  job.End();
  // Taken after End so that the total includes closing the document. A failed page leaves the
  // total unset.
  run->times.total = Clock::now() - started;
  return true;
}

}  // namespace mfp::road
