// The files mfp writes for its user are there whole or not at all: each is
// written under a temporary name in its own folder and renamed over its
// name only once it is complete, so that a full disk, a failed write or a
// killed command leaves the file as it was (or absent), never a part of it.
//
// A new file gets the user's umask; one that is there keeps its mode (the
// new content takes the old file's permissions, never a wider one). A final
// symbolic link of the user's own is followed, as any program follows it;
// one that another user owns is refused (as the kernel refuses such a link
// in a shared sticky folder), never followed. Under the machine root every
// file stays its owner's alone: a new one is 0600 whatever the umask, one
// that is there keeps its owner's bits only, and no link is followed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mfp::cli {

class OutputFile {
 public:
  // Where the content goes; nothing is made yet. A new file gets
  // `newFileMode` less the umask.
  explicit OutputFile(std::filesystem::path target, unsigned newFileMode = 0666);
  // An uncommitted file's temporary goes.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes the temporary file (empty); false with one line naming the file
  // and the reason. The writer then writes temp() by its path, or fd().
  bool Open(std::string* error);
  const std::filesystem::path& temp() const { return temp_; }
  int fd() const { return fd_; }
  // The whole of `bytes` into the temporary file.
  bool Write(std::string_view bytes, std::string* error);
  // The content is complete: flushed to the disk and renamed over the
  // target. False with one line (the temporary removed) when the data cannot
  // be made to stay.
  bool Commit(std::string* error);
  const std::filesystem::path& target() const { return target_; }
  // A writer's message about temp() as the user reads it: about the file
  // named.
  std::string Named(std::string message) const;

 private:
  bool Fail(const std::string& what, int error, std::string* message);

  std::filesystem::path given_, target_, temp_;
  unsigned newFileMode_;
  int fd_ = -1;
  bool committed_ = false;
};

// One whole file of `bytes`; false with one line.
bool WriteOutputFile(const std::filesystem::path& target, std::string_view bytes, std::string* error,
                     unsigned newFileMode = 0666);
// A copy of `from` (a file of the machine or a service's) as the whole of
// `target`; false with one line.
bool CopyToOutputFile(const std::filesystem::path& from, const std::filesystem::path& target, std::string* error,
                      unsigned newFileMode = 0666);
// A copy of an open file's whole content as `target`; false with one line.
bool CopyFdToOutputFile(int from, const std::filesystem::path& target, std::string* error,
                        unsigned newFileMode = 0666);

// The reason of an errno value as a line ends it: "no space left on
// device".
std::string ErrnoText(int error);

}  // namespace mfp::cli
