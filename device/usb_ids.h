// The USB identity of the device: a vendor and a product id per model. The
// INF, the printer's PIDVID value, the print monitor's model table and the
// simulated device all take them from here.
//
// The device maker's two printers share its vendor id; the print engine's
// maker sells the same engine under its own vendor id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mfp::device {

inline constexpr std::uint16_t kUsbVendorId = 0x2B8C;        // the device maker
inline constexpr std::uint16_t kEngineUsbVendorId = 0x1E3F;  // the print engine's maker

// The print monitor's model numbers (`DeviceModel`).
inline constexpr int kModelK880 = 1;
inline constexpr int kModelK770 = 2;
inline constexpr int kModelEngine = 3;

struct UsbModel {
  std::string_view name;  // as `mfp device plug --model` names it
  std::uint16_t vendorId;
  std::uint16_t productId;
  int ioMode;       // the command processor's direct I/O mode for copy jobs
  int deviceModel;  // kModelK880, kModelK770 or kModelEngine
};

inline constexpr UsbModel kUsbModels[] = {
    {"K770", kUsbVendorId, 0x0770, 16, kModelK770},
    {"K880", kUsbVendorId, 0x0880, 8, kModelK880},
    {"ENGINE", kEngineUsbVendorId, 0x0E70, 16, kModelEngine},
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

// The models' names as a user reads them: "K770, K880 or ENGINE".
inline std::string UsbModelNames() {
  std::string names;
  constexpr std::size_t n = sizeof kUsbModels / sizeof kUsbModels[0];
  for (std::size_t i = 0; i < n; ++i) {
    names += (i == 0 ? "" : i + 1 == n ? " or " : ", ");
    names += kUsbModels[i].name;
  }
  return names;
}

}  // namespace mfp::device
