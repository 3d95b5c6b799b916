// The kernel host: plug-and-play and power managers, driver loading and
// binding by INF, device interfaces with their registry keys, and the link
// table that CreateFile resolves.
#include "platform/wdm/host_impl.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/kernel/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/machine/control.h"
#include "platform/machine/registry.h"

namespace mfp::wdm {
namespace {

using platform::FoldCase;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// Guards only the g_host pointer, not the host behind it. It is not recursive, so code that holds
// it must not reach InProcessHost, StartInProcess or Current on the same thread.
std::mutex g_hostLock;
HostImpl* g_host = nullptr;

constexpr const char16_t* kClassesKey = u"System\\CurrentControlSet\\Control\\DeviceClasses\\";

std::u16string HostU16(std::string_view s) { return Utf8ToUtf16(s); }

// A key that cannot be created is passed over without a report, so callers must not count on the
// value being there afterwards. RegCreateKeyExW also makes the missing parent keys, which lets
// callers name a deep path at once.
void SetValue(const std::u16string& key, const char16_t* name, DWORD type, const void* data, DWORD size) {
  HKEY k;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(k);
}

void SetString(const std::u16string& key, const char16_t* name, const std::u16string& value) {
  // REG_SZ data is sized in bytes with its terminator included: a two-character value is stored as
  // (2 + 1) * 2 = 6 bytes.
  SetValue(key, name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

void SetDword(const std::u16string& key, const char16_t* name, DWORD value) {
  SetValue(key, name, REG_DWORD, &value, sizeof value);
}

std::string HostTrim(std::string s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  // Quotes come off after the trimming, and only one pair of them, so blanks inside the quotes
  // survive: the text " a b " within quotes keeps its outer spaces.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// Cuts at each separator without regard to quotes and trims the parts. Empty parts are kept, so
// "a,,b" gives three, and an empty string gives one empty part; callers may therefore read element
// 0 without a check.
std::vector<std::string> Split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    std::size_t next = s.find(separator, at);
    parts.push_back(HostTrim(s.substr(at, next == std::string::npos ? std::string::npos : next - at)));
    if (next == std::string::npos) return parts;
    at = next + 1;
  }
}

// The lines of an INF section as key/value pairs (a line without '=' has
// an empty key); comments dropped.
std::vector<std::pair<std::string, std::string>> Section(const std::string& file, const std::string& name) {
  std::vector<char> buffer(32768);
  // The call fills the buffer with lines that each end in a NUL, followed by one more NUL, and
  // returns the length without that last one. A section that does not fit in the 32768 bytes is
  // cut short.
  DWORD n = GetPrivateProfileSectionA(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()), file.c_str());
  std::vector<std::pair<std::string, std::string>> lines;
  for (DWORD at = 0; at < n;) {
    std::string line(buffer.data() + at);
    // Steps over the line and its NUL: a line of 5 characters at offset 0 puts the next one at
    // offset 6.
    at += static_cast<DWORD>(line.size()) + 1;
    if (line.empty() || line[0] == ';') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      lines.emplace_back("", HostTrim(line));
    } else {
      lines.emplace_back(HostTrim(line.substr(0, eq)), HostTrim(line.substr(eq + 1)));
    }
  }
  return lines;
}

// The comma-separated fields of an INF line; a field in double quotes may
// hold commas, and its quotes are dropped.
std::vector<std::string> InfFields(const std::string& line) {
  // Starts with one empty field, so back() is valid from the first character on and an empty line
  // still yields a field.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  for (auto& f : fields) f = HostTrim(f);
  return fields;
}

// One line of an AddReg section: root, subkey, value name, flags, value.
// Text values (flags 0) and double words (0x10001) are written; a line of
// any other form is left out.
void AddRegLine(const std::string& line) {
  auto f = InfFields(line);
  if (f.size() < 3) return;
  HKEY root = platform::EqualsNoCaseUtf8(f[0], "HKLM")   ? HKEY_LOCAL_MACHINE
              : platform::EqualsNoCaseUtf8(f[0], "HKCU") ? HKEY_CURRENT_USER
              : platform::EqualsNoCaseUtf8(f[0], "HKCR") ? HKEY_CLASSES_ROOT
                                                          : nullptr;
  if (!root) return;
  // Missing or empty flags count as 0, which means text. Base 0 lets strtoul read both decimal and
  // 0x forms, so HKLM,Software\X,Count,0x10001,5 stores the double word 5.
  const unsigned long flags = f.size() > 3 && !f[3].empty() ? std::strtoul(f[3].c_str(), nullptr, 0) : 0;
  const std::string value = f.size() > 4 ? f[4] : std::string();
  std::u16string subkey = HostU16(f[1]), name = HostU16(f[2]);
  HKEY k{};
  // The key is created before the flags are looked at, so a line whose flags are neither 0 nor
  // 0x10001 writes no value but still leaves its subkey behind.
  if (RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS) {
    return;
  }
  if (flags == 0) {
    std::u16string text = HostU16(value);
    RegSetValueExW(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  } else if (flags == 0x10001) {
    DWORD number = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0));
    RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  }
  RegCloseKey(k);
}

