// The simulated device's USB face: its descriptors and bulk endpoints as the
// simulated bus sees them. Pipe 0 is bulk OUT (endpoint 0x01), pipe 1 bulk
// IN (0x82). Every OUT transfer goes to the device's intake; every reply the
// device queues is one IN transfer, ended by a short packet (a read asking
// for more gets the reply alone; one asking for less gets the front of it,
// and the rest comes with the next read).
//
// A printer model plugs in as the intake: it takes an OUT transfer, takes a
// prefix of it (a short transfer), refuses it (a stall) or leaves it waiting
// (NAK) until it says it is ready again. Faults of the face itself: stalled
// pipes, short OUT transfers, more endpoints and malformed descriptors on
// demand.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "device/usb_ids.h"
#include "platform/wdm/host.h"

namespace mfp::device {

class UsbFace;

// What the device did with an OUT transfer.
struct OutTake {
  enum class Kind { All, Prefix, Refuse, Wait } kind = Kind::All;
  std::size_t bytes = 0;  // Prefix: the bytes taken

  static OutTake All() { return {}; }
  static OutTake Prefix(std::size_t n) { return {Kind::Prefix, n}; }
  static OutTake Refuse() { return {Kind::Refuse, 0}; }  // the transfer fails (a stall)
  static OutTake Wait() { return {Kind::Wait, 0}; }      // NAK: offered again after UsbFace::OutReady
};

// What consumes the OUT bytes. Called with no lock of the face held, from
// inside a bus call: it may queue replies through the face but must not
// call OutReady.
class UsbIntake {
 public:
  virtual ~UsbIntake() = default;
  virtual OutTake Accept(std::span<const std::uint8_t> bytes, UsbFace& face) = 0;
  // The host put the device to sleep (D1 to D3) or woke it (D0). Called
  // from inside a bus call, as Accept is.
  virtual void PowerChanged(DEVICE_POWER_STATE state, UsbFace& face) {
    (void)state;
    (void)face;
  }
};

// Answers every OUT transfer with the same bytes.
class EchoIntake final : public UsbIntake {
 public:
  OutTake Accept(std::span<const std::uint8_t> bytes, UsbFace& face) override;
};
// Takes every OUT transfer and answers none.
class SinkIntake final : public UsbIntake {
 public:
  OutTake Accept(std::span<const std::uint8_t>, UsbFace&) override { return OutTake::All(); }
};
// Answers every OUT transfer with one fixed status reply.
class StatusIntake final : public UsbIntake {
 public:
  explicit StatusIntake(std::vector<std::uint8_t> reply) : reply_(std::move(reply)) {}
  OutTake Accept(std::span<const std::uint8_t> bytes, UsbFace& face) override;

 private:
  std::vector<std::uint8_t> reply_;
};

struct UsbFaceOptions {
  const UsbModel* model = &kDefaultUsbModel;
  std::string serial = "MFP0001";
  int extraEndpoints = 0;        // more bulk endpoints after the two (pipes 2, 3, ...)
  std::size_t classBytes = 0;    // a class descriptor of that size: a longer configuration
  enum class Malformed { None, ZeroLength, CrossesTotal, TotalTooSmall, ShortRead } malformed = Malformed::None;
};

class UsbFace final : public wdm::UsbFunction {
 public:
  UsbFace(UsbFaceOptions options, std::shared_ptr<UsbIntake> intake);

  // Replies of the device, one IN transfer each. From outside a bus call
  // (another thread of the model) the bus is told through the port.
  void QueueReply(std::span<const std::uint8_t> reply);
  // The intake can take OUT data again: a transfer it left waiting is
  // offered again. Not from inside a bus call.
  void OutReady();
  void SetPort(wdm::UsbPort* port);
  // Told of every piece of a reply the host reads, in order, from inside
  // the bus call (no lock of the face held).
  void SetReadObserver(std::function<void(std::span<const std::uint8_t>)> observer);

  // Faults. A stalled endpoint fails its transfers until the pipe is reset.
  void StallOut(bool stalled);
  void StallIn(bool stalled);
  // OUT transfers take at most this many bytes (0: all).
  void ShortOut(std::size_t limit);
  // One transfer at a point of a job: the n-th OUT transfer from now (from
  // 1) stalls, or takes at most `limit` bytes; the n-th IN transfer from
  // now that would carry a reply stalls (the reply stays queued).
  void StallOutAt(std::uint64_t nth);
  void ShortOutAt(std::uint64_t nth, std::size_t limit);
  void StallInAt(std::uint64_t nth);
  // A device that hangs: from the n-th OUT transfer from now it takes
  // nothing (NAK) until its faults are cleared. Whether that transfer was
  // reached yet.
  void HoldOutAt(std::uint64_t nth);
  bool Holding();
  // Clears every fault; held transfers are offered again.
  void ClearFaults();
  // OUT transfers offered and IN transfers that carried (or would have
  // carried) a reply, so far.
  std::uint64_t OutTransfers();
  std::uint64_t InTransfers();

  std::size_t QueuedReplies();
  // Drops the replies not read yet (the device flushes what it would send).
  void DropReplies();
  std::uint64_t BytesReceived();

  std::vector<std::uint8_t> DeviceDescriptor() override;
  std::vector<std::uint8_t> ConfigurationDescriptor() override;
  std::string SerialNumber() override { return options_.serial; }
  OutResult BulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data) override;
  InResult BulkIn(std::uint8_t endpoint, std::span<std::uint8_t> buffer) override;
  void ResetEndpoint(std::uint8_t endpoint) override;
  void PowerChanged(DEVICE_POWER_STATE state) override;
  // Pulled out, the device is as one put to sleep (see UsbIntake).
  void Unplugged() override;

 private:
  UsbFaceOptions options_;
  std::shared_ptr<UsbIntake> intake_;
  std::mutex lock_;
  std::deque<std::vector<std::uint8_t>> replies_;
  std::size_t frontTaken_ = 0;  // bytes of the front reply already read
  bool stallOut_ = false;
  bool stallIn_ = false;
  std::size_t shortOut_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t outTransfers_ = 0;
  std::uint64_t inTransfers_ = 0;
  std::uint64_t stallOutAt_ = 0;  // the OUT transfer that stalls (0: none)
  std::uint64_t shortOutAt_ = 0;
  std::size_t shortOutLimit_ = 0;
  std::uint64_t stallInAt_ = 0;
  std::uint64_t holdOutAt_ = 0;
  bool holding_ = false;
  bool reoffer_ = false;  // the next OUT transfer is the one that was held
  wdm::UsbPort* port_ = nullptr;
  std::function<void(std::span<const std::uint8_t>)> readObserver_;
};

}  // namespace mfp::device
