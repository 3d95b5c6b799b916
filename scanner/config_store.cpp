/*
 * Reads and writes the job store as four consecutive parts: header, block, records and blob.
 * Loading takes the record count from the block to size the records, then limits the blob to what
 * the file really holds. Saving writes the same order back, with the caller's default job standing
 * in for the records when the store is flagged so. The file handle is closed by a guard on each
 * way out.
 */
#include "scanner/config_store.h"

#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/kernel/little_endian.h"

namespace mfp::scanner {
namespace {

using mfp::le::Get32;
using mfp::le::Put16;
using mfp::le::Put32;

constexpr std::size_t kCountOffset = 8;       // in the block
constexpr std::size_t kBlobLengthOffset = 12;  // in the header

// Reads exactly `size` bytes; false on a short read.
bool ReadAll(HANDLE file, void* to, std::size_t size, std::size_t* got = nullptr) {
  DWORD read = 0;
  // An empty part succeeds without touching the file. The count goes to `got` even on failure,
  // which lets the blob keep a partial read.
  BOOL ok = size == 0 || ReadFile(file, to, static_cast<DWORD>(size), &read, nullptr);
  if (got) *got = read;
  return ok && read == size;
}

bool WriteAll(HANDLE file, const void* from, std::size_t size) {
  DWORD written = 0;
  return size == 0 || (WriteFile(file, from, static_cast<DWORD>(size), &written, nullptr) && written == size);
}

struct ConfigFileCloser {
  HANDLE h;
  ~ConfigFileCloser() { CloseHandle(h); }
};

}  // namespace

std::uint16_t ConfigStore::RecordCount() const {
  // Low byte first: bytes 0x2C 0x01 give 300.
  return static_cast<std::uint16_t>(block[kCountOffset] | (block[kCountOffset + 1] << 8));
}

ConfigStore DefaultConfigStore() {
  ConfigStore store;
  Put32(&store.header[4], 0x4000000);
  Put32(&store.header[8], 1302);
  Put16(&store.block[0], 1);
  Put16(&store.block[2], 1);
  Put16(&store.block[4], 1);
  Put16(&store.block[6], 18);
  // The count says one record while `records` stays empty; the flag below tells SaveConfigFile to
  // supply it.
  Put16(&store.block[kCountOffset], 1);
  Put32(&store.block[16], 30);
  store.defaultJobRecord = true;
  return store;
}

bool LoadConfigFile(const std::string& path, ConfigStore* store) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ConfigFileCloser closer{file};
  // The parts are gathered in a local store, so a failed load leaves the caller's store untouched.
  ConfigStore loaded;
  if (!ReadAll(file, loaded.header.data(), kConfigHeaderSize)) return false;
  if (!ReadAll(file, loaded.block.data(), kConfigBlockSize)) return false;
  loaded.records.resize(std::size_t{loaded.RecordCount()} * sizeof(ScanJobRecord));
  if (!ReadAll(file, loaded.records.data(), loaded.records.size())) return false;
  // The blob is opaque; its length is what could be read of what the
  // header announces, and no more than the file holds.
  const std::uint32_t announced = Get32(&loaded.header[kBlobLengthOffset]);
  const DWORD fileSize = GetFileSize(file, nullptr);
  const std::size_t before = kConfigHeaderSize + kConfigBlockSize + loaded.records.size();
  // Guards the subtraction against a failed size query or a file shorter than the parts before the
  // blob. With 1000 bytes before it in an 1100-byte file, an announced 500 is cut to 100.
  const std::size_t available = fileSize == INVALID_FILE_SIZE || fileSize < before ? 0 : fileSize - before;
  loaded.blob.resize(std::min<std::size_t>(announced, available));
  std::size_t got = 0;
  ReadAll(file, loaded.blob.data(), loaded.blob.size(), &got);
  loaded.blob.resize(got);
  // The header must carry the length actually kept, or a later save would announce more blob than
  // it writes.
  Put32(&loaded.header[kBlobLengthOffset], static_cast<std::uint32_t>(got));
  *store = std::move(loaded);
  return true;
}

bool SaveConfigFile(const std::string& path, const ConfigStore& store, const ScanJobRecord& defaultJob) {
  const std::uint8_t* records = store.records.data();
  std::size_t recordBytes = store.records.size();
  // The record size is checked before CREATE_ALWAYS empties the existing file, so a store whose
  // count and records disagree does not destroy it.
  if (store.defaultJobRecord) {
    records = reinterpret_cast<const std::uint8_t*>(&defaultJob);
    recordBytes = sizeof defaultJob;
  } else if (recordBytes != std::size_t{store.RecordCount()} * sizeof(ScanJobRecord)) {
    return false;
  }
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ConfigFileCloser closer{file};
  return WriteAll(file, store.header.data(), kConfigHeaderSize) &&
         WriteAll(file, store.block.data(), kConfigBlockSize) && WriteAll(file, records, recordBytes) &&
         WriteAll(file, store.blob.data(), store.blob.size());
}

}  // namespace mfp::scanner