// Runs and removes the commands waiting under RunOnce; each is started and
// not waited for.
void RunOnceCommands() {
  HKEY k{};
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0, KEY_ALL_ACCESS,
                    &k) != ERROR_SUCCESS) {
    return;
  }
  // The commands are gathered first and deleted afterwards, because deleting a value during the
  // enumeration would shift the indexes and make RegEnumValueA skip entries.
  std::vector<std::pair<std::string, std::string>> commands;
  for (DWORD i = 0;; ++i) {
    char name[256] = {};
    char data[1024] = {};
    // One byte of data is held back from the call, so the text stays terminated even when the
    // stored value has no NUL of its own.
    DWORD nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
    LONG r = RegEnumValueA(k, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r == ERROR_SUCCESS && type == REG_SZ) commands.emplace_back(name, data);
  }
  for (auto& [name, command] : commands) {
    // The value goes before the command is started, so a command that fails to start is not tried
    // again the next time.
    RegDeleteValueA(k, name.c_str());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
      // Closing the handles only gives up this process's references; the started command keeps
      // running.
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    } else {
      platform::NoteInTranscript(u"Plug and Play", u"cannot run " + HostU16(command));
    }
  }
  RegCloseKey(k);
}

// A plug-and-play or power request of the system to the top of a stack.
PIRP SystemRequest(PDEVICE_OBJECT top, UCHAR major, UCHAR minor) {
  PIRP irp = AllocateHostIrp(top->StackSize);
  if (!irp) return nullptr;
  // Plug-and-play and power requests start out as not supported, by WDM convention. A driver that
  // does not know the minor function passes the request on with the status untouched, and the
  // sender then sees that nobody handled it.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->MinorFunction = minor;
  return irp;
}

// What a driver's unset major functions do.
NTSTATUS InvalidRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  // The status is returned as a constant, not read back from the request, because the request may
  // already be freed once IoCompleteRequest has returned.
  return STATUS_INVALID_DEVICE_REQUEST;
}

std::string HostWindowsFolder() {
  char buffer[MAX_PATH];
  UINT n = GetWindowsDirectoryA(buffer, MAX_PATH);
  return std::string(buffer, n);
}

}  // namespace

HostImpl* InProcessHost() {
  std::lock_guard lock(g_hostLock);
  return g_host;
}

// Creates the host on the first call and returns the same one afterwards. Starts are not counted:
// a single StopInProcess ends the host however often it was started, and the reference is dead
// from then on.
KernelHost& KernelHost::StartInProcess() {
  std::lock_guard lock(g_hostLock);
  if (!g_host) g_host = new HostImpl;
  return *g_host;
}

KernelHost* KernelHost::Current() {
  std::lock_guard lock(g_hostLock);
  return g_host;
}

// Takes the host down in a fixed order: devices are removed while their drivers are still loaded,
// then queued DPCs and work items run out, and only then does the destructor unload the driver
// modules that code belongs to.
void KernelHost::StopInProcess() {
  HostImpl* host;
  {
    std::lock_guard lock(g_hostLock);
    host = g_host;
  }
  if (!host) return;
  // Runs without g_hostLock, because a driver being removed may call IoSetDeviceInterfaceState,
  // which takes that lock through InProcessHost and would deadlock.
  host->UnplugAll();
  host->Drain();
  std::lock_guard lock(g_hostLock);
  g_host = nullptr;
  delete host;
}

