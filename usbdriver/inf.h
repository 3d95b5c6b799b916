// The INF that binds the driver to the device by hardware id. The kernel
// host's plug-and-play manager reads it from <Windows>\Inf: [Manufacturer]
// names the models section, whose lines map a hardware id to an install
// section; its ".Services" section's AddService names the service section
// whose ServiceBinary is the driver file (%12% = <Windows>\system32\drivers).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ospry {

struct InfNames {
  std::string inf;     // "k7702k.inf" or "k77098.inf"
  std::string driver;  // "2kscan.sy_" or "98scan.sy_"
};
InfNames InfNamesFor(bool windows98);

struct HardwareId {
  unsigned vendorId;
  unsigned productId;
};

// The INF text (CRLF lines) for the driver file and the devices' ids. A
// command given is left under RunOnce by the installation's AddReg, so that
// it runs once the device's first installation is done.
std::string GenerateInf(const InfNames& names, std::span<const HardwareId> ids, std::string_view runOnce = {});

// The add step the distribution's INFs run when the device is first plugged.
inline constexpr std::string_view kAddPrinterCommand = "rundll32.exe Ruddle.dll,MFPAddUsbPrinter";

}  // namespace ospry
