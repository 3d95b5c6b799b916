// SindraUm.dll: the seven spooler hooks over the process's one job.
#include "journal/spooler2k/sindraum.h"

#include <cstring>
#include <memory>
#include <string>

#include "journal/spooler2k/spl_job.h"
#include "platform/afx/afx.h"
#include "platform/kernel/kernel.h"

namespace {

using mfp::journal::DriverDevMode;
using mfp::journal::JobSettings;
using mfp::journal::PrinterSink;
using mfp::journal::SplHandle;
using mfp::journal::spooler2k::CopierSettings;
using mfp::journal::spooler2k::SplJob;

// The document being journalled and what it was started with.
struct Document {
  HANDLE handle{};  // the SplHandle block
  HANDLE printer{};
  DWORD jobId = 0;
  HMODULE imageLibrary{};
  std::unique_ptr<SplJob> job;

  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document() {
    job.reset();
    if (imageLibrary) FreeLibrary(imageLibrary);
  }
};

std::unique_ptr<Document>& Current() {
  static std::unique_ptr<Document> document;
  return document;
}

class CSindraUmApp : public CWinApp {
 public:
  CSindraUmApp() : CWinApp("SindraUm") {}
  // A document that never ended goes with the library.
  int ExitInstance() override {
    Current().reset();
    return CWinApp::ExitInstance();
  }
};

CSindraUmApp theApp;

// The handle block of a hook's handle, or null when it is not one of ours.
SplHandle* HandleBlock(HANDLE handle) {
  auto* block = static_cast<SplHandle*>(GlobalLock(HGLOBAL(handle.value)));
  if (!block) return nullptr;
  GlobalUnlock(HGLOBAL(handle.value));  // a fixed block: it stays where it is
  return block->tag == mfp::journal::kSplHandleTag ? block : nullptr;
}

// The job of the handle's document, or null.
SplJob* JobOf(HANDLE handle) {
  Document* d = Current().get();
  return d && d->handle == handle && HandleBlock(handle) ? d->job.get() : nullptr;
}

CopierSettings ReadCopierSettings() {
  using mfp::journal::kCopierSettingsFile;
  using mfp::journal::kCopierSettingsSection;
  auto read = [](const char16_t* key, INT fallback) {
    return GetPrivateProfileIntW(kCopierSettingsSection, key, fallback, kCopierSettingsFile);
  };
  CopierSettings s;
  s.copier = read(u"Copier", 0);
  s.mediaType = read(u"dmMediaType", 259);
  s.highResolution = read(u"b1200DPI", 0);
  s.documentType = read(u"wDocType", 0);
  return s;
}

HMODULE LoadImageLibrary() {
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed)) {
    return HMODULE{};
  }
  std::u16string path = std::u16string(folder) + u"\\2\\" + mfp::journal::kSindraUmImageLibrary;
  return LoadLibraryW(path.c_str());
}

