// The current job of the Windows 98 journal and what each export does with
// it: reading the argument slots, the end of pages and documents, the
// orientation switches and the dispatch of drawing calls.
#include "journal/win98_journal.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/kernel/kernel.h"

namespace mfp::journal {

namespace {

// ---- Argument slots ----

std::int32_t Int(ArgSlot slot) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(slot)); }
std::uint32_t Word(ArgSlot slot) { return static_cast<std::uint32_t>(slot); }
const std::uint8_t* SlotBytes(ArgSlot slot) { return reinterpret_cast<const std::uint8_t*>(slot); }

// A copy of the fixed structure a slot points to, or none for 0.
template <FixedRecord T>
std::optional<T> Copy(ArgSlot slot, std::size_t at = 0) {
  if (slot == 0) return std::nullopt;
  T value;
  std::memcpy(&value, SlotBytes(slot) + at, sizeof value);
  return value;
}

// The brush's part that the records carry: from its eleventh byte on.
std::optional<PhysicalBrushCopy> BrushCopy(ArgSlot slot) {
  return Copy<PhysicalBrushCopy>(slot, offsetof(PhysicalBrush, copy));
}

std::optional<PenCopy> PenCopyOf(ArgSlot slot) { return Copy<PenCopy>(slot); }

// A document name: the characters before the first NUL, at most as many as
// the job keeps (nothing beyond them is read).
std::string_view DocumentName(ArgSlot slot) {
  if (slot == 0) return {};
  const char* name = reinterpret_cast<const char*>(slot);
  return {name, strnlen(name, JournalJob::kMaxDocName)};
}

Rect16 BandAsRect(const BandWindow& band) {
  Rect16 r;
  r.left = static_cast<std::int16_t>(std::uint16_t{band.left});
  r.top = static_cast<std::int16_t>(std::uint16_t{band.top});
  r.right = static_cast<std::int16_t>(std::uint16_t{band.right});
  r.bottom = static_cast<std::int16_t>(std::uint16_t{band.bottom});
  return r;
}

}  // namespace

// ---- The current job ----

Win98Job::Win98Job(const JobSettings& settings, std::string_view docName)
    : spool_(settings, docName), images_(spool_.imageLibrary()) {}

unsigned Win98Job::pagesPerSheet() const {
  const unsigned n = settings().pagesPerSheet;
  return n == 0 ? 1 : n;
}

void TurnToLandscape(JobSettings& s) {
  if (s.orientation != 1) return;
  const std::uint16_t left = s.leftMargin, top = s.topMargin, right = s.rightMargin, bottom = s.bottomMargin;
  s.leftMargin = top;
  s.topMargin = right;
  s.rightMargin = bottom;
  s.bottomMargin = left;
  s.orientation = 2;
  if (s.pageHeight > s.pageWidth) std::swap(s.pageWidth, s.pageHeight);
}

void TurnToPortrait(JobSettings& s) {
  if (s.orientation != 2) return;
  const std::uint16_t left = s.leftMargin, top = s.topMargin, right = s.rightMargin, bottom = s.bottomMargin;
  s.leftMargin = bottom;
  s.topMargin = left;
  s.rightMargin = top;
  s.bottomMargin = right;
  s.orientation = 1;
  if (s.pageHeight < s.pageWidth) std::swap(s.pageWidth, s.pageHeight);
}

// ---- Document and pages ----

DWORD Win98Journal::StartDoc(const ArgSlots& a) {
  // A document still open is over: its spool job goes before the next one
  // starts.
  job_.reset();
  auto settings = Copy<JobSettings>(a[0]);
  if (!settings) return 0;
  job_ = std::make_unique<Win98Job>(*settings, DocumentName(a[1]));
  return job_->spool().OpenSpoolJob() ? 1 : 0;
}

DWORD Win98Journal::EndDoc(ArgSlot block) {
  if (!job_) return 1;
  std::unique_ptr<Win98Job> job = std::move(job_);
  JournalJob& spool = job->spool();
  // Only the copies of the block are read.
  spool.TakeCopies(reinterpret_cast<const JobSettings*>(block));
  // A sheet only partly filled is closed, so that it is written. When it
  // cannot be, the document is not spooled without it.
  if (job->pagesPerSheet() != 1 && spool.subPage != 1 && !spool.StartNewPage()) return 0;
  spool.ReversePageLists();
  if (!spool.printer()) return 1;  // the printer never opened: StartDoc32 said so
  return spool.SpoolJob() ? 1 : 0;
}

DWORD Win98Journal::OnePageDump() {
  if (!job_) return 1;
  JournalJob& spool = job_->spool();
  if (spool.subPage != job_->pagesPerSheet()) {
    ++spool.subPage;
    return 1;
  }
  spool.subPage = 1;
  return spool.StartNewPage() ? 1 : 0;
}

DWORD Win98Journal::SetToLandscape() {
  if (job_) TurnToLandscape(job_->settings());
  return 1;
}

DWORD Win98Journal::SetToPortrait() {
  if (job_) TurnToPortrait(job_->settings());
  return 1;
}

DWORD Win98Journal::DeviceSelectBitmap() {
  char folder[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, folder);
  std::string path = n > 0 && n < MAX_PATH ? std::string(folder, n) : std::string();
  path += "GDI.dat";
  // Opened for appending and closed at once: an existing file keeps what it
  // holds.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, HANDLE{});
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return 1;
}

// ---- Drawing calls ----

