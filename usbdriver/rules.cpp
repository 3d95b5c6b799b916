#include "usbdriver/ospry.h"

namespace ospry {

PipeName ParsePipeName(const WCHAR* name, std::size_t length, ULONG pipeCount) {
  PipeName result;
  if (!name || length == 0) return result;
  std::size_t i = length;
  while (i > 1 && !(name[i - 1] >= u'0' && name[i - 1] <= u'9')) --i;
  if (i <= 1) return result;  // no digit, or only the first character
  // Digits from the end: ones, tens, ... Once a digit would take the value
  // to the pipe count or past it, the name is no pipe (a long run cannot
  // wrap round to a small number).
  std::uint64_t value = 0;
  std::uint64_t scale = 1;
  bool tooLarge = false;
  for (; i > 1 && name[i - 1] >= u'0' && name[i - 1] <= u'9'; --i) {
    unsigned digit = static_cast<unsigned>(name[i - 1] - u'0');
    if (digit != 0) {
      if (scale >= pipeCount || value + digit * scale >= pipeCount) tooLarge = true;
      if (!tooLarge) value += digit * scale;
    }
    if (scale < pipeCount) scale *= 10;
  }
  result.kind = tooLarge || value >= pipeCount ? PipeName::NotAPipe : PipeName::Pipe;
  result.number = static_cast<ULONG>(value);
  return result;
}

std::vector<Stage> PlanStages(ULONG length, ULONG stageSize) {
  std::vector<Stage> stages;
  if (length <= stageSize) {
    stages.push_back({0, length});
    return stages;
  }
  for (ULONG offset = 0; offset < length; offset += stageSize) {
    stages.push_back({offset, length - offset < stageSize ? length - offset : stageSize});
  }
  return stages;
}

DEVICE_POWER_STATE IdlePowerState(const DEVICE_CAPABILITIES& caps) {
  DEVICE_POWER_STATE idle = PowerDeviceUnspecified;
  for (int s = PowerSystemSleeping1; s <= PowerSystemSleeping3; ++s) {
    if (caps.DeviceState[s] < PowerDeviceD3) idle = caps.DeviceState[s];
  }
  return idle;
}

bool ConfigurationWellFormed(const std::uint8_t* bytes, std::size_t total) {
  if (total < sizeof(USB_CONFIGURATION_DESCRIPTOR) || bytes[1] != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
      bytes[0] < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
    return false;
  }
  std::size_t at = 0;
  while (at < total) {
    if (total - at < 2) return false;
    std::uint8_t length = bytes[at];
    std::uint8_t type = bytes[at + 1];
    if (length < 2 || length > total - at) return false;
    if (type == USB_INTERFACE_DESCRIPTOR_TYPE && length < sizeof(USB_INTERFACE_DESCRIPTOR)) return false;
    if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && length < sizeof(USB_ENDPOINT_DESCRIPTOR)) return false;
    at += length;
  }
  return true;
}

}  // namespace ospry