HostImpl::HostImpl() = default;

HostImpl::~HostImpl() {
  for (auto& d : drivers_) {
    // The unload routine lives in the module, so it has to run before FreeLibrary.
    if (d->object.DriverUnload) d->object.DriverUnload(&d->object);
    FreeLibrary(d->module);
  }
}

// The pointer is used after lock_ is released. That holds because the callers own pnp_, which
// Unplug also owns when it erases an entry; a new caller must take pnp_ too, or use BusOf.
HostImpl::Device* HostImpl::Find(int id) {
  std::lock_guard lock(lock_);
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : &it->second;
}

std::optional<HostImpl::InfBinding> HostImpl::BindByInf(const std::string& hardwareId) {
  std::string windows = HostWindowsFolder();
  auto folder = platform::HostPath(windows + "\\Inf");
  std::error_code ec;
  if (!folder || !std::filesystem::is_directory(*folder, ec)) return std::nullopt;
  std::vector<std::string> infs;
  for (auto& entry : std::filesystem::directory_iterator(*folder, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 4 && platform::EqualsNoCaseUtf8(name.substr(name.size() - 4), ".inf")) infs.push_back(name);
  }
  // Directory order is unspecified, so the names are sorted to make the choice repeatable when
  // several INFs bind the same id.
  std::sort(infs.begin(), infs.end());
  for (const std::string& name : infs) {
    std::string file = windows + "\\Inf\\" + name;
    for (auto& [maker, modelsValue] : Section(file, "Manufacturer")) {
      // Only the first field is the models section name; the fields after it are target system
      // decorations and play no part here.
      std::string models = Split(modelsValue, ',')[0];
      for (auto& [description, value] : Section(file, models)) {
        auto parts = Split(value, ',');
        if (parts.size() < 2 || !platform::EqualsNoCaseUtf8(parts[1], hardwareId)) continue;
        for (auto& [key, service] : Section(file, parts[0] + ".Services")) {
          if (!platform::EqualsNoCaseUtf8(key, "AddService")) continue;
          auto fields = Split(service, ',');
          if (fields.size() < 3) continue;
          for (auto& [k, binary] : Section(file, fields[2])) {
            if (!platform::EqualsNoCaseUtf8(k, "ServiceBinary")) continue;
            std::string path = binary;
            // %12% is the INF number for the drivers folder. With Windows in C:\Windows,
            // %12%\foo.sys becomes C:\Windows\system32\drivers\foo.sys; a path without that prefix
            // is taken as it stands.
            if (path.rfind("%12%", 0) == 0) path = windows + "\\system32\\drivers" + path.substr(4);
            return InfBinding{file, parts[0], path};
          }
        }
      }
    }
  }
  return std::nullopt;
}

// A device's installation, the first time its hardware id is bound: the
// install section's AddReg lines are written and the commands they left
// under RunOnce are run (and removed), as the device installer does when
// it finishes. A device that was installed before is only started.
void HostImpl::InstallOnce(const InfBinding& binding, const std::string& hardwareId) {
  std::u16string enumKey = u"System\\CurrentControlSet\\Enum\\" + HostU16(hardwareId);
  HKEY k{};
  // The Enum key itself is the mark of an earlier installation. It is first created by the
  // SetString calls below, after the AddReg lines, so an installation cut off before that point is
  // repeated at the next plug.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, enumKey.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
    RegCloseKey(k);
    return;
  }
  for (auto& [key, sections] : Section(binding.file, binding.section)) {
    if (!platform::EqualsNoCaseUtf8(key, "AddReg")) continue;
    for (const std::string& name : Split(sections, ',')) {
      for (auto& [ignored, line] : Section(binding.file, name)) AddRegLine(line);
    }
  }
  SetString(enumKey, u"Service", HostU16(std::filesystem::path(binding.driverPath).stem().string()));
  SetString(enumKey, u"Inf", HostU16(binding.file));
  RunOnceCommands();
}

