/*
 * Plays a USB device towards a simulated bus: it builds the descriptors, hands the data of bulk
 * OUT transfers to an intake and plays queued replies back on bulk IN. The intake answers each
 * transfer with a verdict and may queue replies while it does so. Callers can arm stalls, short
 * transfers and a hold, some standing and some for a transfer counted from now. The queue, the
 * counters and the faults are guarded by lock_, which is released before the intake, the port or
 * the read observer is called, as these may call back into the face.
 */
#include "device/usb_face.h"

#include <algorithm>
#include <cstring>

namespace mfp::device {
namespace {

// Names the face whose bus call is running on this thread. Replies queued from within that call do
// not notify the port in the middle of it; another thread, or another face, still notifies.
thread_local const UsbFace* t_insideBusCall = nullptr;

// Low byte first, as USB descriptors need it: 0x0110 becomes 10 01.
void Put16(std::vector<std::uint8_t>& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

OutTake EchoIntake::Accept(std::span<const std::uint8_t> bytes, UsbFace& face) {
  face.QueueReply(bytes);
  return OutTake::All();
}

OutTake StatusIntake::Accept(std::span<const std::uint8_t>, UsbFace& face) {
  face.QueueReply(reply_);
  return OutTake::All();
}

UsbFace::UsbFace(UsbFaceOptions options, std::shared_ptr<UsbIntake> intake)
    : options_(std::move(options)), intake_(std::move(intake)) {}

std::vector<std::uint8_t> UsbFace::DeviceDescriptor() {
  std::vector<std::uint8_t> d(18, 0);
  d[0] = 18;
  d[1] = 1;
  Put16(d, 2, 0x0110);  // USB 1.1
  d[4] = 0;             // class per interface
  d[7] = 64;
  Put16(d, 8, options_.model->vendorId);
  Put16(d, 10, options_.model->productId);
  Put16(d, 12, 0x0100);
  d[14] = 1;  // manufacturer, product and serial strings
  d[15] = 2;
  d[16] = 3;
  d[17] = 1;
  return d;
}

std::vector<std::uint8_t> UsbFace::ConfigurationDescriptor() {
  const int endpoints = 2 + options_.extraEndpoints;
  std::vector<std::uint8_t> c = {9, 2, 0, 0, 1, 1, 0, 0xC0, 1};  // one interface, self-powered
  std::vector<std::uint8_t> iface = {9, 4, 0, 0, static_cast<std::uint8_t>(endpoints), 0xFF, 0, 0, 0};
  c.insert(c.end(), iface.begin(), iface.end());
  // Class-specific descriptors of up to 255 bytes each, never leaving one
  // byte over.
  for (std::size_t left = options_.classBytes; left >= 2;) {
    std::size_t n = std::min<std::size_t>(left, 255);
    // With 256 left, taking 255 would strand a single byte, too short for a length and a type;
    // taking 254 leaves 2, the smallest descriptor.
    if (left - n == 1) n -= 1;
    std::vector<std::uint8_t> cls(n, 0);
    cls[0] = static_cast<std::uint8_t>(n);
    cls[1] = 0x24;
    c.insert(c.end(), cls.begin(), cls.end());
    left -= n;
  }
  for (int i = 0; i < endpoints; ++i) {
    // OUT 0x01, IN 0x82, then OUT 0x03, IN 0x84, ...
    std::uint8_t address = static_cast<std::uint8_t>((i + 1) | ((i % 2) ? 0x80 : 0));
    std::vector<std::uint8_t> e = {7, 5, address, 2, 64, 0, 0};
    c.insert(c.end(), e.begin(), e.end());
  }
  // Taken before ShortRead cuts the end, so the header then promises three bytes more than are
  // returned.
  std::size_t total = c.size();
  switch (options_.malformed) {
    case UsbFaceOptions::Malformed::None:
    case UsbFaceOptions::Malformed::ShortRead:
      break;
    case UsbFaceOptions::Malformed::ZeroLength:
      c[18] = 0;  // the first endpoint descriptor claims no length
      break;
    case UsbFaceOptions::Malformed::CrossesTotal:
      c[c.size() - 7] = 40;  // the last endpoint runs past the end
      break;
    case UsbFaceOptions::Malformed::TotalTooSmall:
      // Less than the 9 bytes of the configuration header itself.
      total = 4;
      break;
  }
  Put16(c, 2, static_cast<unsigned>(total));
  if (options_.malformed == UsbFaceOptions::Malformed::ShortRead) c.resize(c.size() - 3);  // fewer bytes than it says
  return c;
}

void UsbFace::SetPort(wdm::UsbPort* port) {
  std::lock_guard lock(lock_);
  port_ = port;
}

void UsbFace::QueueReply(std::span<const std::uint8_t> reply) {
  wdm::UsbPort* port;
  {
    std::lock_guard lock(lock_);
    replies_.emplace_back(reply.begin(), reply.end());
    port = port_;
  }
  if (t_insideBusCall != this && port) port->InDataReady();
}

void UsbFace::OutReady() {
  wdm::UsbPort* port;
  {
    std::lock_guard lock(lock_);
    port = port_;
  }
  if (t_insideBusCall != this && port) port->OutReady();
}

void UsbFace::SetReadObserver(std::function<void(std::span<const std::uint8_t>)> observer) {
  std::lock_guard lock(lock_);
  readObserver_ = std::move(observer);
}

void UsbFace::StallOut(bool stalled) {
  std::lock_guard lock(lock_);
  stallOut_ = stalled;
}

void UsbFace::StallIn(bool stalled) {
  std::lock_guard lock(lock_);
  stallIn_ = stalled;
}

void UsbFace::ShortOut(std::size_t limit) {
  std::lock_guard lock(lock_);
  shortOut_ = limit;
}

void UsbFace::StallOutAt(std::uint64_t nth) {
  std::lock_guard lock(lock_);
  // The next transfer is number 1 from here: after 5 transfers, an nth of 1 arms number 6.
  // Transfer numbers start at 1, so a stored 0 means nothing is armed.
  stallOutAt_ = outTransfers_ + nth;
}

void UsbFace::ShortOutAt(std::uint64_t nth, std::size_t limit) {
  std::lock_guard lock(lock_);
  shortOutAt_ = outTransfers_ + nth;
  shortOutLimit_ = limit;
}

void UsbFace::StallInAt(std::uint64_t nth) {
  std::lock_guard lock(lock_);
  // Reads that find no reply queued are not counted.
  stallInAt_ = inTransfers_ + nth;
}

void UsbFace::HoldOutAt(std::uint64_t nth) {
  std::lock_guard lock(lock_);
  holdOutAt_ = outTransfers_ + nth;
}

bool UsbFace::Holding() {
  std::lock_guard lock(lock_);
  return holding_;
}

void UsbFace::ClearFaults() {
  bool held;
  {
    std::lock_guard lock(lock_);
    stallOut_ = stallIn_ = false;
    shortOut_ = 0;
    stallOutAt_ = shortOutAt_ = stallInAt_ = holdOutAt_ = 0;
    held = holding_;
    holding_ = false;
    // The held transfer was already counted, so it must keep its number when it is offered again.
    reoffer_ = held;
  }
  // Called after the lock is released, because OutReady takes it.
  if (held) OutReady();
}

std::uint64_t UsbFace::OutTransfers() {
  std::lock_guard lock(lock_);
  return outTransfers_;
}

std::uint64_t UsbFace::InTransfers() {
  std::lock_guard lock(lock_);
  return inTransfers_;
}

std::size_t UsbFace::QueuedReplies() {
  std::lock_guard lock(lock_);
  return replies_.size();
}

void UsbFace::DropReplies() {
  std::lock_guard lock(lock_);
  replies_.clear();
  // Without this the next reply would be read from its middle.
  frontTaken_ = 0;
}

std::uint64_t UsbFace::BytesReceived() {
  std::lock_guard lock(lock_);
  return received_;
}

wdm::UsbFunction::OutResult UsbFace::BulkOut(std::uint8_t, std::span<const std::uint8_t> data) {
  OutResult r;
  std::size_t take;
  {
    std::lock_guard lock(lock_);
    if (holding_) {
      r.waiting = true;
      return r;
    }
    const std::uint64_t index = reoffer_ ? outTransfers_ : ++outTransfers_;
    reoffer_ = false;
    if (index == holdOutAt_) {
      holding_ = true;
      // Disarmed here, because the transfer comes back with the same number and would be held
      // again.
      holdOutAt_ = 0;
      r.waiting = true;
      return r;
    }
    if (index == stallOutAt_) stallOut_ = true;  // the endpoint halts until its pipe is reset
    if (stallOut_) {
      r.stalled = true;
      return r;
    }
    std::size_t limit = shortOut_;
    // The smaller limit wins: 32 standing and 10 for this transfer give 10.
    if (index == shortOutAt_) limit = limit ? std::min(limit, shortOutLimit_) : shortOutLimit_;
    take = limit ? std::min(limit, data.size()) : data.size();
  }
  OutTake verdict;
  t_insideBusCall = this;
  if (intake_) verdict = intake_->Accept(data.first(take), *this);
  t_insideBusCall = nullptr;
  switch (verdict.kind) {
    case OutTake::Kind::All: r.accepted = take; break;
    // Clamped, so that no more counts as accepted than the intake was shown.
    case OutTake::Kind::Prefix: r.accepted = std::min(verdict.bytes, take); break;
    case OutTake::Kind::Refuse: r.stalled = true; break;
    case OutTake::Kind::Wait: r.waiting = true; break;
  }
  std::lock_guard lock(lock_);
  received_ += r.accepted;
  return r;
}

wdm::UsbFunction::InResult UsbFace::BulkIn(std::uint8_t, std::span<std::uint8_t> buffer) {
  InResult r;
  std::function<void(std::span<const std::uint8_t>)> observer;
  {
    std::lock_guard lock(lock_);
    if (stallIn_) {
      r.stalled = true;
      return r;
    }
    if (replies_.empty()) return r;
    if (++inTransfers_ == stallInAt_) {
      // The reply stays queued and can go out once the pipe is reset.
      stallIn_ = true;
      r.stalled = true;
      return r;
    }
    const std::vector<std::uint8_t>& front = replies_.front();
    // One read never joins two replies: 100 bytes read with room for 64 come as 64 and then 36,
    // and the next reply waits for a read of its own. An empty reply gives a ready read of length
    // 0.
    std::size_t n = std::min(buffer.size(), front.size() - frontTaken_);
    if (n) std::memcpy(buffer.data(), front.data() + frontTaken_, n);
    frontTaken_ += n;
    if (frontTaken_ == front.size()) {
      replies_.pop_front();
      frontTaken_ = 0;
    }
    r.ready = true;
    r.length = n;
    observer = readObserver_;
  }
  if (observer) observer(std::span<const std::uint8_t>(buffer.data(), r.length));
  return r;
}

void UsbFace::PowerChanged(DEVICE_POWER_STATE state) {
  t_insideBusCall = this;
  if (intake_) intake_->PowerChanged(state, *this);
  t_insideBusCall = nullptr;
}

void UsbFace::Unplugged() {
  // The port goes first, so nothing the intake does on losing power can notify it.
  SetPort(nullptr);
  PowerChanged(PowerDeviceD3);
}

void UsbFace::ResetEndpoint(std::uint8_t endpoint) {
  std::lock_guard lock(lock_);
  // Bit 7 marks an IN address. One flag serves each direction, whichever endpoint is named.
  if (endpoint & 0x80) {
    stallIn_ = false;
  } else {
    stallOut_ = false;
  }
}

}  // namespace mfp::device
