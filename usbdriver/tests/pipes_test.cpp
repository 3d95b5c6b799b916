// Pipe files and transfers through the user side of the I/O manager, over
// the simulated bus.
#include <cstring>
#include <numeric>
#include <thread>

#include "usbdriver/tests/ospry_fixture.h"

namespace ospry::testing {
namespace {

using mfp::device::StatusIntake;
using mfp::device::SinkIntake;
using mfp::device::UsbFaceOptions;

// Drives the two default pipes, the alias link and the device controls as a user program would,
// and compares what the caller is told with what the simulated bus and device saw. Data written to
// pipe 0 reaches the device's intake, whose replies, or those a test queues by hand, come back on
// pipe 1. The choice of intake decides the course of a test: the default echo answers writes,
// while the sink leaves a read waiting. Hold keeps transfers in flight, and must be switched off
// or the request cancelled before Finish is called on them.
std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // The first term alone repeats every 256 bytes; the second adds 1 for each 512, so neighbouring
  // blocks differ: byte 0 is 0 and byte 512 is 3584 + 1, which is 1 in eight bits. The whole
  // repeats after 0x20000 bytes.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  return v;
}

// The 25 characters compared below are the link's start up to the product id: 4 for the prefix, 4
// for "USB#", 8 for the vendor id, 1 for "&" and 8 for the product id.
TEST_F(OspryTest, LinksArePublishedWhileStartedWithTheirRegistryValues) {
  Plug();
  EXPECT_EQ(Status().stack, "started");
  EXPECT_EQ(OwnLink(), "\\\\?\\USB#VID_2B8C&PID_0770#MFP0001#{47980000-b4c7-11d4-aaba-00105a6e4337}");
  EXPECT_EQ(AliasLink(), "\\\\?\\USB#VID_2B8C&PID_0770#MFP0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}");
  EXPECT_EQ(Linked(kPipeDeviceInterface), 1u);
  EXPECT_EQ(Linked(mfp::wdm::kUsbPrintClass), 1u);
  // What the print monitor compares with the hardware id, without regard to case.
  EXPECT_TRUE(lstrcmpiA(AliasLink().substr(0, 25).c_str(), "\\\\?\\usb#vid_2b8c&pid_0770") == 0);

  EXPECT_EQ(host_->Unplug(id_, true), STATUS_SUCCESS);
  // 0 and not 0xFFFFFFFF: the registry keys outlive the device, and just their Linked value
  // changes.
  EXPECT_EQ(Linked(kPipeDeviceInterface), 0u);
  EXPECT_EQ(Linked(mfp::wdm::kUsbPrintClass), 0u);
}

TEST_F(OspryTest, EchoThroughBothPipesAndThroughTheAlias) {
  Plug();
  HANDLE out = Pipe(0), in = Pipe(1);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  ASSERT_NE(in, INVALID_HANDLE_VALUE);
  const char hello[] = "hello, device";
  Outcome w = Write(out, hello, sizeof hello);
  EXPECT_TRUE(w.ok);
  // The count is 14, the 13 characters and their final zero; sending the zero is what lets
  // EXPECT_STREQ compare the echo.
  EXPECT_EQ(w.bytes, sizeof hello);
  char back[256] = {};
  Outcome r = Read(in, back, sizeof back);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, sizeof hello);
  EXPECT_STREQ(back, hello);

  // The alias: one handle, writes to pipe 0, reads from pipe 1.
  DWORD error = 0;
  HANDLE alias = Open(AliasLink(), &error);
  ASSERT_NE(alias, INVALID_HANDLE_VALUE) << error;
  // The alias counts as two open files, one for each pipe it serves, next to out and in.
  EXPECT_EQ(Status().openFiles, 4);
  const char ping[] = "ping";
  EXPECT_TRUE(Write(alias, ping, sizeof ping).ok);
  // Cleared so that text left from the first echo cannot pass for the second.
  std::memset(back, 0, sizeof back);
  r = Read(alias, back, sizeof back);
  EXPECT_EQ(r.bytes, sizeof ping);
  EXPECT_STREQ(back, ping);
  Close(alias);
  EXPECT_EQ(Status().openFiles, 2);
}