void HostImpl::SetState(int id, std::string state) {
  std::lock_guard lock(lock_);
  auto it = devices_.find(id);
  if (it != devices_.end()) it->second.state = std::move(state);
}

// Hands out a shared reference, so the caller can use the bus device without holding lock_ even if
// the device is unplugged meanwhile. An unknown id gives null.
std::shared_ptr<BusDevice> HostImpl::BusOf(int id) {
  std::lock_guard lock(lock_);
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : it->second.bus;
}

// Loads a driver once per path, compared without case; further devices with that path share its
// driver object, and DriverEntry is not run again. On failure it fills error and returns null.
// Plug calls it with pnp_ held, which is what guards drivers_ here.
HostImpl::Driver* HostImpl::LoadDriver(const std::string& path, std::string* error) {
  for (auto& d : drivers_) {
    if (platform::EqualsNoCaseUtf8(d->path, path)) return d.get();
  }
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    *error = "cannot load the driver " + path + " (" + platform::DescribeError(GetLastError()) + ")";
    return nullptr;
  }
  using Entry = NTSTATUS (*)(PDRIVER_OBJECT, PUNICODE_STRING);
  auto entry = reinterpret_cast<Entry>(GetProcAddress(module, "DriverEntry"));
  if (!entry) {
    FreeLibrary(module);
    *error = path + " exports no DriverEntry";
    return nullptr;
  }
  auto d = std::make_unique<Driver>();
  // Filled in before DriverEntry runs, so the entries the driver does not set complete their
  // requests with an error instead of calling through a null pointer.
  for (auto& f : d->object.MajorFunction) f = InvalidRequest;
  d->path = path;
  d->module = module;
  d->extension.DriverObject = &d->object;
  d->object.DriverExtension = &d->extension;
  std::u16string name = HostU16(std::filesystem::path(path).stem().string());
  std::u16string service = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + name;
  UNICODE_STRING registryPath;
  // The UNICODE_STRING only points into service, which dies with this method; a driver that wants
  // the path later has to copy it within DriverEntry.
  RtlInitUnicodeString(&registryPath, service.c_str());
  NTSTATUS s = entry(&d->object, &registryPath);
  if (!NT_SUCCESS(s)) {
    FreeLibrary(module);
    *error = path + ": DriverEntry failed";
    return nullptr;
  }
  // Drivers are held by pointer, so the object and extension addresses that refer to each other
  // and that devices keep do not move when the vector grows.
  drivers_.push_back(std::move(d));
  return drivers_.back().get();
}

// Creates the bus device, binds a driver by the given path or else by INF, then adds and starts
// the device. It returns 0 only when the device object could not be made. In the other failures
// the device stays listed under its id with a state that tells how far it got, so a nonzero result
// does not mean that it runs.
int HostImpl::Plug(std::shared_ptr<UsbFunction> function, const PlugOptions& options, std::string* error) {
  std::lock_guard pnp(pnp_);
  std::string ignored;
  if (!error) error = &ignored;
  auto bus = std::make_shared<BusDevice>(std::move(function), options.capabilities);
  if (!NT_SUCCESS(bus->CreatePdo())) {
    *error = "no memory for the device object";
    return 0;
  }
  Device device;
  device.bus = std::move(bus);
  {
    std::lock_guard lock(lock_);
    device.id = nextId_++;
  }
  int id = device.id;
  BusDevice* b = device.bus.get();
  // Lets the bus device report its own disappearance, which is handled as a surprise removal. The
  // handler captures the id and not the entry, so a late call for an erased device ends in
  // STATUS_NO_SUCH_DEVICE.
  b->SetUnplugHandler([this, id] { Unplug(id, true); });
  std::optional<InfBinding> binding;
  if (options.driverPath.empty()) binding = BindByInf(b->HardwareId());
  std::optional<std::string> path = binding ? std::optional<std::string>(binding->driverPath)
                                    : options.driverPath.empty() ? std::nullopt
                                                                 : std::optional<std::string>(options.driverPath);
  if (!path) {
    device.state = "no driver";
    *error = "no INF in <Windows>\\Inf binds " + b->HardwareId();
  } else if (!(device.driver = LoadDriver(*path, error))) {
    device.state = "no driver";
  }
  Driver* driver = device.driver;
  {
    std::lock_guard lock(lock_);
    // The entry must be in the map before the driver is called, because SendPnp and SetState look
    // the device up by id. The pointer b stays good across the move, since the entry now owns the
    // bus device.
    devices_.emplace(id, std::move(device));
  }
  if (!driver) return id;
  NTSTATUS s = driver->extension.AddDevice ? driver->extension.AddDevice(&driver->object, b->pdo())
                                           : STATUS_NOT_SUPPORTED;
  if (!NT_SUCCESS(s)) {
    SetState(id, "add device failed");
    return id;
  }
  s = SendPnp(id, IRP_MN_START_DEVICE);
  if (!NT_SUCCESS(s)) {
    *error = "the driver did not start the device";
  } else if (binding) {
    // Installation happens only for a device bound by INF and only after a successful start; an
    // explicit driver path writes no Enum key.
    InstallOnce(*binding, b->HardwareId());
  }
  return id;
}

