// The simulated USB bus: the physical device object (PDO) of each plugged
// device and its dispatch, which serves URBs from the device's UsbFunction.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/wdm/internal.h"

namespace mfp::wdm {

class BusDevice final : public UsbPort {
 public:
  BusDevice(std::shared_ptr<UsbFunction> function, const DEVICE_CAPABILITIES& caps);
  ~BusDevice() override;

  // Makes the PDO (a device object of the bus driver).
  NTSTATUS CreatePdo();
  PDEVICE_OBJECT pdo() const { return pdo_; }
  static BusDevice* Of(PDEVICE_OBJECT pdo);

  // The ids the device reports ("USB\VID_vvvv&PID_pppp", the serial).
  std::string HardwareId() const;
  std::string Serial() const { return serial_; }

  // The device is gone: every transfer in flight fails, new ones fail.
  void Pull();
  bool gone() const;
  // Called (on a work item) when an unplug-after fault fires.
  void SetUnplugHandler(std::function<void()> handler);

  void InDataReady() override;
  void OutReady() override;

  BusFaults Faults();
  void SetFaults(const BusFaults& faults);
  void ReleaseHeld();
  void SignalWake();
  std::vector<KernelHost::UrbRecord> UrbLog();
  void FillStatus(DeviceStatus* status);

 private:
  struct Pipe {
    std::uint8_t endpoint = 0;
    bool in = false;
    USHORT maxPacket = 0;
    ULONG maxTransfer = 0;
    std::deque<PIRP> waiting;  // IN transfers waiting for data, OUT transfers waiting on a NAK
    bool outBlocked = false;   // the device NAKed the first waiting OUT transfer
    // The transfer after a NAKed one is a new offer.
    void EraseWaiting(std::deque<PIRP>::iterator it) {
      if (it == waiting.begin()) outBlocked = false;
      waiting.erase(it);
    }
  };

  static NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp);
  static NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp);
  static NTSTATUS DispatchInternal(PDEVICE_OBJECT device, PIRP irp);
  static NTSTATUS DispatchOther(PDEVICE_OBJECT device, PIRP irp);
  static void CancelTransfer(PDEVICE_OBJECT device, PIRP irp);
  static void CancelWaitWake(PDEVICE_OBJECT device, PIRP irp);

  NTSTATUS SubmitUrb(PIRP irp, PURB urb, std::vector<PIRP>* done);
  NTSTATUS SelectConfiguration(PURB urb, std::vector<PIRP>* done);
  NTSTATUS Bulk(PIRP irp, PURB urb, std::vector<PIRP>* done);
  // Runs a bulk transfer now; false when an IN transfer must wait.
  bool RunBulk(PIRP irp, std::vector<PIRP>* done);
  void ServeWaitingLocked(std::vector<PIRP>* done);
  void AbortPipeLocked(int pipe, std::vector<PIRP>* done, NTSTATUS status, USBD_STATUS usbd);
  int PipeIndex(USBD_PIPE_HANDLE handle) const;
  static void SetResult(PIRP irp, NTSTATUS status, USBD_STATUS usbd, ULONG length);
  void Complete(std::vector<PIRP>& done);
  bool TakeFromQueues(PIRP irp);

  std::shared_ptr<UsbFunction> function_;
  DEVICE_CAPABILITIES caps_;
  std::string serial_;
  std::vector<std::uint8_t> deviceDescriptor_;
  PDEVICE_OBJECT pdo_ = nullptr;

  mutable std::mutex lock_;
  std::vector<Pipe> pipes_;
  std::uint32_t generation_ = 0;  // pipe handles of an older configuration are refused
  bool configured_ = false;
  bool gone_ = false;
  DEVICE_POWER_STATE power_ = PowerDeviceD0;
  SYSTEM_POWER_STATE system_ = PowerSystemWorking;
  PIRP waitWake_ = nullptr;
  BusFaults faults_;
  std::deque<PIRP> held_;
  long transfers_ = 0;
  long pipeResets_ = 0;
  long portResets_ = 0;
  std::vector<KernelHost::UrbRecord> log_;
  std::function<void()> unplugHandler_;
};

}  // namespace mfp::wdm
