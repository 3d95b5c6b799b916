// Plug and play, power and allocation failures of the driver.
#include <atomic>
#include <chrono>
#include <thread>

#include <filesystem>

#include "usbdriver/inf.h"
#include "usbdriver/tests/ospry_fixture.h"

namespace ospry::testing {
namespace {

using mfp::device::SinkIntake;
using mfp::device::UsbFaceOptions;
using mfp::wdm::FaultSite;

// Takes the driver through the life of its device: binding by INF, stop and restart, both kinds of
// removal, sleep and wake, and failures at start or in an allocation. Tests send PnP requests and
// power changes through the host, often while Hold keeps a transfer in flight, then check the
// status reported, the power state and whether old handles still work. Unplug takes true for a
// surprise removal and false for an orderly one. Several tests plug more than once, and unplug
// each time because the status they read is that of the first device.
TEST_F(OspryTest, TheInfBindsTheDriverByHardwareId) {
  std::filesystem::create_directories(machine_.Host("C:\\WINNT\\Inf"));
  const HardwareId ids[] = {{mfp::device::kDefaultUsbModel.vendorId, mfp::device::kDefaultUsbModel.productId}};
  // Must be on disk before the first plug, when the host looks for a matching driver.
  machine_.WriteFile("C:\\WINNT\\Inf\\k7702k.inf", GenerateInf(InfNamesFor(false), ids));
  for (const auto& model : mfp::device::kUsbModels) {
    UsbFaceOptions options;
    options.model = &model;
    auto face = std::make_shared<mfp::device::UsbFace>(options, nullptr);
    std::string error;
    // The empty options name no driver, unlike the fixture's Plug, so the INF is the one way to
    // find it.
    int id = host_->Plug(face, {}, &error);
    ASSERT_GT(id, 0);
    auto status = host_->Status().front();
    // The vendor id plays no part in this choice: the models are told apart by product id alone.
    if (model.productId == ids[0].productId) {
      EXPECT_EQ(status.stack, "started") << error;
      EXPECT_EQ(status.driver, kDriverPath);
    } else {
      EXPECT_EQ(status.stack, "no driver");  // no line of the INF names its id
    }
    host_->Unplug(id, true);
  }
}

TEST_F(OspryTest, TheFirstInstallationRunsTheCommandItsInfLeavesUnderRunOnce) {
  std::filesystem::create_directories(machine_.Host("C:\\WINNT\\Inf"));
  machine_.Install(mfp::testing::BinDir() / "mfp_test_child", "C:\\WINNT\\child.exe");
  const HardwareId ids[] = {{mfp::device::kDefaultUsbModel.vendorId, mfp::device::kDefaultUsbModel.productId}};
  // The command's comma lies inside the quoted field.
  machine_.WriteFile("C:\\WINNT\\Inf\\k7702k.inf",
                     GenerateInf(InfNamesFor(false), ids, "C:\\WINNT\\child.exe touch C:\\WINNT\\added,1.txt"));
  // Tells three cases apart: the key is missing, the value is missing, or the value's text. "no
  // value" after the plug therefore means that the key exists and the command was taken from it.
  auto runOnce = [] {
    HKEY key{};
    char value[256] = {};
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0, KEY_READ,
                      &key) != ERROR_SUCCESS) {
      return std::string("no key");
    }
    DWORD type = 0, bytes = sizeof value;
    LONG r = RegQueryValueExA(key, "MFPAddUsbPrinter", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? std::string(value) : std::string("no value");
  };
  const auto added = machine_.Host("C:\\WINNT\\added,1.txt");
  auto face = std::make_shared<mfp::device::UsbFace>(UsbFaceOptions{}, nullptr);
  std::string error;
  int id = host_->Plug(face, {}, &error);
  ASSERT_EQ(host_->Status().front().stack, "started") << error;
  EXPECT_EQ(runOnce(), "no value");  // taken and run
  // The command is another process's work: it is waited for at the real pace.
  for (int i = 0; i < 3000 && !std::filesystem::exists(added); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(added));
  host_->Unplug(id, false);
  // The marker goes once it has been seen, so that it does not outlive the run that made it.
  std::filesystem::remove(added);