// Sends one plug-and-play request to the top of the stack, waits for it, and brings state and
// alias into line with the outcome. Plug and Unplug call it with pnp_ already held, so that mutex
// has to be recursive.
NTSTATUS HostImpl::SendPnp(int id, UCHAR minor) {
  std::lock_guard pnp(pnp_);
  Device* d = Find(id);
  if (!d || !d->driver) return STATUS_NO_SUCH_DEVICE;
  PDEVICE_OBJECT pdo = d->bus->pdo();
  PDEVICE_OBJECT top = IoGetAttachedDevice(pdo);
  if (top == pdo) return STATUS_NO_SUCH_DEVICE;  // the driver is gone already
  PIRP irp = SystemRequest(top, IRP_MJ_PNP, minor);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS s = SendAndWait(top, irp);
  switch (minor) {
    case IRP_MN_START_DEVICE:
      SetState(id, NT_SUCCESS(s) ? "started" : "start failed");
      // Done after the start request has finished, so an interface the driver enabled while
      // starting can be found as the alias's target.
      if (NT_SUCCESS(s)) PublishAlias(pdo, true);
      break;
    case IRP_MN_STOP_DEVICE:
      if (NT_SUCCESS(s)) {
        SetState(id, "stopped");
        PublishAlias(pdo, false);
      }
      break;
    // Both removal requests update the state whatever the driver answers, since neither can be
    // refused; start and stop look at the status.
    case IRP_MN_SURPRISE_REMOVAL:
      PublishAlias(pdo, false);
      SetState(id, "surprise removed");
      break;
    case IRP_MN_REMOVE_DEVICE:
      PublishAlias(pdo, false);
      SetState(id, "removed");
      break;
    default:
      break;
  }
  return s;
}

// Removes a device, either in order, where the driver may refuse, or by surprise, where it may
// not. A refused query is followed by a cancel, and the device stays as it was with the refusal
// returned. Otherwise the bus device is pulled before the remove request goes down.
NTSTATUS HostImpl::Unplug(int id, bool surprise) {
  std::lock_guard pnp(pnp_);
  Device* d = Find(id);
  if (!d) return STATUS_NO_SUCH_DEVICE;
  NTSTATUS s = STATUS_SUCCESS;
  // Something attached above the physical device object means that the driver's AddDevice has
  // built its stack; without that there is nobody to send removal requests to.
  bool started = d->driver && IoGetAttachedDevice(d->bus->pdo()) != d->bus->pdo();
  if (started && !surprise) {
    s = SendPnp(id, IRP_MN_QUERY_REMOVE_DEVICE);
    if (!NT_SUCCESS(s)) {
      SendPnp(id, IRP_MN_CANCEL_REMOVE_DEVICE);
      return s;
    }
  }
  d->bus->Pull();
  if (started) {
    if (surprise) SendPnp(id, IRP_MN_SURPRISE_REMOVAL);
    s = SendPnp(id, IRP_MN_REMOVE_DEVICE);
  }
  PDEVICE_OBJECT pdo = d->bus->pdo();
  {
    std::lock_guard lock(lock_);
    // Links are disabled but kept, so plugging in the same device again finds its name in
    // RegisterInterface. Clearing pdo before IoDeleteDevice keeps Resolve from handing out a
    // deleted object.
    for (Link& l : links_) {
      if (l.pdo == pdo) {
        l.enabled = false;
        l.pdo = nullptr;
      }
    }
  }
  IoDeleteDevice(pdo);
  {
    std::lock_guard lock(lock_);
    // Holds on to the bus device after its entry is gone: Port gives out plain pointers to it, and
    // this very call may have come from its unplug handler. After the erase, d must not be used.
    retired_.push_back(d->bus);
    devices_.erase(id);
  }
  return s;
}