template <class Call>
DWORD Win98Journal::Render(Renderer<Call> renderer, const Call& call, unsigned layout) {
  if (!renderer) return 1;
  // A renderer out of memory fails its call; the records it added stay.
  try {
    return renderer(*job_, call, layout);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

template <class Call>
DWORD Win98Journal::Render(const RendererSet<Call>& set, const Call& call) {
  unsigned layout = 0;
  Renderer<Call> renderer = PickRenderer(set, *job_, &layout);
  return Render(renderer, call, layout);
}

DWORD Win98Journal::BitBlt(const ArgSlots& a) {
  if (!job_) return 1;
  auto drawMode = Copy<DrawMode>(a[9]);
  auto band = Copy<BandWindow>(a[11]);
  if (!drawMode || !band || (a[2] && !a[10])) return 0;
  BitBltCall call;
  call.x = Int(a[0]);
  call.y = Int(a[1]);
  call.source = Copy<DeviceBitmapHeader>(a[2]);
  call.sourceX = Int(a[3]);
  call.sourceY = Int(a[4]);
  call.width = Int(a[5]);
  call.height = Int(a[6]);
  call.rop3 = Word(a[7]);
  call.brush = BrushCopy(a[8]);
  call.drawMode = *drawMode;
  call.sourceBits = SlotBytes(a[10]);
  call.band = *band;
  return Render(renderers_->bitBlt, call);
}

DWORD Win98Journal::Output(const ArgSlots& a) {
  if (!job_) return 1;
  auto drawMode = Copy<DrawMode>(a[5]);
  auto band = Copy<BandWindow>(a[11]);
  const std::int32_t count = Int(a[1]);
  if (!drawMode || !band || count < 0 || (count > 0 && !a[2])) return 0;
  OutputCall call;
  call.style = Word(a[0]);
  call.count = count;
  call.points = SlotBytes(a[2]);
  call.pen = PenCopyOf(a[3]);
  call.brush = BrushCopy(a[4]);
  call.drawMode = *drawMode;
  call.clip = Copy<Rect16>(a[6]);
  call.band = *band;
  return Render(renderers_->output, call);
}

DWORD Win98Journal::ExtTextOut(const ArgSlots& a) {
  if (!job_) return 1;
  auto drawMode = Copy<DrawMode>(a[6]);
  auto cellHeight = Copy<LeI16>(a[7], offsetof(TextXform, height));  // all the journal reads of it
  auto band = Copy<BandWindow>(a[11]);
  auto font = FontView::Of(SlotBytes(a[5]));
  const std::int32_t count = Int(a[4]);
  if (!drawMode || !cellHeight || !band || !font || count < 0 || (count > 0 && !a[3])) return 0;
  TextCall call;
  call.x = Int(a[0]);
  call.y = Int(a[1]);
  call.clip = a[2] ? *Copy<Rect16>(a[2]) : BandAsRect(*band);
  // Text starting right of its clip draws nothing; the driver is told so.
  if (call.x > call.clip.right) return 0;
  call.string = SlotBytes(a[3]);
  call.count = count;
  call.font = *font;
  call.drawMode = *drawMode;
  call.cellHeight = *cellHeight;
  call.widths = reinterpret_cast<const LeI16*>(a[8]);
  call.opaque = Copy<Rect16>(a[9]);
  call.options = Word(a[10]);
  call.band = *band;
  return Render(renderers_->text, call);
}

DWORD Win98Journal::DIBitsToDevice(const ArgSlots& a) {
  if (!job_) return 1;
  auto clip = Copy<Rect16>(a[4]);
  auto drawMode = Copy<DrawMode>(a[5]);
  if (!clip || !drawMode || !a[6] || !a[7]) return 0;
  DibCall call;
  call.x = Int(a[0]);
  call.y = Int(a[1]);
  call.firstScan = Int(a[2]);
  call.scanCount = Int(a[3]);
  call.dib = DibSource(SlotBytes(a[7]), SlotBytes(a[6]), call.firstScan, call.scanCount);
  call.clip = *clip;
  call.drawMode = *drawMode;
  call.colourTranslation = a[8];
  return Render(renderers_->dibitsToDevice, call);
}

DWORD Win98Journal::StretchDIB(const ArgSlots& a) {
  if (!job_) return 1;
  auto destination = Copy<SizeRect16>(a[0]);
  auto source = Copy<SizeRect16>(a[1]);
  auto drawMode = Copy<DrawMode>(a[5]);
  auto clip = Copy<Rect16>(a[6]);
  if (!destination || !source || !drawMode || !clip || !a[2] || !a[3]) return 0;
  StretchDibCall call;
  call.destination = *destination;
  call.source = *source;
  call.dib = DibSource(SlotBytes(a[3]), SlotBytes(a[2]));
  call.rop3 = Word(a[4]);
  call.drawMode = *drawMode;
  call.clip = *clip;
  return Render(renderers_->stretchDib, call);
}

DWORD Win98Journal::DevStretchBlt(const ArgSlots& a) {
  if (!job_) return 1;
  auto destination = Copy<SizeRect16>(a[0]);
  auto source = Copy<SizeRect16>(a[1]);
  auto bitmap = Copy<DeviceBitmapHeader>(a[2]);
  auto drawMode = Copy<DrawMode>(a[5]);
  auto clip = Copy<Rect16>(a[6]);
  if (!destination || !source || !bitmap || !drawMode || !clip || !a[10]) return 0;
  DevStretchBltCall call;
  call.destination = *destination;
  call.source = *source;
  call.bitmap = *bitmap;
  call.rop3 = Word(a[3]);
  call.brush = BrushCopy(a[4]);
  call.drawMode = *drawMode;
  call.clip = *clip;
  call.bits = SlotBytes(a[10]);
  // The same renderer whatever the pages per sheet.
  const bool portrait = job_->settings().orientation == 1;
  Renderer<DevStretchBltCall> renderer =
      portrait ? renderers_->devStretchBltPortrait : renderers_->devStretchBltLandscape;
  return Render(renderer, call, 1);
}

}  // namespace mfp::journal
