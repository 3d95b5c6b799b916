// RidurKm.dll: the Windows 2000 printer driver's graphics half as GDI loads
// it for a printer DC. Its backend writes each DC document's graphics
// journal into the spooler, on the DC's queue, where the spooler hooks of
// the queue's driver take it.
#include "outside/driver2k/driver2k.h"
#include "outside/driver98/printer_dc.h"

namespace mfp::outside::driver2k {
namespace {

class Backend2k final : public driver98::DocumentBackend {
 public:
  using DocumentBackend::DocumentBackend;

 private:
  bool Print(const page::Document& document) override {
    PrinterPort port(settings().printer);
    PrintReport report;
    return Driver2k(port, settings()).Print(document, &report);
  }
};

std::unique_ptr<platform::PrinterDcBackend> MakeBackend(const platform::PrinterDcRequest& request, std::string*) {
  DriverSettings settings = driver98::SettingsFor(request);
  settings.journal = DriverSettings::Journal::k2000;
  return std::make_unique<Backend2k>(settings);
}

const bool registered = (platform::RegisterPrinterDcBackend("*", MakeBackend), true);

}  // namespace
}  // namespace mfp::outside::driver2k

// The driver's document properties, which DocumentProperties asks.
MFP_EXPORT LONG WINAPI DrvDocumentProperties(HWND, HANDLE, LPWSTR device, DEVMODEW* out, DEVMODEW* in, DWORD mode) {
  return mfp::outside::driver98::DocumentProperties(device, out, in, mode);
}
