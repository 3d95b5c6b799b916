/*
 * Keeps the plugged-in device as one line of text under the machine root: a model name, then "
 * echo" for the test device. Plugging in overwrites the line, unplugging removes the file, and
 * reading accepts only a line of that form.
 */
#include "device/plugged_note.h"

#include <filesystem>
#include <sstream>

#include "device/usb_ids.h"
#include "platform/machine/control.h"
#include "platform/machine/private_files.h"

namespace mfp::device {
namespace {

std::filesystem::path NotePath() { return std::filesystem::absolute(platform::MachineRoot()) / "device" / "plugged"; }

}  // namespace

void NotePlugged(const PluggedDevice& device) {
  std::error_code ec;
  platform::MakePrivateFolders(NotePath().parent_path(), &ec);
  platform::WritePrivateFile(NotePath(), device.model + (device.echo ? " echo" : "") + "\n", platform::kPrivateFileMode,
                             &ec);
}

void NoteUnplugged() {
  std::error_code ec;
  std::filesystem::remove(NotePath(), ec);
}

std::optional<PluggedDevice> NotedPlugged() {
  // The machine's own note only: no link followed, no other user's file.
  platform::PrivateFileReader in(NotePath());
  if (!in.is_open()) return std::nullopt;
  char text[64] = {};
  std::size_t n = 0;
  // Read may give fewer bytes than asked, so it is called until it gives 0 or the buffer is full.
  for (std::size_t got; n < sizeof text && (got = in.Read(text + n, sizeof text - n)) > 0;) n += got;
  // A full buffer may hold only part of a longer file, so it is refused.
  if (n == 0 || n == sizeof text) return std::nullopt;
  std::istringstream words(std::string(text, n));
  PluggedDevice d;
  std::string kind, more;
  words >> d.model >> kind >> more;
  if (!FindUsbModel(d.model) || (!kind.empty() && kind != "echo") || !more.empty()) return std::nullopt;
  d.echo = kind == "echo";
  return d;
}

}  // namespace mfp::device
