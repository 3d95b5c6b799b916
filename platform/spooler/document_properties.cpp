// DocumentProperties: a printer's device mode as its driver makes it. The
// driver is asked through the document-properties entry of its graphics
// module, in the wide form; an 8-bit caller's modes change form on the way.
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/gdi/printer_dc.h"
#include "platform/kernel/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/spooler/spooler_internal.h"
#include "platform/spooler/winspool.h"
#include "platform/user/user.h"

namespace mfp::platform {
namespace {

constexpr LONG kFailed = -1;

PFN_DrvDocumentProperties DriverEntry() {
  HMODULE module = gdi::PrinterGraphicsModule();
  if (!module) return nullptr;
  return reinterpret_cast<PFN_DrvDocumentProperties>(GetProcAddress(module, "DrvDocumentProperties"));
}

// The driver's device mode in the wide form (its defaults merged with
// `given`), or nullopt with the error set.
std::optional<std::string> AskDriver(HWND window, HANDLE printer, const std::optional<std::string>& given, DWORD mode) {
  auto name = spooler::PrinterNameOf(printer);
  if (!name) return std::nullopt;
  PFN_DrvDocumentProperties entry = DriverEntry();
  if (!entry) return Fail(ERROR_UNKNOWN_PRINTER_DRIVER, std::nullopt);
  const LONG size = entry(window, printer, name->data(), nullptr, nullptr, 0);
  if (size < static_cast<LONG>(sizeof(DEVMODEW))) return Fail(ERROR_UNKNOWN_PRINTER_DRIVER, std::nullopt);
  std::string made(static_cast<std::size_t>(size), '\0');
  // The driver reads the caller's mode from a copy of its own.
  std::string in = given.value_or(std::string());
  const DWORD asked = DM_OUT_BUFFER | (given ? DM_IN_BUFFER : 0u) | (mode & DM_IN_PROMPT);
  if (entry(window, printer, name->data(), reinterpret_cast<DEVMODEW*>(made.data()),
            given ? reinterpret_cast<DEVMODEW*>(in.data()) : nullptr, asked) != IDOK) {
    return Fail(ERROR_UNKNOWN_PRINTER_DRIVER, std::nullopt);
  }
  // What the driver wrote is taken within the size it announced.
  DEVMODEW head;
  std::memcpy(&head, made.data(), sizeof head);
  if (std::size_t{head.dmSize} + head.dmDriverExtra > made.size())
    return Fail(ERROR_UNKNOWN_PRINTER_DRIVER, std::nullopt);
  auto kept = spooler::WideDevMode(reinterpret_cast<const DEVMODEW*>(made.data()));
  if (!kept) return Fail(ERROR_UNKNOWN_PRINTER_DRIVER, std::nullopt);
  return kept;
}

template <class Mode>
LONG Properties(HWND window, HANDLE printer, Mode* out, const Mode* in, DWORD mode) {
  std::optional<std::string> given;
  if ((mode & DM_IN_BUFFER) && in) {
    given = spooler::WideDevMode(in);
    if (!given) return Fail(ERROR_INVALID_PARAMETER, kFailed);
  }
  auto made = AskDriver(window, printer, given, mode);
  if (!made) return kFailed;
  std::string inForm;
  if constexpr (std::is_same_v<Mode, DEVMODEA>) {
    inForm = spooler::NarrowDevMode(*made);
  } else {
    inForm = std::move(*made);
  }
  if (mode == 0) return static_cast<LONG>(inForm.size());
  if ((mode & DM_OUT_BUFFER) && out) std::memcpy(out, inForm.data(), inForm.size());
  return IDOK;
}

}  // namespace
}  // namespace mfp::platform

using namespace mfp::platform;

extern "C" {

LONG WINAPI DocumentPropertiesA(HWND window, HANDLE printer, LPSTR, DEVMODEA* out, DEVMODEA* in, DWORD mode) {
  return Properties(window, printer, out, in, mode);
}

LONG WINAPI DocumentPropertiesW(HWND window, HANDLE printer, LPWSTR, DEVMODEW* out, DEVMODEW* in, DWORD mode) {
  return Properties(window, printer, out, in, mode);
}

}  // extern "C"
