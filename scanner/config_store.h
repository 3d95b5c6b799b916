// The job store Cfg.dat: a 20-byte header, a 24-byte block, the job
// records and an opaque trailing blob. Only the record count (block bytes
// 8 and 9) and the blob length (header bytes 12 to 15) mean anything
// here; every other byte is written back as it was read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "scanner/scan_job_record.h"

namespace mfp::scanner {

inline constexpr std::size_t kConfigHeaderSize = 20;
inline constexpr std::size_t kConfigBlockSize = 24;

struct ConfigStore {
  std::array<std::uint8_t, kConfigHeaderSize> header{};
  std::array<std::uint8_t, kConfigBlockSize> block{};
  // The file's records. Empty with `defaultJobRecord`: the store's one
  // record is the application's default job, saved as it stands then.
  std::vector<std::uint8_t> records;
  bool defaultJobRecord = false;
  std::vector<std::uint8_t> blob;

  std::uint16_t RecordCount() const;
};

// The store of a missing file: the default words and the default job as
// its single record.
ConfigStore DefaultConfigStore();

// Reads the file at the Windows path `path` (shared read, existing only);
// false when it is missing or shorter than its header, block or records.
// A blob shorter than announced keeps what could be read.
bool LoadConfigFile(const std::string& path, ConfigStore* store);

// Writes the store (no sharing): header, block, the records (the default
// job for a store that holds it) and the blob. False on a short write or
// when the store has no records to write.
bool SaveConfigFile(const std::string& path, const ConfigStore& store, const ScanJobRecord& defaultJob);

}  // namespace mfp::scanner
