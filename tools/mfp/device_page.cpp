/*
 * Asks the kernel host for a printed page, takes the PNG back as an open descriptor and copies it
 * into the caller's file, leaving the outcome in the same text either way.
 */
#include "tools/mfp/device_page.h"

#include "platform/kernel/shown_name.h"
#include "platform/wdm/remote.h"
#include "tools/mfp/output_file.h"

namespace mfp::cli {

int SaveDevicePage(std::size_t job, std::size_t page, const std::filesystem::path& file, int dpi, int jobDpi,
                   std::string* text) {
  platform::UniqueFd png;
  const int code = wdm::KernelHostControl("page " + std::to_string(job) + " " + std::to_string(page) + " " +
                                              std::to_string(dpi) + " " + std::to_string(jobDpi),
                                          text, &png);
  if (code != 0) return code;
  // Success without a descriptor is turned into a failure, so the copy below has one to read.
  if (!png) {
    *text = "the kernel host sent no page\n";
    return 1;
  }
  std::string error;
  if (!CopyFdToOutputFile(png.get(), file, &error)) {
    *text = error + "\n";
    return 1;
  }
  *text = "page written to " + platform::ShownName(file.string()) + "\n";
  return 0;
}

}  // namespace mfp::cli
