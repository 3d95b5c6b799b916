#include "tools/mfp/device_page.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/kernel/shown_name.h"
#include "platform/wdm/remote.h"

namespace mfp::cli {
namespace {

// Copies the whole of `from` into `to`; false with errno set.
bool CopyWhole(int from, int to) {
  struct stat st {};
  if (::fstat(from, &st) != 0) return false;
  off_t at = 0;
  while (at < st.st_size) {
    const ssize_t n = ::sendfile(to, from, &at, static_cast<std::size_t>(st.st_size - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
  }
  return true;
}

}  // namespace

int SaveDevicePage(std::size_t job, std::size_t page, const std::filesystem::path& file, int dpi, int jobDpi,
                   std::string* text) {
  platform::UniqueFd png;
  const int code = wdm::KernelHostControl("page " + std::to_string(job) + " " + std::to_string(page) + " " +
                                              std::to_string(dpi) + " " + std::to_string(jobDpi),
                                          text, &png);
  if (code != 0) return code;
  if (!png) {
    *text = "the kernel host sent no page\n";
    return 1;
  }
  platform::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out || !CopyWhole(png.get(), out.get()) || ::close(out.Release()) != 0) {
    *text = "cannot write " + platform::ShownName(file.string()) + ": " + std::strerror(errno) + "\n";
    return 1;
  }
  *text = "page written to " + platform::ShownName(file.string()) + "\n";
  return 0;
}

}  // namespace mfp::cli