void HostImpl::UnplugAll() {
  std::vector<int> ids;
  {
    std::lock_guard lock(lock_);
    // The ids are copied because Unplug takes lock_ itself and erases from the map being walked.
    for (auto& [id, d] : devices_) ids.push_back(id);
  }
  for (int id : ids) Unplug(id, true);
}

UsbPort* HostImpl::Port(int id) { return BusOf(id).get(); }

// Sends the power state to the devices one by one and waits for each. A failing device does not
// stop the round, and the last failure is returned; running out of memory for a request ends it at
// once.
NTSTATUS HostImpl::SetSystemPower(SYSTEM_POWER_STATE state) {
  std::lock_guard pnp(pnp_);
  std::vector<int> ids;
  {
    std::lock_guard lock(lock_);
    // A copy of the ids lets the requests go out without lock_, which a driver may need when it
    // calls back into the host.
    for (auto& [id, d] : devices_) ids.push_back(id);
  }
  NTSTATUS result = STATUS_SUCCESS;
  for (int id : ids) {
    Device* d = Find(id);
    if (!d || !d->driver) continue;
    PDEVICE_OBJECT top = IoGetAttachedDevice(d->bus->pdo());
    PIRP irp = SystemRequest(top, IRP_MJ_POWER, IRP_MN_SET_POWER);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->Parameters.Power.Type = SystemPowerState;
    next->Parameters.Power.State.SystemState = state;
    NTSTATUS s = SendAndWait(top, irp);
    if (!NT_SUCCESS(s)) result = s;
  }
  return result;
}

namespace {
void WaitWakeTop(PIRP irp, void*) { IoFreeIrp(irp); }
}  // namespace

// Leaves a wait-wake request pending in the stack and returns without waiting for it, with the
// status the stack gave. WaitWakeTop must be set before the call and frees the request at its end,
// so irp must not be touched after IoCallDriver.
NTSTATUS HostImpl::ArmWaitWake(int id) {
  std::lock_guard pnp(pnp_);
  Device* d = Find(id);
  if (!d || !d->driver) return STATUS_NO_SUCH_DEVICE;
  PDEVICE_OBJECT top = IoGetAttachedDevice(d->bus->pdo());
  PIRP irp = SystemRequest(top, IRP_MJ_POWER, IRP_MN_WAIT_WAKE);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  RecordOf(irp)->onTop = WaitWakeTop;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->Parameters.WaitWake.PowerState = PowerSystemSleeping3;
  return IoCallDriver(top, irp);
}

void HostImpl::SignalWake(int id) {
  if (auto bus = BusOf(id)) bus->SignalWake();
}

BusFaults HostImpl::Faults(int id) {
  auto bus = BusOf(id);
  return bus ? bus->Faults() : BusFaults{};
}

void HostImpl::SetFaults(int id, const BusFaults& faults) {
  if (auto bus = BusOf(id)) bus->SetFaults(faults);
}

void HostImpl::ReleaseHeld(int id) {
  if (auto bus = BusOf(id)) bus->ReleaseHeld();
}

std::vector<KernelHost::UrbRecord> HostImpl::UrbLog(int id) {
  auto bus = BusOf(id);
  return bus ? bus->UrbLog() : std::vector<UrbRecord>{};
}

