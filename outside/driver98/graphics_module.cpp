// Ridur.drv: the Windows 98 printer driver as GDI loads it for a printer DC.
// Its backend prints each DC document through Vemo32a.dll, which the driver
// loads from the system folder when the DC is made.
#include "outside/driver98/printer_dc.h"

namespace mfp::outside::driver98 {
namespace {

class Backend98 final : public DocumentBackend {
 public:
  Backend98(const DriverSettings& settings, std::unique_ptr<LoadedJournal> journal)
      : DocumentBackend(settings), journal_(std::move(journal)) {}

 private:
  bool Print(const page::Document& document) override {
    PrintReport report;
    return Driver98(*journal_, settings()).Print(document, &report);
  }

  std::unique_ptr<LoadedJournal> journal_;
};

std::unique_ptr<platform::PrinterDcBackend> MakeBackend(const platform::PrinterDcRequest& request,
                                                        std::string* error) {
  auto journal = LoadedJournal::Load(error);
  if (!journal) return nullptr;
  return std::make_unique<Backend98>(SettingsFor(request), std::move(journal));
}

// Every printer of the machine is this driver's.
const bool registered = (platform::RegisterPrinterDcBackend("*", MakeBackend), true);

}  // namespace
}  // namespace mfp::outside::driver98

// The driver's document properties, which DocumentProperties asks.
MFP_EXPORT LONG WINAPI DrvDocumentProperties(HWND, HANDLE, LPWSTR device, DEVMODEW* out, DEVMODEW* in, DWORD mode) {
  return mfp::outside::driver98::DocumentProperties(device, out, in, mode);
}
