// The printer drivers' side of printer DCs (platform/gdi/printdc.h): the
// pages a program draws on a DC of the driver's queue become a document of
// the page description, which the driver prints when the document ends.
// Both driver stand-ins use it; each supplies the printing.
#pragma once

#include <string>
#include <string_view>

#include "journal/spooler2k/sindraum.h"
#include "outside/driver98/driver98.h"
#include "outside/page/page.h"
#include "platform/gdi/printdc.h"

namespace mfp::outside::driver98 {

// The driver's device mode: the public part (the paper's sides in dots) and
// the driver's part, laid out as JobSettings with the margins in
// millimetres as the page sees them. Both driver stand-ins use it: the
// Windows 2000 one starts its documents with it, and the document
// properties of either hand it out.
inline constexpr WORD kDriverVersion = 0x0100;
// The widest margin the driver's dialog offers.
inline constexpr std::uint16_t kMaxMarginMm = 100;
journal::DriverDevMode DevModeOf(const DriverSettings& settings);

// `base` with what a device mode in the wide form (the public part, then
// the driver's part) says: the fields it flags, and the driver's part when
// it is this driver's (its version and size), taking only values the
// driver's dialog offers. Bytes beyond `wideMode` are never read.
DriverSettings SettingsOf(std::string_view wideMode, DriverSettings base);

// The driver's document properties (winspool.h, DocumentPropertiesW):
// mode 0 gives the size of DevModeOf; DM_OUT_BUFFER writes the defaults,
// merged with `in` under DM_IN_BUFFER; IDOK. The driver has no dialog.
LONG DocumentProperties(LPCWSTR device, DEVMODEW* out, const DEVMODEW* in, DWORD mode);

// The driver's settings for a DC of the queue: its whole device mode when
// the DC has one (SettingsOf), else the caller's paper (one of Papers(),
// else the default), orientation, copies and 300 or 600 dpi.
DriverSettings SettingsFor(const platform::PrinterDcRequest& request);

// The DC's capabilities on pages of `settings`: the printable area (the
// DC's page) at the margins' offset on the sheet, the sheet, the resolution.
platform::PrinterDcCaps CapsOf(const DriverSettings& settings);

// The DC's images placed on the driver's page (DC coordinates count from
// the printable area's corner): 1-bit sources as ink images, the others as
// 24-bit images, each scaled into its box.
void AddImages(platform::PrinterDcPage dcPage, const DriverSettings& settings, page::Page* out);

class DocumentBackend : public platform::PrinterDcBackend {
 public:
  explicit DocumentBackend(const DriverSettings& settings) : settings_(settings) {}

  platform::PrinterDcCaps Caps() const override { return CapsOf(settings_); }
  bool StartDoc(const std::string& name) override;
  bool Page(platform::PrinterDcPage page) override;
  bool EndDoc() override;
  void Abort() override { document_ = {}; }

 protected:
  // Prints the finished document; false when the driver failed it.
  virtual bool Print(const page::Document& document) = 0;
  const DriverSettings& settings() const { return settings_; }

 private:
  DriverSettings settings_;
  page::Document document_;
};

}  // namespace mfp::outside::driver98
