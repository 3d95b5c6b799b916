/*
 * Gathers small writes in one buffer in front of a Win32 file handle. position_ runs ahead of the
 * system's file pointer by the used_ bytes still waiting; Flush brings the two together, which is
 * why Seek and Read start with it. A caller opens first and ends with Close, because the
 * destructor closes the handle without writing what is buffered.
 */
#include "outside/ostrel/file_sink.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace mfp::ostrel {

FileSink::~FileSink() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

bool FileSink::Open(const char* path) {
  file_ = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) {
    Fail(GetLastError());
    return false;
  }
  buffer_ = std::make_unique<std::uint8_t[]>(kBufferBytes);
  return true;
}

bool FileSink::Flush() {
  const std::uint8_t* at = buffer_.get();
  while (!error_ && used_ > 0) {
    DWORD done = 0;
    // WriteFile may take fewer bytes than asked, so the loop carries on from where it stopped.
    // Zero bytes count as a failure, or the loop would not end.
    if (!WriteFile(file_, at, static_cast<DWORD>(used_), &done, nullptr) || done == 0) {
      Fail(GetLastError());
      break;
    }
    at += done;
    used_ -= done;
  }
  used_ = 0;
  size_ = std::max(size_, position_);
  return !error_;
}

bool FileSink::Write(const void* data, std::size_t size) {
  if (error_ || file_ == INVALID_HANDLE_VALUE) return false;
  const auto* at = static_cast<const std::uint8_t*>(data);
  // A block of kBufferBytes or more finds the buffer empty after this line, so writing it directly
  // keeps the bytes in order.
  if (used_ + size > kBufferBytes && !Flush()) return false;
  if (size >= kBufferBytes) {
    // Large blocks go straight to the file.
    position_ += size;
    while (size > 0) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
      DWORD done = 0;
      if (!WriteFile(file_, at, chunk, &done, nullptr) || done == 0) {
        Fail(GetLastError());
        return false;
      }
      at += done;
      size -= done;
    }
    size_ = std::max(size_, position_);
    return true;
  }
  std::memcpy(buffer_.get() + used_, at, size);
  used_ += size;
  position_ += size;
  return true;
}

bool FileSink::Seek(std::uint64_t offset) {
  if (!Flush()) return false;
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
    Fail(ERROR_INVALID_PARAMETER);
    return false;
  }
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file_, to, nullptr, FILE_BEGIN)) {
    Fail(GetLastError());
    return false;
  }
  position_ = offset;
  return true;
}

std::size_t FileSink::Read(void* data, std::size_t size) {
  if (!Flush()) return 0;
  DWORD done = 0;
  // One call reads at most 1 GiB, so the result can be less than `size`.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(file_, data, want, &done, nullptr)) return 0;
  position_ += done;
  return done;
}

bool FileSink::Close() {
  Flush();
  if (file_ != INVALID_HANDLE_VALUE && !CloseHandle(file_)) Fail(GetLastError());
  // Keeps the destructor from closing the handle a second time.
  file_ = INVALID_HANDLE_VALUE;
  return !error_;
}

}  // namespace mfp::ostrel