TEST_F(OspryTest, ShortRepliesAndShortWritesReportTheirCount) {
  Plug({}, std::make_shared<StatusIntake>(std::vector<std::uint8_t>(12, 0x5A)));
  HANDLE out = Pipe(0), in = Pipe(1);
  std::uint8_t buffer[256];
  EXPECT_TRUE(Write(out, buffer, 8).ok);
  Outcome r = Read(in, buffer, sizeof buffer);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, 12u);  // one reply, one transfer

  // The device now takes 10 of the 100 bytes offered, and the caller must learn that number rather
  // than the one it asked for.
  face_->ShortOut(10);
  Outcome w = Write(out, buffer, 100);
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.bytes, 10u);  // a short OUT transfer succeeds with fewer bytes
}

TEST_F(OspryTest, TransfersAreStagedAtTheStageSize) {
  Plug({}, std::make_shared<SinkIntake>());
  HANDLE out = Pipe(0);
  // One byte more than the longest transfer allowed, so that the refused write at the end also has
  // a real buffer behind it.
  auto data = Pattern(0x100001);
  struct Case {
    DWORD length;
    std::vector<ULONG> stages;  // bulk transfers the bus saw
  } cases[] = {
      {0x40000, {0x40000}},
      {0x40001, {0x40000, 1}},
      {0x100000, {0x40000, 0x40000, 0x40000, 0x40000}},
      {0, {0}},  // a zero-length write still goes down
  };
  for (const Case& c : cases) {
    // Taken anew for each case, since the log goes on growing through the test.
    std::size_t before = BulkLog().size();
    Outcome w = Write(out, data.data(), c.length);
    EXPECT_TRUE(w.ok) << c.length;
    EXPECT_EQ(w.bytes, c.length);
    auto log = BulkLog();
    // ASSERT and not EXPECT, because the loop below indexes the log by the expected number of
    // stages.
    ASSERT_EQ(log.size() - before, c.stages.size()) << c.length;
    for (std::size_t i = 0; i < c.stages.size(); ++i) {
      const auto& urb = log[before + i];
      EXPECT_EQ(urb.length, c.stages[i]);
      EXPECT_EQ(urb.pipe, 0);
      EXPECT_EQ(urb.flags, static_cast<ULONG>(USBD_SHORT_TRANSFER_OK));
      if (c.length) {
        // Each stage points into the caller's own buffer: the fourth stage of 0x100000 bytes
        // starts at data + 0xC0000.
        EXPECT_EQ(urb.buffer, reinterpret_cast<std::uintptr_t>(data.data()) + i * kStageSize);  // no copy
      }
    }
  }
  // The zero-length write adds nothing to the sum, though it made a transfer of its own.
  EXPECT_EQ(face_->BytesReceived(), 0x40000u + 0x40001u + 0x100000u);

  std::size_t before = BulkLog().size();
  // 0x100000 has just passed as four stages; one byte more is refused before a stage is sent.
  Outcome tooLarge = Write(out, data.data(), 0x100001);
  EXPECT_FALSE(tooLarge.ok);
  EXPECT_EQ(tooLarge.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(BulkLog().size(), before);  // nothing was sent
}

TEST_F(OspryTest, StagedReadReportsItsContiguousPrefix) {
  Plug();
  HANDLE out = Pipe(0), in = Pipe(1);
  auto data = Pattern(0x50000);
  // Two replies: a whole first stage and a short second one.
  EXPECT_TRUE(Write(out, data.data(), 0x40000).ok);
  EXPECT_TRUE(Write(out, data.data() + 0x40000, 0x100).ok);
  std::vector<std::uint8_t> back(0x100000, 0);
  // The read is split into four stages of 0x40000. The first is filled, the second ends short at
  // 0x100, and the count stops there: 0x40000 + 0x100 = 0x40100.
  Outcome r = Read(in, back.data(), static_cast<DWORD>(back.size()));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, 0x40100u);
  EXPECT_EQ(std::memcmp(back.data(), data.data(), 0x40100), 0);
  EXPECT_EQ(face_->QueuedReplies(), 0u);  // the later stages were cancelled, not left waiting
}

