/*
 * Builds the text of a Windows setup information file in memory. InfNamesFor picks a pair of file
 * names for Windows 98 or for the other systems, and GenerateInf sets a driver name, one model
 * line per hardware id and an optional RunOnce command into fixed text. The driver name goes in
 * twice, in the copy list and as the service binary, so that the service starts the file that was
 * copied. Neither function keeps state or writes a file.
 */
#include "usbdriver/inf.h"

#include <cstdio>

namespace ospry {

InfNames InfNamesFor(bool windows98) {
  return windows98 ? InfNames{"k77098.inf", "98scan.sy_"} : InfNames{"k7702k.inf", "2kscan.sy_"};
}

std::string GenerateInf(const InfNames& names, std::span<const HardwareId> ids, std::string_view runOnce) {
  std::string models;
  for (const HardwareId& id : ids) {
    // The ids are padded to four upper-case hex digits, so 0x12 becomes 0012; even two eight-digit
    // values fit in the 96 bytes.
    char line[96];
    std::snprintf(line, sizeof line, "%%DeviceDesc%%=Ospry_Install,USB\\VID_%04X&PID_%04X\r\n", id.vendorId,
                  id.productId);
    models += line;
  }
  return "; Binds the multifunction device's first USB interface to its transport driver.\r\n"
         "[Version]\r\n"
         "Signature=\"$Windows NT$\"\r\n"
         "Class=USB\r\n"
         "ClassGuid={36FC9E60-C465-11CF-8056-444553540000}\r\n"
         "Provider=%Maker%\r\n"
         "DriverVer=12/01/2000,1.03\r\n"
         "\r\n"
         "[Manufacturer]\r\n"
         "%Maker%=Models\r\n"
         "\r\n"
         "[Models]\r\n" +
         models +
         "\r\n"
         "[Ospry_Install]\r\n"
         "CopyFiles=Ospry_Files\r\n" +
         (runOnce.empty() ? std::string()
                          : "AddReg=Ospry_AddReg\r\n"
                            "\r\n"
                            "[Ospry_AddReg]\r\n"
                            "HKLM,\"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce\",\"MFPAddUsbPrinter\",,\"" +
                                std::string(runOnce) + "\"\r\n") +
         "\r\n"
         "[Ospry_Files]\r\n" +
         names.driver +
         "\r\n"
         "\r\n"
         "[Ospry_Install.Services]\r\n"
         "AddService=Ospry,0x00000002,Ospry_Service\r\n"
         "\r\n"
         "[Ospry_Service]\r\n"
         "DisplayName=%DeviceDesc%\r\n"
         "ServiceType=1\r\n"
         "StartType=3\r\n"
         "ErrorControl=1\r\n"
         "ServiceBinary=%12%\\" +
         names.driver +
         "\r\n"
         "\r\n"
         "[Strings]\r\n"
         "Maker=\"Kestrom\"\r\n"
         "DeviceDesc=\"MFP K770 USB transport\"\r\n";
}

}  // namespace ospry
