// Pages kept out of memory: the temporary file that holds the records of a
// job's finished pages, and the budget that decides when they go there.
#include <algorithm>
#include <cstdio>
#include <string>

#include "journal/band_spool.h"
#include "platform/kernel/kernel.h"

namespace mfp::journal {

namespace {

constexpr int kNameTries = 16;

}  // namespace

std::shared_ptr<SpillFile> SpillFile::Create() {
  char folder[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, folder);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  // A name of this process's own; another try when it is taken.
  static unsigned counter = 0;
  for (int i = 0; i < kNameTries; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "~spl%lx-%x.tmp", static_cast<unsigned long>(GetCurrentProcessId()), ++counter);
    const std::string path = std::string(folder, n) + name;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) return std::shared_ptr<SpillFile>(new SpillFile(file));
    if (GetLastError() != ERROR_FILE_EXISTS) return nullptr;
  }
  return nullptr;
}

SpillFile::~SpillFile() { CloseHandle(file_); }

bool SpillFile::Append(std::span<const std::uint8_t> bytes) {
  if (failed_) return false;
  gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
  return gathered_.size() < kPieceBytes || Flush();
}

bool SpillFile::Flush() {
  if (failed_) return false;
  std::size_t done = 0;
  while (done < gathered_.size()) {
    const DWORD piece = static_cast<DWORD>(std::min(gathered_.size() - done, kPieceBytes));
    DWORD written = 0;
    if (!WriteFile(file_, gathered_.data() + done, piece, &written, nullptr) || written != piece) {
      failed_ = true;
      return false;
    }
    done += piece;
  }
  written_ += done;
  gathered_.clear();
  return true;
}

bool SpillFile::CopyTo(std::uint64_t at, std::uint64_t length, SpoolSink& sink) const {
  if (at > written_ || length > written_ - at) return false;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kPieceBytes)));
  while (length > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::uint64_t>(length, buffer.size()));
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD read = 0;
    if (!ReadFile(file_, buffer.data(), piece, &read, &where) || read != piece) return false;
    if (!sink.Write(std::span(buffer.data(), piece))) return false;
    at += piece;
    length -= piece;
  }
  return true;
}

// ---- The budget ----

namespace {

// Appends what a band writes to the file.
class FileSink final : public SpoolSink {
 public:
  explicit FileSink(SpillFile& file) : file_(file) {}

 protected:
  bool Put(std::span<const std::uint8_t> bytes) override { return file_.Append(bytes); }

 private:
  SpillFile& file_;
};

std::uint64_t RecordBytesHeld(const PageNode& page) {
  std::uint64_t bytes = 0;
  for (const BandNode& band : page.bands()) {
    if (!band.inFile()) bytes += band.recordBytes();
  }
  return bytes;
}

}  // namespace

void PageSpill::Finished(PageNode& page) {
  const std::uint64_t bytes = RecordBytesHeld(page);
  if (held_ + bytes <= budget_ || !MoveToFile(page)) held_ += bytes;
}

// Every band with records goes to the file; only once the file holds them
// all are they dropped from memory.
bool PageSpill::MoveToFile(PageNode& page) {
  if (unusable_) return false;
  if (!file_ && !(file_ = SpillFile::Create())) {
    unusable_ = true;
    return false;
  }
  std::vector<std::pair<BandNode*, std::uint64_t>> moved;
  FileSink sink(*file_);
  bool ok = true;
  for (BandNode& band : page.bands()) {
    if (!ok || band.recordCount() == 0 || band.inFile()) continue;
    moved.emplace_back(&band, file_->size());
    ok = band.Write(sink);
  }
  if (!ok || !file_->Flush()) {
    unusable_ = true;  // what went to the file before stays readable there
    return false;
  }
  for (auto& [band, at] : moved) {
    for (RecordNode& record : band->MovedTo(file_, at)) buffers_.Give(std::move(record.data));
  }
  if (!moved.empty()) ++pagesInFile_;
  return true;
}

}  // namespace mfp::journal
