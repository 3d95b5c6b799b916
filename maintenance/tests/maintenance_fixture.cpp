/*
 * Sets up a simulated machine for each test and offers helpers that plug in a printer, resolve
 * exports and script the dialogs. SetUp itself plugs in no printer, so a test that needs one calls
 * Plug. Library handles are kept from first use until TearDown. Dialog steps have to be queued
 * before the export that consumes them runs; the transcript is read afterwards.
 */
#include "maintenance/tests/maintenance_fixture.h"

#include "tools/datagen/datagen.h"

namespace mfp::maintenance::testing {

namespace {
constexpr char kModelFolder[] = "C:\\WINNT\\system32\\K770\\";

// A name missing from the table yields the default model, not an error.
const device::UsbModel& ModelNamed(std::string_view name) {
  for (const auto& m : device::kUsbModels)
    if (m.name == name) return m;
  return device::kDefaultUsbModel;
}

// Works per UTF-16 unit: anything from 0x80 up becomes one '?', so expected texts in tests must be
// written that way too.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}
}  // namespace

void MaintenanceFixture::SetUp() {
  OspryTest::SetUp();
  const auto bin = mfp::testing::BinDir();
  machine_.Install(bin / "vantil.dll", std::string(kSystem) + "vantil.dll");
  machine_.WriteFile(std::string(kSystem) + "khmbllcu.ifl", "");
  machine_.Install(bin / "Pravik.dll", std::string(kModelFolder) + "Pravik.dll");
  machine_.Install(bin / "Vemomona.dll", std::string(kSystem) + "Vemomona.dll");
  machine_.Install(bin / "HulmADV32.dll", std::string(kSystem) + "HulmADV32.dll");
  // Only the .out files are copied. Ridur.ini is skipped here, so a test that wants one writes it
  // before the first Export call.
  for (const auto& file : datagen::DefaultDataFiles())
    if (file.name.ends_with(".out"))
      machine_.WriteFile(std::string(kModelFolder) + file.name, std::string(file.bytes.begin(), file.bytes.end()));
  ASSERT_TRUE(platform::AddPrinterQueue("MFP K770", "USB001", "Ridur"));
  ASSERT_TRUE(platform::AddPrinterQueue("MFP K880", "USB001", "Ridur"));
  // Entries made during setup must not appear in the lists that tests compare as a whole.
  platform::ClearTranscript();
}

void MaintenanceFixture::TearDown() {
  // Both libraries are released while the base fixture is still set up, the monitor first.
  if (monitor_) FreeLibrary(monitor_);
  if (library_) FreeLibrary(library_);
  OspryTest::TearDown();
}

void MaintenanceFixture::Plug() {
  device::PrinterModel::Options options;
  // K880() also picks the queue in Printer(), so device and queue belong to the same model.
  options.model = &ModelNamed(K880() ? "K880" : "K770");
  model_ = std::make_shared<device::PrinterModel>(options);
  face_ = device::PrinterModel::MakeFace(model_);
  std::string error;
  mfp::wdm::PlugOptions plug;
  plug.driverPath = ospry::testing::kDriverPath;
  id_ = host_->Plug(face_, plug, &error);
  ASSERT_GT(id_, 0) << error;
  face_->SetPort(host_->Port(id_));
}

MaintenanceExport MaintenanceFixture::Export(const char* name) {
  if (!library_) library_ = LoadLibraryA((std::string(kSystem) + "HulmADV32.dll").c_str());
  EXPECT_TRUE(library_);
  auto f = reinterpret_cast<MaintenanceExport>(GetProcAddress(library_, name));
  EXPECT_NE(f, nullptr) << name;
  return f;
}

std::vector<BYTE> MaintenanceFixture::StoredAlignment() {
  // The 0xEE filling lets a byte the monitor left unwritten be told from a stored zero.
  std::vector<BYTE> values(5, 0xEE);
  Monitor<DWORD(LPCWSTR, LPCWSTR, BYTE*)>("MonQueryAlignment")(Printer(), kPort, values.data());
  return values;
}

void MaintenanceFixture::StoreAlignment(std::vector<BYTE> values) {
  EXPECT_EQ(Monitor<DWORD(LPCWSTR, LPCWSTR, const BYTE*)>("MonSetAlignment")(Printer(), kPort, values.data()), 1u);
}

// Looking up the module handle does not load the library, so the check cannot change its own
// answer.
bool MaintenanceFixture::MonitorLoaded() const { return GetModuleHandleA("Vemomona.dll") != HMODULE{}; }

void MaintenanceFixture::Do(const char16_t* caption, platform::DialogAction::Verb verb, int control,
                            std::u16string text, int number) {
  platform::DialogAction a;
  a.caption = caption;
  a.verb = verb;
  a.control = control;
  a.text = std::move(text);
  a.number = number;
  platform::QueueDialogAction(a);
}

namespace {
std::vector<std::string> OfKind(platform::TranscriptKind kind) {
  std::vector<std::string> out;
  for (const auto& b : platform::Transcript())
    if (b.kind == kind) out.push_back(Narrow(b.caption) + ": " + Narrow(b.text));
  return out;
}
}  // namespace

std::vector<std::string> MaintenanceFixture::Boxes() { return OfKind(platform::TranscriptKind::Box); }
std::vector<std::string> MaintenanceFixture::Dialogs() { return OfKind(platform::TranscriptKind::Dialog); }
std::vector<std::string> MaintenanceFixture::Notes() { return OfKind(platform::TranscriptKind::Note); }

}  // namespace mfp::maintenance::testing
