// The Windows 2000 printing road as far as the spooler, for mfp print: a
// document of the page description printed by the stand-in kernel-mode
// driver through the spooler into SindraUm.dll, whose band spool job is
// read back from the queue.
#include <set>

#include "journal/spooler2k/sindraum.h"
#include "outside/driver2k/driver2k.h"
#include "platform/machine/control.h"
#include "platform/spooler/winspool.h"
#include "tools/mfp/print98.h"

namespace mfp::cli {
namespace {

constexpr const char* kDriver = "MFP 770";

}  // namespace

bool DriverQueue2000(const std::string& printer, std::string* error) {
  if (!HasQueue(printer) && (!platform::RegisterPrinterDriver(kDriver, journal::kSindraUmFile, error) ||
                             !platform::AddPrinterQueue(printer, "USB001", kDriver, error))) {
    *error = "cannot add the printer " + printer + ": " + *error;
    return false;
  }
  return true;
}

std::optional<Spooled2000> PrintThroughDriver2000(const outside::page::Document& document,
                                                  const outside::driver2k::DriverSettings& settings,
                                                  const std::filesystem::path& copy, std::string* error) {
  if (platform::CurrentSettings().flavour != platform::Flavour::Windows2000) {
    *error = "the machine at " + platform::MachineRoot().string() + " is not a Windows 2000 machine (mfp setup)";
    return std::nullopt;
  }
  if (settings.pagesPerSheet != 1 || settings.posterTiles != 1) {
    *error = "pages per sheet and posters are the Windows 98 driver's";
    return std::nullopt;
  }
  if (!DriverQueue2000(settings.printer, error)) return std::nullopt;
  Spooled2000 out;
  outside::driver2k::PrinterPort port(settings.printer);
  if (!outside::driver2k::Driver2k(port, settings).Print(document, &out.report)) {
    *error = out.report.error;
    // The spooler names a driver it cannot load as unknown.
    if (port.refusal() == ERROR_UNKNOWN_PRINTER_DRIVER) *error += " (is SindraUm.dll installed? mfp setup)";
    return std::nullopt;
  }
  if (!ReadSpooledJob(out.report.jobId, "the driver", copy, &out.job, error)) return std::nullopt;
  return out;
}

}  // namespace mfp::cli
