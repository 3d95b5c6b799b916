// The Windows 98 journal's job: the document's pages per poster tile, kept
// in memory until the document ends and then spooled as one RAW job.
#include <algorithm>

#include "journal/band_spool.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/control.h"
#include "platform/spooler/winspool.h"

namespace mfp::journal {

namespace {

unsigned TilesOf(const JobSettings& settings) {
  unsigned tiles = settings.posterTiles;
  return tiles >= 1 && tiles <= JournalJob::kMaxTiles ? tiles : 1;
}

HMODULE LoadImageLibrary() {
  char folder[MAX_PATH];
  UINT n = GetSystemDirectoryA(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return HMODULE{};
  std::string path = std::string(folder, n) + "\\RastilPa.dll";
  return LoadLibraryA(path.c_str());
}

}  // namespace

bool PrinterSink::Put(std::span<const std::uint8_t> bytes) {
  if (failed_) return false;
  if (gathered_.size() + bytes.size() >= kPieceBytes && !Flush()) return false;
  if (bytes.size() >= kPieceBytes) return Send(bytes);
  if (gathered_.capacity() < kPieceBytes) gathered_.reserve(kPieceBytes);
  gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
  return true;
}

bool PrinterSink::Flush() {
  if (failed_) return false;
  if (gathered_.empty()) return true;
  const bool sent = Send(gathered_);
  gathered_.clear();
  return sent;
}

bool PrinterSink::Send(std::span<const std::uint8_t> bytes) {
  ++calls_;
  DWORD written = 0;
  auto* data = const_cast<std::uint8_t*>(bytes.data());  // WritePrinter only reads it
  failed_ = !WritePrinter(printer_, data, static_cast<DWORD>(bytes.size()), &written) || written != bytes.size();
  return !failed_;
}

JournalJob::JournalJob(const JobSettings& settings, std::string_view docName)
    : docName_(docName.substr(0, kMaxDocName)) {
  header_.settings = settings;
  header_.pageCount = 1;
  JobSettings& s = header_.settings;
  s.leftMargin = MillimetresToDots(s.leftMargin, s.resolution);
  s.topMargin = MillimetresToDots(s.topMargin, s.resolution);
  s.rightMargin = MillimetresToDots(s.rightMargin, s.resolution);
  s.bottomMargin = MillimetresToDots(s.bottomMargin, s.resolution);
  tiles_.resize(TilesOf(s));
  for (auto& pages : tiles_) {
    pages.push_back(std::make_unique<PageNode>(BandHeightFor(s.resolution)));
    pages.back()->SplitIntoBands(s.pageWidth, s.pageHeight);
  }
  // One page node counted, whatever the number of tiles: the header's page
  // count is taken from the pages themselves (FinishedPages).
  pageNodeCount_ = 1;
  imageLibrary_ = LoadImageLibrary();
}

JournalJob::~JournalJob() {
  if (printer_) {
    AbortPrinter(printer_);
    ClosePrinter(printer_);
  }
  if (imageLibrary_) FreeLibrary(imageLibrary_);
}

bool JournalJob::OpenSpoolJob() {
  if (printer_) return true;
  std::string printerName = PrinterNameOf(settings());
  HANDLE printer;
  if (!OpenPrinterA(printerName.c_str(), &printer, nullptr)) return false;
  std::string name = docName_;
  char raw[] = "RAW";
  DOC_INFO_1A info{name.data(), nullptr, raw};
  if (StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&info)) == 0) {
    ClosePrinter(printer);
    return false;
  }
  printer_ = printer;
  return true;
}

std::size_t JournalJob::FinishedPages() const {
  std::size_t n = 0;
  for (const auto& pages : tiles_) n += pages.size() - 1;
  return n;
}

bool JournalJob::StartNewPage() {
  if (FinishedPages() + tiles_.size() > 0xFFFF) return false;  // the header counts pages in 16 bits
  if (!platform::AllocationAllowed()) return false;
  const JobSettings& s = settings();
  for (auto& pages : tiles_) {
    spill_.Finished(*pages.back());
    pages.push_back(std::make_unique<PageNode>(BandHeightFor(s.resolution)));
    pages.back()->SplitIntoBands(s.pageWidth, s.pageHeight);
    ++pageNodeCount_;
  }
  return true;
}

bool JournalJob::AddBandRecord(unsigned tile, unsigned bandIndex, std::uint16_t type, std::vector<std::uint8_t> data) {
  if (tile >= tiles_.size()) return false;
  auto& bands = CurrentPage(tile).bands();
  if (bandIndex >= bands.size()) return false;
  if (!platform::AllocationAllowed()) return false;
  return bands[bandIndex].AddRecord(type, std::move(data));
}

void JournalJob::TakeCopies(const JobSettings* block) {
  if (block) settings().copies = block->copies;
}

void JournalJob::ReversePageLists() {
  if (settings().reverseOrder == 0) return;
  for (auto& pages : tiles_) std::reverse(pages.begin(), pages.end() - 1);
}

JobHeader JournalJob::FinalHeader() const {
  JobHeader header = header_;
  header.pageCount = static_cast<std::uint16_t>(FinishedPages());
  if (header.settings.orientation == 2) TurnMarginsToPortrait(header.settings);
  return header;
}

// Tile by tile, each tile's finished pages in list order; the open page of
// each list is not written.
bool JournalJob::WritePages(SpoolSink& sink) const {
  for (const auto& pages : tiles_) {
    for (std::size_t i = 0; i + 1 < pages.size(); ++i) {
      if (!pages[i]->Write(sink)) return false;
    }
  }
  return true;
}

bool JournalJob::WriteStream(SpoolSink& sink) const { return WriteJobHeader(sink, FinalHeader()) && WritePages(sink); }

bool JournalJob::SpoolJob() {
  if (!printer_) return false;
  HANDLE printer = printer_;
  printer_ = HANDLE{};
  const JobHeader header = FinalHeader();
  bool ok = ValidateJobHeader(header, nullptr);
  // The header goes out in a write of its own before the first page
  // starts, so that whatever acts on the job's page boundaries has it
  // first; the pages' data follows the last empty page, gathered into
  // large writes.
  PrinterSink sink(printer);
  ok = ok && WriteJobHeader(sink, header);
  for (unsigned page = 0; ok && page < header.pageCount; ++page) {
    ok = StartPagePrinter(printer) && EndPagePrinter(printer);
  }
  ok = ok && WritePages(sink) && sink.Flush() && EndDocPrinter(printer);
  if (!ok) AbortPrinter(printer);
  ClosePrinter(printer);
  return ok;
}

}  // namespace mfp::journal