std::vector<DeviceStatus> HostImpl::Status() {
  std::vector<DeviceStatus> out;
  std::lock_guard lock(lock_);
  for (auto& [id, d] : devices_) {
    DeviceStatus s;
    s.id = id;
    s.hardwareId = d.bus->HardwareId();
    s.serial = d.bus->Serial();
    s.driver = d.driver ? d.driver->path : "";
    s.stack = d.state;
    d.bus->FillStatus(&s);
    PDEVICE_OBJECT pdo = d.bus->pdo();
    for (const Link& l : links_) {
      if (l.pdo != pdo) continue;
      s.links.push_back("\\\\?\\" + Utf16ToUtf8(l.name) + (l.enabled ? "" : " (disabled)") +
                        (l.alias ? " (alias)" : ""));
    }
    // Open files are filed under the top of the stack, not under the physical device object, so
    // the lookup has to use the same key as FileOpened.
    PDEVICE_OBJECT top = IoGetAttachedDevice(pdo);
    auto it = open_.find(top);
    if (it != open_.end()) {
      s.openFiles = static_cast<int>(it->second.size());
      for (auto& n : it->second) s.openNames.push_back(Utf16ToUtf8(n));
    }
    out.push_back(std::move(s));
  }
  return out;
}

void HostImpl::Drain() {
  // DPCs and work items can queue each other, so both queues must be seen idle together. The
  // second round covers a gap between the two checks: a work item may queue a DPC just after the
  // DPC queue was found idle and then finish, which ends the first round with that DPC still
  // waiting.
  for (int round = 0; round < 2; ++round) {
    while (!DpcQueue().Idle() || !WorkItemQueue().Idle()) {
      DpcQueue().WaitIdle();
      WorkItemQueue().WaitIdle();
    }
  }
}

void HostImpl::FileOpened(PDEVICE_OBJECT top, const std::u16string& name) {
  std::lock_guard lock(lock_);
  open_[top].push_back(name);
}

void HostImpl::FileClosed(PDEVICE_OBJECT top, const std::u16string& name) {
  std::lock_guard lock(lock_);
  auto it = open_.find(top);
  if (it == open_.end()) return;
  // Removes one entry only: a name opened twice is listed twice and needs two closes. The device's
  // list is dropped when it becomes empty.
  auto n = std::find(it->second.begin(), it->second.end(), name);
  if (n != it->second.end()) it->second.erase(n);
  if (it->second.empty()) open_.erase(it);
}

// ---- device interfaces ----

void HostImpl::WriteInterfaceKeys(const Link& link, bool linked) {
  std::u16string classKey = kClassesKey + HostU16(link.guid);
  std::u16string keyName = u"##?#" + link.name;
  std::u16string key = classKey + u"\\" + keyName;
  SetString(key + u"\\#", u"SymbolicLink", u"\\\\?\\" + link.name);
  SetDword(key + u"\\#\\Control", u"Linked", linked ? 1 : 0);
}

NTSTATUS HostImpl::RegisterInterface(PDEVICE_OBJECT pdo, const GUID& guid, PUNICODE_STRING out) {
  BusDevice* bus = BusDevice::Of(pdo);
  if (!bus) return STATUS_INVALID_DEVICE_STATE;
  std::string guidText = GuidText(guid);
  // Index 3 is the backslash after the bus name: USB\VID_0001 with serial 7 gives
  // USB#VID_0001#7#{guid}. No backslash may stay in the name, as Resolve takes one for the start
  // of the rest of the path.
  std::u16string name = HostU16(bus->HardwareId().replace(3, 1, "#") + "#" + bus->Serial() + "#" + guidText);
  if (!MakeUnicodeString(u"\\??\\" + name, out)) return STATUS_INSUFFICIENT_RESOURCES;
  std::lock_guard lock(lock_);
  for (Link& l : links_) {
    if (l.name == name) {
      // A known name is only tied to the new device object; its enabled flag is left alone, and
      // Unplug has cleared that when the device went away.
      l.pdo = pdo;
      return STATUS_SUCCESS;
    }
  }
  // A new link starts disabled and not as an alias; Resolve ignores it until SetInterfaceState
  // enables it.
  links_.push_back({name, guidText, pdo, false, false, {}});
  std::u16string key = kClassesKey + HostU16(guidText) + u"\\##?#" + name;
  SetString(key, u"DeviceInstance", HostU16(bus->HardwareId() + "\\" + bus->Serial()));
  return STATUS_SUCCESS;
}

