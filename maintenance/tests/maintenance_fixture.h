// A machine with the print monitor and the maintenance library in the
// system folder, the printer queues of both models and the simulated
// printer on the USB bus; the library is loaded as the driver's interface
// loads it, and the scripted user answers its dialogs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/printer_model.h"
#include "maintenance/records.h"
#include "platform/machine/control.h"
#include "platform/spooler/winspool.h"
#include "usbdriver/tests/ospry_fixture.h"

namespace mfp::maintenance::testing {

inline constexpr char kSystem[] = "C:\\WINNT\\system32\\";
inline constexpr char16_t kPort[] = u"USB001";

class MaintenanceFixture : public ospry::testing::OspryTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  virtual bool K880() const = 0;
  const char16_t* Printer() const { return K880() ? u"MFP K880" : u"MFP K770"; }
  void Plug();
  // The library, loaded on first use (its start reads Ridur.ini).
  MaintenanceExport Export(const char* name);
  std::intptr_t Call(const char* name, const void* a2, std::uintptr_t a3 = 0) {
    return Export(name)(reinterpret_cast<std::uintptr_t>(Printer()), reinterpret_cast<std::uintptr_t>(kPort),
                        reinterpret_cast<std::uintptr_t>(a2), a3, 0, 0, 0, 0, 0, 0);
  }

  // The monitor's functions, for what the test asks the device itself.
  template <class F>
  F* Monitor(const char* name) {
    if (!monitor_) monitor_ = LoadLibraryA((std::string(kSystem) + "Vemomona.dll").c_str());
    return reinterpret_cast<F*>(GetProcAddress(monitor_, name));
  }
  std::vector<BYTE> StoredAlignment();
  void StoreAlignment(std::vector<BYTE> values);
  bool MonitorLoaded() const;

  // The scripted user's next step in a dialog of that caption.
  static void Do(const char16_t* caption, platform::DialogAction::Verb verb, int control, std::u16string text = u"",
                 int number = -1);
  static void Press(const char16_t* caption, int control) { Do(caption, platform::DialogAction::Verb::Press, control); }
  static void Key(const char16_t* caption, int key) { Do(caption, platform::DialogAction::Verb::Key, 0, u"", key); }
  static void Type(const char16_t* caption, int control, const char16_t* text) {
    Do(caption, platform::DialogAction::Verb::Type, control, text);
  }
  static void Click(const char16_t* caption, int control) { Do(caption, platform::DialogAction::Verb::Click, control); }

  // The boxes' texts and the dialogs' texts of the transcript, in order.
  static std::vector<std::string> Boxes();
  static std::vector<std::string> Dialogs();
  static std::vector<std::string> Notes();

  std::shared_ptr<device::PrinterModel> model_;
  HMODULE library_{};
  HMODULE monitor_{};
};

}  // namespace mfp::maintenance::testing