  // Plugged again, the device is only started: RunOnce is not run again.
  HKEY key{};
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char later[] = "later";
  RegSetValueExA(key, "MFPAddUsbPrinter", 0, REG_SZ, reinterpret_cast<const BYTE*>(later), sizeof later);
  RegCloseKey(key);
  id = host_->Plug(std::make_shared<mfp::device::UsbFace>(UsbFaceOptions{}, nullptr), {}, &error);
  ASSERT_EQ(host_->Status().front().stack, "started") << error;
  EXPECT_EQ(runOnce(), "later");
  host_->Unplug(id, false);
}

TEST_F(OspryTest, QueryStopIsRefusedDuringAStagedTransferAndARestartRefusesOldFiles) {
  Plug({}, std::make_shared<SinkIntake>());
  HANDLE out = Pipe(0);
  Hold(true);
  std::vector<std::uint8_t> data(0x100000, 1);
  Io write;
  StartWrite(out, data.data(), static_cast<DWORD>(data.size()), write);
  // The four stages are held in flight, so the driver has to refuse. The same query succeeds once
  // the write has finished.
  EXPECT_EQ(host_->SendPnp(id_, IRP_MN_QUERY_STOP_DEVICE), STATUS_UNSUCCESSFUL);
  Hold(false);
  EXPECT_TRUE(Finish(out, write).ok);

  EXPECT_EQ(host_->SendPnp(id_, IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
  DWORD error = 0;
  EXPECT_EQ(Open(OwnLink() + "\\PIPE00", &error), INVALID_HANDLE_VALUE);  // stop pending
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Query, stop and start are sent in the order the PnP manager uses; the query alone already
  // closes the device to new opens.
  EXPECT_EQ(host_->SendPnp(id_, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(host_->SendPnp(id_, IRP_MN_START_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(Status().stack, "started");

  // This handle was opened before the restart and is refused for good, though the device works
  // again; a handle opened afterwards writes normally.
  Outcome stale = Write(out, data.data(), 16);
  EXPECT_FALSE(stale.ok);
  EXPECT_EQ(stale.error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
  HANDLE fresh = Pipe(0);
  EXPECT_TRUE(Write(fresh, data.data(), 16).ok);
}

TEST_F(OspryTest, CancelledStopKeepsTheDeviceWorking) {
  Plug({}, std::make_shared<SinkIntake>());
  // Each query is taken back before the next is sent. If a cancel left the driver waiting for a
  // stop or removal, the open below would be refused, as it is after a query-stop.
  EXPECT_EQ(host_->SendPnp(id_, IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(host_->SendPnp(id_, IRP_MN_CANCEL_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(host_->SendPnp(id_, IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(host_->SendPnp(id_, IRP_MN_CANCEL_REMOVE_DEVICE), STATUS_SUCCESS);
  HANDLE out = Pipe(0);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Write(out, "x", 1).ok);
}

TEST_F(OspryTest, SurpriseRemovalEndsRequestsInFlightWithAnError) {
  Plug({}, std::make_shared<SinkIntake>());
  HANDLE out = Pipe(0), in = Pipe(1), alias = Open(AliasLink());
  std::uint8_t reply[256];
  Io read;
  StartRead(in, reply, sizeof reply, read);
  Hold(true);
  // 0x90000 bytes make three stages, two of 0x40000 and one of 0x10000, so the removal finds a
  // transfer with several parts outstanding.
  std::vector<std::uint8_t> data(0x90000, 2);
  Io write;
  StartWrite(out, data.data(), static_cast<DWORD>(data.size()), write);
  Io aliasRead;
  // Shares its buffer with the first read, which does no harm as neither may bring data.
  StartRead(alias, reply, sizeof reply, aliasRead);

  // Hold is still on, so the requests cannot end by normal completion; the removal itself has to
  // end them, or Finish below would wait for ever.
  EXPECT_EQ(host_->Unplug(id_, true), STATUS_SUCCESS);
  for (auto [h, io] : {std::pair{in, &read}, std::pair{out, &write}, std::pair{alias, &aliasRead}}) {
    Outcome o = Finish(h, *io);
    EXPECT_FALSE(o.ok);
    // Which error it is stays open; the caller must just be told of one.
    EXPECT_NE(o.error, 0u);
  }
  DWORD error = 0;
  EXPECT_EQ(Open(AliasLink(), &error), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Linked(mfp::wdm::kUsbPrintClass), 0u);
  Outcome after = Write(out, data.data(), 4);  // an old handle fails, and nothing hangs
  EXPECT_FALSE(after.ok);
}

TEST_F(OspryTest, UnplugAfterNTransfersPullsTheDeviceMidTransfer) {
  Plug({}, std::make_shared<SinkIntake>());
  HANDLE out = Pipe(0);
  auto faults = host_->Faults(id_);
  // The first write is transfer 1 and succeeds; the second is transfer 2 and meets the removal.
  faults.unplugAfterTransfers = 2;
  host_->SetFaults(id_, faults);
  EXPECT_TRUE(Write(out, "a", 1).ok);
  Outcome o = Write(out, "b", 1);  // never ends on the bus: the device goes away
  EXPECT_FALSE(o.ok);
  host_->Drain();
  EXPECT_TRUE(host_->Status().empty());
}

TEST_F(OspryTest, OrderlyRemovalWaitsForTheTransferInFlight) {
  Plug({}, std::make_shared<SinkIntake>());
  HANDLE out = Pipe(0);
  Hold(true);
  Io write;
  StartWrite(out, "last words", 10, write);
  // Starts as STATUS_PENDING, so STATUS_SUCCESS at the end can come from nowhere but Unplug's
  // result.
  std::atomic<NTSTATUS> removed{STATUS_PENDING};
  // Unplug blocks until the write has ended, hence a thread of its own. Use EXPECT and not ASSERT
  // up to the join: leaving the function with the thread still joinable would terminate the
  // program.
  std::thread remover([&] { removed = host_->Unplug(id_, false); });
  // Once the query-remove is under way new opens are refused; it waits for
  // the write, which completes whole when the device lets it through, and
  // only then does the removal go on.
  for (;;) {
    DWORD error = 0;
    HANDLE probe = Open(OwnLink() + "\\PIPE01", &error);
    if (probe == INVALID_HANDLE_VALUE && error == ERROR_ACCESS_DENIED) break;
    // A probe that still got in is closed at once, so that probes do not pile up as open files.
    if (probe != INVALID_HANDLE_VALUE) Close(probe);
    std::this_thread::yield();
  }
  Hold(false);
  Outcome w = Finish(out, write);
  remover.join();
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.bytes, 10u);
  EXPECT_EQ(removed.load(), STATUS_SUCCESS);
  EXPECT_TRUE(host_->Status().empty());
}

TEST_F(OspryTest, IdlePowerFollowsTheOpenPipes) {
  Plug();
  EXPECT_EQ(Status().devicePower, PowerDeviceD0);  // added and started in D0
  HANDLE out = Pipe(0);
  HANDLE second = Pipe(0);
  Close(out);
  EXPECT_EQ(Status().devicePower, PowerDeviceD0);  // the pipe is still open through the other handle
  // The last file on a pipe is gone, and this close sends the device down; the one before left a
  // second handle on the same pipe.
  Close(second);
  EXPECT_EQ(Status().devicePower, PowerDeviceD2);  // the capabilities' idle state
  HANDLE again = Pipe(1);
  EXPECT_EQ(Status().devicePower, PowerDeviceD0);  // powered up before the open completed
  Close(again);
}

TEST_F(OspryTest, NoIdlePowerDownWhenEverySleepStateIsD3) {
  DEVICE_CAPABILITIES caps{};
  caps.Size = sizeof caps;
  caps.Version = 1;
  caps.DeviceState[PowerSystemWorking] = PowerDeviceD0;
  // From S1 upwards each state maps to D3. IdlePowerState accepts just a state lighter than D3,
  // finds none in S1 to S3 and returns PowerDeviceUnspecified, so there is no idle state to go to.
  // DeviceWake, set to D2 below, is not consulted there.
  for (int s = PowerSystemSleeping1; s < PowerSystemMaximum; ++s) caps.DeviceState[s] = PowerDeviceD3;
  caps.DeviceWake = PowerDeviceD2;
  Plug({}, nullptr, caps);
  // Opening and closing is needed: the idle power-down follows the close of the last pipe, not the
  // start.
  Close(Pipe(0));
  EXPECT_EQ(Status().devicePower, PowerDeviceD0);
}

TEST_F(OspryTest, SystemSleepAndWake) {
  Plug();
  HANDLE out = Pipe(0);
  EXPECT_EQ(host_->SetSystemPower(PowerSystemWorking), STATUS_SUCCESS);  // S0 in D0: straight down
  EXPECT_EQ(Status().devicePower, PowerDeviceD0);
  EXPECT_EQ(host_->ArmWaitWake(id_), STATUS_INVALID_DEVICE_STATE);  // refused in D0

  // The pipe is still open, so the device goes to D3 because the system sleeps, not because it is
  // idle.
  EXPECT_EQ(host_->SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
  EXPECT_EQ(Status().devicePower, PowerDeviceD3);
  EXPECT_EQ(Status().systemPower, PowerSystemSleeping3);
  EXPECT_EQ(host_->SetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
  EXPECT_EQ(Status().devicePower, PowerDeviceD0);
  // A handle lives through sleep and wake, whereas a stop and restart makes it stale.
  EXPECT_TRUE(Write(out, "awake", 5).ok);

  Close(out);  // idle: D2, from which the device can wake the system
  EXPECT_EQ(Status().devicePower, PowerDeviceD2);
  EXPECT_EQ(host_->ArmWaitWake(id_), STATUS_PENDING);
  // Ends the wait-wake request that was left pending. TearDown counts IRPs, so one still waiting
  // could show there.
  host_->SignalWake(id_);
  host_->Drain();
}

TEST_F(OspryTest, BadDescriptorsFailTheStart) {
  using M = UsbFaceOptions::Malformed;
  // Among the cases ConfigurationWellFormed turns down are a descriptor length below 2 and one
  // that runs past the total.
  for (M m : {M::ZeroLength, M::CrossesTotal, M::TotalTooSmall, M::ShortRead}) {
    UsbFaceOptions options;
    options.malformed = m;
    Plug(options);
    EXPECT_EQ(Status().stack, "start failed") << static_cast<int>(m);
    DWORD error = 0;
    EXPECT_EQ(Open(OwnLink() + "\\PIPE00", &error), INVALID_HANDLE_VALUE);
    // Unplugged inside the loop, so that Status() in the next round speaks of the new device.
    EXPECT_EQ(host_->Unplug(id_, true), STATUS_SUCCESS);
  }
}

TEST_F(OspryTest, AFailedLowerStartFailsTheStart) {
  Plug();
  auto faults = host_->Faults(id_);
  // Faults are set by device id, which exists after a plug, so the failure is arranged for a
  // second start, reached by stopping the device.
  faults.startStatus = STATUS_UNSUCCESSFUL;
  host_->SetFaults(id_, faults);
  EXPECT_EQ(host_->SendPnp(id_, IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(host_->SendPnp(id_, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  // Counted after the stop, so that requests sent while stopping are not held against the failed
  // start.
  std::size_t urbs = host_->UrbLog(id_).size();
  EXPECT_EQ(host_->SendPnp(id_, IRP_MN_START_DEVICE), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(host_->UrbLog(id_).size(), urbs);  // no USB request went to a stack that did not start
  EXPECT_EQ(Status().stack, "start failed");
}

// Every allocation of the driver and the I/O manager fails in turn, once:
// the plug, a staged write and a read each end with a clear status, and
// nothing is left behind.
TEST_F(OspryTest, EachAllocationFailingInTurnLeaksNothing) {
  for (FaultSite site : {FaultSite::Pool, FaultSite::Irp, FaultSite::Mdl, FaultSite::IoctlRequest,
                         FaultSite::ConfigRequest, FaultSite::WorkItem}) {
    // nth has no upper bound here; the break below ends the loop. If a run makes five allocations
    // at a site, rounds 1 to 5 each fail one, and round 6 finds its fault unused and stops.
    for (long nth = 1;; ++nth) {
      mfp::wdm::FailAllocation(site, nth);
      // mayFail is set because the plug itself may be what the fault hits; id is then not positive
      // and is not unplugged below.
      int id = Plug({}, nullptr, {}, true);
      std::vector<std::uint8_t> data(0x90000, 3);
      HANDLE out = Open(OwnLink() + "\\PIPE00");
      HANDLE in = Open(OwnLink() + "\\PIPE01");
      if (out != INVALID_HANDLE_VALUE && in != INVALID_HANDLE_VALUE) {
        Outcome w = Write(out, data.data(), static_cast<DWORD>(data.size()));
        if (w.ok) {
          EXPECT_EQ(w.bytes, data.size());
          std::vector<std::uint8_t> back(data.size());
          // Read just after a whole write: with nothing echoed it would wait without end.
          Outcome r = Read(in, back.data(), static_cast<DWORD>(back.size()));
          if (r.ok) {
            EXPECT_EQ(r.bytes, data.size());
          } else {
            EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES));
          }
        } else {
          EXPECT_EQ(w.error, static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES));
        }
      }
      // The handles are closed before the unplug and the counts, as open files would keep objects
      // alive. Close is not used here, since it erases from the list being walked.
      for (HANDLE h : handles_) CloseHandle(h);
      handles_.clear();
      if (id > 0) host_->Unplug(id, true);
      host_->Drain();
      // Must be asked before the faults are cleared, which would wipe out the answer.
      bool reached = !mfp::wdm::AllocationFaultPending(site);
      mfp::wdm::ClearAllocationFaults();
      std::string where = "site " + std::to_string(static_cast<int>(site)) + ", allocation " + std::to_string(nth);
      auto live = mfp::wdm::LiveObjects(kPoolTag);
      // ASSERT stops at the first leak, so that the message names the allocation that caused it
      // and later rounds do not repeat it.
      ASSERT_EQ(live.poolBlocks, 0) << where;
      ASSERT_EQ(live.irps, 0) << where;
      ASSERT_EQ(live.mdls, 0) << where;
      ASSERT_EQ(live.workItems, 0) << where;
      ASSERT_EQ(mfp::wdm::Violations(), std::vector<std::string>{}) << where;
      if (!reached) break;  // the whole run made fewer allocations than that
    }
  }
}

}  // namespace
}  // namespace ospry::testing