NTSTATUS HostImpl::SetInterfaceState(const std::u16string& link, bool enable) {
  std::u16string name = link.size() > 4 ? link.substr(4) : link;
  std::lock_guard lock(lock_);
  for (Link& l : links_) {
    // Aliases are passed over because PublishAlias alone decides on their state; a driver can only
    // switch the links it registered.
    if (l.alias || FoldCase(l.name) != FoldCase(name)) continue;
    l.enabled = enable;
    WriteInterfaceKeys(l, enable);
    return STATUS_SUCCESS;
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

// Offers the device under the kUsbPrintClass interface as well, pointing at the first enabled link
// that the driver registered. Without such a link the alias is stored as disabled even when linked
// is true. Withdrawing it twice, as surprise removal followed by remove does, has no further
// effect.
void HostImpl::PublishAlias(PDEVICE_OBJECT pdo, bool linked) {
  BusDevice* bus = BusDevice::Of(pdo);
  if (!bus) return;
  std::lock_guard lock(lock_);
  std::optional<std::u16string> target;  // the name, not a pointer: links_ may grow below
  for (const Link& l : links_) {
    if (l.pdo == pdo && !l.alias && l.enabled) {
      target = l.name;
      break;
    }
  }
  std::string guidText = GuidText(kUsbPrintClass);
  std::u16string name = HostU16(bus->HardwareId().replace(3, 1, "#") + "#" + bus->Serial() + "#" + guidText);
  auto it = std::find_if(links_.begin(), links_.end(), [&](const Link& l) { return l.alias && l.name == name; });
  if (it == links_.end()) {
    if (!linked) return;
    links_.push_back({name, guidText, pdo, false, true, {}});
    // push_back may have moved the elements, so the iterator is taken anew.
    it = links_.end() - 1;
  }
  it->pdo = pdo;
  it->enabled = linked && target;
  if (target) it->target = u"\\\\?\\" + *target;
  WriteInterfaceKeys(*it, it->enabled);
}

std::optional<LinkTarget> HostImpl::Resolve(std::u16string_view path) {
  std::u16string folded = FoldCase(path);
  std::lock_guard lock(lock_);
  for (const Link& l : links_) {
    if (!l.enabled || !l.pdo) continue;
    std::u16string name = FoldCase(l.name);
    if (folded.size() < name.size() || folded.compare(0, name.size(), name) != 0) continue;
    // Cut from the path as given, to keep its case for the driver; this relies on FoldCase not
    // changing the length.
    std::u16string_view rest = path.substr(name.size());
    // The name must end at a backslash or at the end of the path. For a link a#b, the path
    // a#b\pipe leaves \pipe with its backslash, while a#bc does not match.
    if (!rest.empty() && rest[0] != u'\\') continue;
    return LinkTarget{l.pdo, std::u16string(rest), l.alias, l.target};
  }
  return std::nullopt;
}

}  // namespace mfp::wdm

using namespace mfp::wdm;

extern "C" {

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT pdo, const GUID* guid, PUNICODE_STRING, PUNICODE_STRING link) {
  // Cleared before the checks, so a caller that gets an error finds an empty string. link itself
  // must not be null, and the reference string parameter is not used.
  link->Buffer = nullptr;
  link->Length = link->MaximumLength = 0;
  HostImpl* host = InProcessHost();
  if (!host || !guid) return STATUS_INVALID_DEVICE_STATE;
  return host->RegisterInterface(pdo, *guid, link);
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING link, BOOLEAN enable) {
  HostImpl* host = InProcessHost();
  if (!host || !link || !link->Buffer) return STATUS_INVALID_PARAMETER;
  return host->SetInterfaceState(ToU16(*link), enable != FALSE);
}

}  // extern "C"
