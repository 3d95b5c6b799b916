// The file a write fills, opened through the platform (machine paths, share
// modes) and written through one buffer. The first failure sticks: later
// calls do nothing and the write ends with its error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/kernel/kernel.h"

namespace mfp::ostrel {

class FileSink {
 public:
  static constexpr std::size_t kBufferBytes = 256 * 1024;

  FileSink() = default;
  ~FileSink();
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Creates or truncates the file; false with the system's error.
  bool Open(const char* path);
  bool Write(const void* data, std::size_t size);
  bool Put8(std::uint8_t v) { return Write(&v, 1); }
  // Position, seeking and reading back, for libraries that revisit what
  // they wrote.
  std::uint64_t Tell() const { return position_; }
  bool Seek(std::uint64_t offset);
  std::size_t Read(void* data, std::size_t size);
  std::uint64_t Size() const { return size_ > position_ ? size_ : position_; }
  // Writes what is buffered and closes the file; false when anything failed.
  bool Close();
  bool Failed() const { return error_ != 0; }
  DWORD Error() const { return error_; }
  void Fail(DWORD error) {
    if (!error_) error_ = error ? error : ERROR_WRITE_FAULT;
  }

 private:
  bool Flush();

  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;
  std::uint64_t position_ = 0;  // of the next byte written, buffered ones included
  std::uint64_t size_ = 0;      // bytes the file holds on disk
  DWORD error_ = 0;
};

}  // namespace mfp::ostrel
