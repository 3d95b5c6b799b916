// The device that is plugged into the machine's USB port, as the machine
// root notes it (`<root>/device/plugged`), so that it stays plugged in when
// the kernel host ends: the next kernel host plugs it in again, as a
// machine that starts again finds the printer in its port.
#pragma once

#include <optional>
#include <string>

namespace mfp::device {

struct PluggedDevice {
  std::string model;  // a name of usb_ids.h
  bool echo = false;  // the bare transport test device
};

void NotePlugged(const PluggedDevice& device);
void NoteUnplugged();
// The noted device; nullopt when none is noted or the note is not one this
// program wrote (it is read with every length checked).
std::optional<PluggedDevice> NotedPlugged();

}  // namespace mfp::device
