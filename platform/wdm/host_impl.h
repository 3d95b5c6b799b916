// The in-process kernel host behind KernelHost: devices on the bus, loaded
// drivers, the link table and the registry entries of device interfaces.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/wdm/bus.h"
#include "platform/wdm/host.h"

namespace mfp::wdm {

// What a link name resolves to: the device stack to open, the rest of the
// name ("\PIPE00" or ""), and for an alias the link it stands for.
struct LinkTarget {
  PDEVICE_OBJECT pdo = nullptr;
  std::u16string remainder;
  bool alias = false;
  std::u16string target;  // the aliased link, "\\?\..." form
};

class HostImpl final : public KernelHost {
 public:
  HostImpl();
  ~HostImpl() override;

  int Plug(std::shared_ptr<UsbFunction> function, const PlugOptions& options, std::string* error) override;
  NTSTATUS Unplug(int id, bool surprise) override;
  UsbPort* Port(int id) override;
  NTSTATUS SendPnp(int id, UCHAR minor) override;
  NTSTATUS SetSystemPower(SYSTEM_POWER_STATE state) override;
  NTSTATUS ArmWaitWake(int id) override;
  void SignalWake(int id) override;
  BusFaults Faults(int id) override;
  void SetFaults(int id, const BusFaults& faults) override;
  void ReleaseHeld(int id) override;
  std::vector<UrbRecord> UrbLog(int id) override;
  std::vector<DeviceStatus> Status() override;
  void Drain() override;

  void UnplugAll();

  // Device interfaces (IoRegisterDeviceInterface, IoSetDeviceInterfaceState).
  NTSTATUS RegisterInterface(PDEVICE_OBJECT pdo, const GUID& guid, PUNICODE_STRING link);
  NTSTATUS SetInterfaceState(const std::u16string& link, bool enable);
  // A "\\?\" path without its prefix; null when no enabled link matches.
  std::optional<LinkTarget> Resolve(std::u16string_view name);

  // Open files by device, for the status.
  void FileOpened(PDEVICE_OBJECT top, const std::u16string& name);
  void FileClosed(PDEVICE_OBJECT top, const std::u16string& name);

 private:
  struct Driver {
    std::string path;
    HMODULE module;
    DRIVER_OBJECT object{};
    DRIVER_EXTENSION extension{};
  };
  struct Device {
    int id = 0;
    std::shared_ptr<BusDevice> bus;  // shared: test controls may run while the device is pulled out
    Driver* driver = nullptr;
    std::string state;
    PIRP waitWake = nullptr;
  };
  struct Link {
    std::u16string name;  // after the "\??\" or "\\?\" prefix
    std::string guid;
    PDEVICE_OBJECT pdo = nullptr;
    bool enabled = false;
    bool alias = false;
    std::u16string target;
  };

  Device* Find(int id);  // under pnp_: devices come and go only under it
  std::shared_ptr<BusDevice> BusOf(int id);
  void SetState(int id, std::string state);  // read by Status under lock_
  Driver* LoadDriver(const std::string& path, std::string* error);
  // The INF line that binds a hardware id: its file, install section and
  // the driver file its service names.
  struct InfBinding {
    std::string file;
    std::string section;
    std::string driverPath;
  };
  std::optional<InfBinding> BindByInf(const std::string& hardwareId);
  void InstallOnce(const InfBinding& binding, const std::string& hardwareId);
  void PublishAlias(PDEVICE_OBJECT pdo, bool linked);
  void WriteInterfaceKeys(const Link& link, bool linked);

  std::recursive_mutex pnp_;  // one plug-and-play or power operation at a time
  std::mutex lock_;           // devices, links, open files
  std::map<int, Device> devices_;
  std::vector<std::unique_ptr<Driver>> drivers_;
  std::vector<Link> links_;
  std::map<PDEVICE_OBJECT, std::vector<std::u16string>> open_;
  int nextId_ = 1;
};

HostImpl* InProcessHost();

}  // namespace mfp::wdm