// The job record of the spooler: its document name and device mode. False
// when it cannot be read or its device mode lacks the driver's part.
bool ReadJob(HANDLE printer, DWORD jobId, std::u16string* document, DriverDevMode* mode) {
  DWORD needed = 0;
  if (GetJobW(printer, jobId, 2, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  HGLOBAL memory = GlobalAlloc(GPTR, needed);
  if (!memory) return false;
  auto* buffer = static_cast<LPBYTE>(GlobalLock(memory));
  bool ok = buffer && GetJobW(printer, jobId, 2, buffer, needed, &needed) && needed >= sizeof(JOB_INFO_2W);
  if (ok) {
    JOB_INFO_2W info;
    std::memcpy(&info, buffer, sizeof info);
    *document = info.pDocument ? std::u16string(info.pDocument) : std::u16string();
    // The device mode lies in the record; its public part must be whole and
    // the driver's part as large as the settings.
    const auto start = reinterpret_cast<std::uintptr_t>(buffer);
    const auto at = reinterpret_cast<std::uintptr_t>(info.pDevMode);
    ok = info.pDevMode && at >= start && at - start + sizeof(DEVMODEW) <= needed;
    if (ok) {
      const std::size_t offset = at - start;
      DEVMODEW dm;
      std::memcpy(&dm, buffer + offset, sizeof dm);
      ok = dm.dmSize >= sizeof(DEVMODEW) && dm.dmDriverExtra >= sizeof(JobSettings) &&
           offset + dm.dmSize + sizeof(JobSettings) <= needed;
      if (ok) {
        mode->dm = dm;
        std::memcpy(&mode->driver, buffer + offset + dm.dmSize, sizeof(JobSettings));
      }
    }
  }
  GlobalUnlock(memory);
  GlobalFree(memory);
  return ok;
}

}  // namespace

MFP_EXPORT HANDLE WINAPI DrvSplStartDoc(HANDLE printer, DWORD jobId) {
  // A job that was aborted or never ended goes first.
  Current().reset();
  if (!printer) return HANDLE{};
  std::u16string document;
  DriverDevMode mode{};
  if (!ReadJob(printer, jobId, &document, &mode)) return HANDLE{};
  const bool copier = mfp::journal::spooler2k::IsCopierDocument(document);

  HGLOBAL memory = GlobalAlloc(GPTR, sizeof(SplHandle));
  auto* block = memory ? static_cast<SplHandle*>(GlobalLock(memory)) : nullptr;
  if (!block) return HANDLE{};
  const JobSettings settings = mfp::journal::spooler2k::SettingsFromDevMode(mode);
  block->tag = mfp::journal::kSplHandleTag;
  block->printer = printer.value;
  block->jobId = jobId;
  block->flags = mfp::journal::kSplOpen;
  block->settings = settings;
  block->one = 1;
  block->memory = memory.value;

  auto d = std::make_unique<Document>();
  d->handle = HANDLE(memory.value);
  d->printer = printer;
  d->jobId = jobId;
  d->imageLibrary = LoadImageLibrary();
  auto scale = d->imageLibrary
                   ? reinterpret_cast<PfnGetScaleSrcByDst>(GetProcAddress(d->imageLibrary, "GetScaleSrcByDst"))
                   : nullptr;
  d->job = std::make_unique<SplJob>(settings, copier, scale, ReadCopierSettings);
  Current() = std::move(d);
  return Current()->handle;
}

MFP_EXPORT BOOL WINAPI DrvSplStartPage(HANDLE document) {
  if (SplJob* job = JobOf(document)) job->StartPage();
  return TRUE;
}

MFP_EXPORT BOOL WINAPI DrvSplWritePrinter(HANDLE document, LPVOID buffer, DWORD size, LPDWORD written) {
  if (written) *written = size;
  SplJob* job = JobOf(document);
  if (job && buffer && size) job->Write({static_cast<const std::uint8_t*>(buffer), size});
  return TRUE;
}

MFP_EXPORT BOOL WINAPI DrvSplEndPage(HANDLE) { return TRUE; }

MFP_EXPORT void WINAPI DrvSplEndDoc(HANDLE document) {
  SplJob* job = JobOf(document);
  if (!job) return;
  SplHandle* block = HandleBlock(document);
  block->flags = block->flags | mfp::journal::kSplEnded;
  Document& d = *Current();
  job->ReversePages();
  // A header the print monitor would refuse, or a write the spooler fails,
  // ends the job here: it is cancelled rather than left with a part of its
  // stream. (The printer handle stays the spooler's.)
  PrinterSink sink(d.printer);
  if (!mfp::journal::ValidateJobHeader(job->FinalHeader(), nullptr) || !job->WriteStream(sink) || !sink.Flush()) {
    SetJobW(d.printer, d.jobId, 0, nullptr, JOB_CONTROL_CANCEL);
  }
  Current().reset();
}

MFP_EXPORT void WINAPI DrvSplClose(HANDLE document) {
  SplHandle* block = HandleBlock(document);
  if (!block) return;
  if (Current() && Current()->handle == document) Current().reset();
  if (block->words[mfp::journal::kSplHandleBufferWord] != 0) {
    GlobalFree(HGLOBAL(std::uint32_t{block->words[mfp::journal::kSplHandleBufferWord]}));
  }
  block->tag = 0;
  GlobalFree(HGLOBAL(std::uint32_t{block->memory}));
}

MFP_EXPORT BOOL WINAPI DrvSplAbort(HANDLE document) {
  SplHandle* block = HandleBlock(document);
  if (!block) return FALSE;
  block->flags = block->flags | mfp::journal::kSplAborted;
  if (Current() && Current()->handle == document) Current().reset();
  return SetJobW(HANDLE(std::uint32_t{block->printer}), block->jobId, 0, nullptr, JOB_CONTROL_CANCEL);
}
