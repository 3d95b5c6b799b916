// The USB identity of the device: one vendor id and a product id per model.
// The INF, the printer's PIDVID value, the print monitor's model table and
// the simulated device all take them from here.
#pragma once

#include <cstdint>
#include <string_view>

namespace mfp::device {

inline constexpr std::uint16_t kUsbVendorId = 0x2B8C;

struct UsbModel {
  std::string_view name;      // as `mfp device plug --model` names it
  std::uint16_t productId;
  int ioMode;                 // the command processor's direct I/O mode for copy jobs
};

inline constexpr UsbModel kUsbModels[] = {
    {"K770", 0x0770, 16},
    {"K880", 0x0880, 8},
};
inline constexpr const UsbModel& kDefaultUsbModel = kUsbModels[0];

constexpr const UsbModel* FindUsbModel(std::string_view name) {
  for (const UsbModel& m : kUsbModels) {
    if (m.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
      char a = m.name[i], b = name[i];
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
      if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
      same = same && a == b;
    }
    if (same) return &m;
  }
  return nullptr;
}

}  // namespace mfp::device