TEST_F(OspryTest, ReadStaysPendingWhileAWriteOnTheOtherPipeCompletes) {
  // A sink, because the default echo would answer the write and so end the read that has to stay
  // pending.
  Plug({}, std::make_shared<SinkIntake>());
  HANDLE out = Pipe(0), in = Pipe(1);
  std::uint8_t reply[256];
  Io read;
  StartRead(in, reply, sizeof reply, read);
  const char job[] = "page data";
  Outcome w = Write(out, job, sizeof job);
  EXPECT_TRUE(w.ok);  // StartIo does not wait for the read to end
  EXPECT_TRUE(read.pending());
  DWORD n = 0;
  // With FALSE the call does not wait, so ERROR_IO_INCOMPLETE confirms that the read is still open
  // after the write has ended.
  EXPECT_FALSE(GetOverlappedResult(in, &read.ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
  const std::uint8_t status[] = {1, 2, 3};
  face_->QueueReply(status);
  Outcome r = Finish(in, read);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, 3u);
}

TEST_F(OspryTest, AReadOnAnIdleDeviceTimesOutOnVirtualTime) {
  Plug({}, std::make_shared<SinkIntake>());
  HANDLE in = Pipe(1);
  std::uint8_t reply[256];
  Io read;
  StartRead(in, reply, sizeof reply, read);
  std::uint64_t before = mfp::platform::ClockNow();
  EXPECT_EQ(WaitForSingleObject(read.ov.hEvent, 10000), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(mfp::platform::ClockNow() - before, 10000u);  // at once, on the virtual clock
  // The timeout ended the wait, not the read. The read must be cancelled and finished before reply
  // and its OVERLAPPED go out of scope.
  EXPECT_TRUE(CancelIo(in));
  EXPECT_EQ(Finish(in, read).error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

TEST_F(OspryTest, CancelIoEndsAReadAndAWholeStagedWrite) {
  Plug({}, std::make_shared<SinkIntake>());
  HANDLE out = Pipe(0), in = Pipe(1);
  std::uint8_t reply[256];
  Io read;
  StartRead(in, reply, sizeof reply, read);
  EXPECT_TRUE(CancelIo(in));
  Outcome r = Finish(in, read);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));

  Hold(true);  // the device takes nothing for now
  auto data = Pattern(0x100000);
  Io write;
  // At 0x100000 bytes the write has four stages, and the one CancelIo has to end them together.
  StartWrite(out, data.data(), static_cast<DWORD>(data.size()), write);
  EXPECT_TRUE(write.pending());
  EXPECT_TRUE(CancelIo(out));
  Outcome w = Finish(out, write);
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  // Released before the count is taken: a stage that had outlived the cancel would reach the
  // device now and show.
  Hold(false);
  EXPECT_EQ(face_->BytesReceived(), 0u);  // no old stage reaches the device after the cancel

  // A retry goes through whole.
  Outcome again = Write(out, data.data(), static_cast<DWORD>(data.size()));
  EXPECT_TRUE(again.ok);
  // The total equals one whole buffer, so none of the cancelled write's bytes were added to those
  // of the retry.
  EXPECT_EQ(face_->BytesReceived(), data.size());
}

TEST_F(OspryTest, ClosingTheReadHandleLeavesAWriteInFlight) {
  Plug({}, std::make_shared<SinkIntake>());
  HANDLE out = Pipe(0), in = Pipe(1);
  Hold(true);
  const char job[] = "queued data";
  Io write;
  StartWrite(out, job, sizeof job, write);
  // Closing the reader must cancel that file's own requests and no others; the write belongs to
  // another handle of the same device.
  Close(in);
  EXPECT_TRUE(write.pending());
  Hold(false);
  Outcome w = Finish(out, write);
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.bytes, sizeof job);
}

TEST_F(OspryTest, ClosingAHandleCancelsItsReadInFlight) {
  Plug({}, std::make_shared<SinkIntake>());
  HANDLE in = Pipe(1);
  std::uint8_t lost[256];
  Io orphan;
  StartRead(in, lost, sizeof lost, orphan);
  Close(in);

  // The device's next reply goes to the reader that waits for it.
  const std::uint8_t status[] = {0xA5, 0, 3, 0x51};
  // Queued before the second read starts: were the closed handle's read still waiting, it would
  // take this reply.
  face_->QueueReply(status);
  HANDLE again = Pipe(1);
  std::uint8_t reply[256] = {};
  Io read;
  StartRead(again, reply, sizeof reply, read);
  // A wait with a limit comes before Finish, which has none, so a lost reply fails with a message
  // rather than hanging. The read is then cancelled, because the ASSERT leaves the test while its
  // buffer is a local.
  const bool replied = WaitForSingleObject(read.ov.hEvent, 10000) == WAIT_OBJECT_0;
  if (!replied) CancelIo(again);
  ASSERT_TRUE(replied) << "the reply went to the closed handle's read";
  Outcome r = Finish(again, read);
  EXPECT_TRUE(r.ok);
  ASSERT_EQ(r.bytes, sizeof status);
  EXPECT_EQ(std::memcmp(reply, status, sizeof status), 0);
  ASSERT_EQ(WaitForSingleObject(orphan.ov.hEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  // The status is read from the OVERLAPPED itself, as the handle that GetOverlappedResult would
  // need is closed.
  EXPECT_EQ(static_cast<NTSTATUS>(static_cast<ULONG>(orphan.ov.Internal)), STATUS_CANCELLED);
}

// A stalled endpoint stays stalled until its pipe is reset: a failed
// transfer of either kind resets it, so the next one goes through.
TEST_F(OspryTest, AFailedTransferResetsItsPipe) {
  Plug({}, std::make_shared<SinkIntake>());
  HANDLE out = Pipe(0);
  const auto data = Pattern(0x80000);
  int resets = 0;
  // One small stage, one full stage, and two stages.
  for (DWORD length : {DWORD{8}, DWORD{0x40000}, DWORD{0x80000}}) {
    face_->StallOut(true);
    Outcome w = Write(out, data.data(), length);
    EXPECT_FALSE(w.ok) << length;
    EXPECT_EQ(w.error, static_cast<DWORD>(ERROR_GEN_FAILURE)) << length;
    EXPECT_EQ(w.bytes, 0u);
    host_->Drain();
    // One reset for each failed write, also for 0x80000, where two stages were sent down.
    EXPECT_EQ(Status().pipeResets, ++resets) << length;
    EXPECT_TRUE(Write(out, data.data(), length).ok) << length;  // nobody cleared the stall by hand
  }
}

TEST_F(OspryTest, PipeNamesAndTheDeviceHandle) {
  UsbFaceOptions options;
  options.extraEndpoints = 6;  // eight pipes
  Plug(options);
  DWORD error = 0;
  EXPECT_NE(Open(OwnLink() + "\\PIPE07", &error), INVALID_HANDLE_VALUE);
  // With eight pipes the numbers run from 0 to 7. ParsePipeName finds 8 * 1 not below 8 and
  // answers NotAPipe, which the caller sees as a lack of resources.
  EXPECT_EQ(Open(OwnLink() + "\\PIPE08", &error), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES));
  // No digit at all is a different case from a number out of range, and has its own error.
  EXPECT_EQ(Open(OwnLink() + "\\PIPE", &error), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // 4294967296 is 2 to the 32nd and would wrap to pipe 0 in 32 bits. The parser keeps the last
  // digit, 6, then meets 9 at scale 10, which is past the pipe count, and marks the number too
  // large.
  EXPECT_EQ(Open(OwnLink() + "\\PIPE4294967296", &error), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES));
  // The added letter changes the link and not the pipe name, so no device is found.
  EXPECT_EQ(Open(OwnLink() + "X\\PIPE00", &error), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // Links compare without regard to case.
  std::string lower = OwnLink();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(Open(lower + "\\pipe01"), INVALID_HANDLE_VALUE);

  // The bare link opens the device without a pipe: good for controls, but reads and writes have
  // nowhere to go.
  HANDLE device = Open(OwnLink());
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  char b[8] = {};
  Outcome r = Read(device, b, sizeof b);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
  Outcome w = Write(device, b, sizeof b);
  EXPECT_EQ(w.error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(OspryTest, DeviceControls) {
  UsbFaceOptions options;
  options.classBytes = 600;  // longer than the first read of 521 bytes
  Plug(options);
  std::vector<std::uint8_t> expected = face_->ConfigurationDescriptor();
  int configReads = 0;
  // Descriptor reads of 18 bytes are left out, that being the size of a USB device descriptor; the
  // others are the configuration reads.
  for (auto& u : host_->UrbLog(id_)) configReads += u.function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE && u.length != 18;
  EXPECT_EQ(configReads, 2);  // read again, whole

  HANDLE device = Open(OwnLink(), nullptr, false);
  HANDLE pipe = Open(OwnLink() + "\\PIPE01", nullptr, false);
  std::vector<std::uint8_t> cfg(expected.size());
  DWORD n = 0;
  ASSERT_TRUE(DeviceIoControl(device, kIoctlGetConfigDescriptor, nullptr, 0, cfg.data(),
                              static_cast<DWORD>(cfg.size()), &n, nullptr));
  EXPECT_EQ(n, expected.size());
  EXPECT_EQ(cfg, expected);
  // One byte too small. The 0xEE filling shows whether a part was copied before the refusal.
  std::vector<std::uint8_t> small(expected.size() - 1, 0xEE);
  EXPECT_FALSE(DeviceIoControl(device, kIoctlGetConfigDescriptor, nullptr, 0, small.data(),
                               static_cast<DWORD>(small.size()), &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(small, std::vector<std::uint8_t>(expected.size() - 1, 0xEE));  // nothing copied

  // A pipe reset needs a handle opened on a pipe; the device handle names none.
  EXPECT_FALSE(DeviceIoControl(device, kIoctlResetPipe, nullptr, 0, nullptr, 0, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(DeviceIoControl(pipe, kIoctlResetPipe, nullptr, 0, nullptr, 0, &n, nullptr));
  EXPECT_EQ(Status().pipeResets, 1);

  auto faults = host_->Faults(id_);
  faults.portStatus = USBD_PORT_CONNECTED;  // connected, not enabled
  host_->SetFaults(id_, faults);
  // The port is reset because it is connected but not enabled. The reset enables it, so the same
  // control sent again finds nothing to do.
  EXPECT_TRUE(DeviceIoControl(device, kIoctlResetDevice, nullptr, 0, nullptr, 0, &n, nullptr));
  EXPECT_EQ(Status().portResets, 1);
  EXPECT_TRUE(DeviceIoControl(device, kIoctlResetDevice, nullptr, 0, nullptr, 0, &n, nullptr));
  EXPECT_EQ(Status().portResets, 1);  // enabled now: no reset

  EXPECT_FALSE(DeviceIoControl(device, 0x22000C, nullptr, 0, nullptr, 0, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(OspryTest, SynchronousHandlesWaitForTheirTransfer) {
  Plug();
  HANDLE out = Open(OwnLink() + "\\PIPE00", nullptr, false);
  HANDLE in = Open(OwnLink() + "\\PIPE01", nullptr, false);
  const char text[] = "sync";
  DWORD n = 0;
  // No OVERLAPPED is passed, so the call returns when the transfer has ended. The write must come
  // first: with nothing echoed yet the read would block.
  EXPECT_TRUE(WriteFile(out, text, sizeof text, &n, nullptr));
  EXPECT_EQ(n, sizeof text);
  char back[16] = {};
  EXPECT_TRUE(ReadFile(in, back, sizeof back, &n, nullptr));
  EXPECT_EQ(n, sizeof text);
  EXPECT_STREQ(back, text);
}

}  // namespace
}  // namespace ospry::testing
