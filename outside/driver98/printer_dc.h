// The printer drivers' side of printer DCs (platform/printdc.h): the
// pages a program draws on a DC of the driver's queue become a document of
// the page description, which the driver prints when the document ends.
// Both driver stand-ins use it; each supplies the printing.
#pragma once

#include <string>

#include "outside/driver98/driver98.h"
#include "outside/page/page.h"
#include "platform/printdc.h"

namespace mfp::outside::driver98 {

// The driver's settings for a DC of the queue: the caller's paper (one of
// Papers(), else the default), orientation, copies and 300 or 600 dpi.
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
