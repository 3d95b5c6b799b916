/*
 * Builds the device's command packets, exchanges them for replies and turns the answers into
 * results, status codes and message boxes. Nearly every command goes through Transact, which takes
 * the device lock for one exchange and reports an Outcome that each command interprets in its own
 * way. A job runs from DevStartJob, whose reply yields a token, through DevEndJob, which sends the
 * token back, to DevPollJobEnd, which clears it. Status codes and status events end in
 * ReportDeviceStatus, where the user's answer decides between going on and a reset. The last
 * functions keep dot counts and alignment values in the queue's printer data.
 */
#include "monitor/device_protocol.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

#include "monitor/device_link.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/registry.h"
#include "platform/user/user.h"

namespace mfp::monitor {
namespace {

using namespace vemodpp;  // the status codes

constexpr std::uint8_t kFrame = 0xA5;
constexpr std::uint8_t kBusyReply[8] = {0xA5, 0x00, 0x05, 0x41, 0xFF, 0x01, 0x00, 0x00};
constexpr std::uint8_t kReadyEvent[12] = {0xA5, 0x00, 0x09, 0x40, 0xF0, 0x73, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00};
// The limit of each single read in a drain, not of the whole drain: 16 replies at just under 100
// ms each could take about 1.6 s.
constexpr DWORD kDrainTimeout = 100;
// Bounds the loops that drop replies, so a device that keeps sending cannot hold the caller for
// ever.
constexpr unsigned kMaxStaleReplies = 16;
constexpr DWORD kBusyPause = 500;

// One per process: DevStartJob stores it, DevEndJob sends it and DevPollJobEnd sets it to 0.
std::atomic<std::uint8_t> g_jobToken{0};

// A host packet: the frame, its count and class, then the command bytes.
std::vector<std::uint8_t> Packet(std::initializer_list<std::uint8_t> command) {
  std::vector<std::uint8_t> p(4 + command.size());
  p[0] = kFrame;
  // Counts the bytes after itself, which is the packet's length less 3: a command of 4 bytes makes
  // a packet of 8 with 5 here. Code that appends to a packet later must set this byte again.
  p[2] = static_cast<std::uint8_t>(command.size() + 1);
  p[3] = 0x50;
  std::copy(command.begin(), command.end(), p.begin() + 4);
  return p;
}

bool Debug(const FCJobContext& c) { return IsHandle(c.debugHandle); }
bool NoDevice(const FCJobContext& c) { return !IsHandle(c.writeHandle) || !IsHandle(c.readHandle); }

// Pending requests of a direct handle are cancelled; the port monitor's
// handle is its own and never passed to CancelIo.
void CancelDirect(HANDLE h) {
  if (Link().directIo == kRouteDirect && IsHandle(h) && h != Link().portHandle) CancelIo(h);
}

// Replied also stands for a packet that was written with no reply asked for.
enum class Outcome { Replied, NoReply, WriteFailed, NoLock, NoDevice, Debug };

// The default outcome is NoDevice, so an exchange returned before any transfer already says so.
// Bytes not received are zero, and At gives 0 beyond the end.
struct Exchange {
  Outcome outcome = Outcome::NoDevice;
  std::array<std::uint8_t, kReplyBytes> reply{};
  DWORD received = 0;
  std::uint8_t At(std::size_t i) const { return i < reply.size() ? reply[i] : 0; }
  std::uint8_t Last() const { return reply[LastByteIndex(reply)]; }
  bool replied() const { return outcome == Outcome::Replied; }
};

// A short write counts as a failure, since the device would have only part of a packet.
bool DevWriteAll(HANDLE h, std::span<const std::uint8_t> bytes) {
  Overlapped o;
  DWORD written = 0;
  return DevWrite(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, o.get(),
                  kPacketWriteTimeout) &&
         written == bytes.size();
}

// Reads one reply into `x`; false without one.
bool ReadReply(HANDLE h, Exchange& x, DWORD timeout) {
  Overlapped o;
  // The exchange may hold an earlier reply from a drain; clearing it keeps those bytes from being
  // taken for part of the new one.
  x.reply.fill(0);
  x.received = 0;
  return DevRead(h, x.reply.data(), static_cast<DWORD>(x.reply.size()), &x.received, o.get(), timeout) &&
         x.received > 0;
}

// What the device sends of its own accord: a status event, the ready event.
bool IsUnsolicited(const Exchange& x) {
  return StatusEventOf(x.reply, x.received) != 0 || IsReadyEvent(x.reply, x.received);
}

// The common form: no I/O for a debug handle, nothing without a device, the
// device lock, the packet written (10 s) and, when asked, the reply read
// (5 s).
Exchange Transact(const FCJobContext& c, std::span<const std::uint8_t> packet, bool read = true,
                  DWORD drainFirst = 0) {
  Exchange x;
  // Tested before the device handles, so a debug context works without any.
  if (Debug(c)) {
    x.outcome = Outcome::Debug;
    return x;
  }
  if (NoDevice(c)) return x;
  // Held until the function returns, so the drain, the write and the read form one unit that no
  // other user of the lock can break into.
  DeviceLockScope lock;
  if (!lock.ok()) {
    x.outcome = Outcome::NoLock;
    return x;
  }
  // Replies a job or a call given up mid-way left behind are read and
  // dropped, so that the answer read next is this packet's.
  for (unsigned n = 0; drainFirst && n < kMaxStaleReplies && ReadReply(c.readHandle, x, drainFirst); ++n) {
  }
  if (!DevWriteAll(c.writeHandle, packet)) {
    x.outcome = Outcome::WriteFailed;
    return x;
  }
  if (!read) {
    x.outcome = Outcome::Replied;
    return x;
  }
  // A read that succeeds with 0 bytes is NoReply, just like a time-out.
  x.outcome = ReadReply(c.readHandle, x, kPacketReadTimeout) ? Outcome::Replied : Outcome::NoReply;
  return x;
}

DeviceStatusCode StatusOfEvent(std::uint8_t event) {
  switch (event) {
    case 1: return kStatusOutOfPaper;
    case 2: return kStatusPaperJam;
    case 3: return kStatusDoorOpen;
    default: return kStatusOffline;
  }
}

// A status event answered instead of a job reply: the user's verdict, and a
// reset when it stops the job.
int OnStatusEvent(const FCJobContext& c, std::uint8_t event) {
  // 1 means go on and 0 means stop, the same convention as ReportDeviceStatus.
  if (ReportDeviceStatus(StatusOfEvent(event))) return 1;
  DevReset(c);
  return 0;
}

// Highest byte first: 0x00012345 with size 4 appends 00 01 23 45.
void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int size) {
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

// A value of another type or size is treated as missing, which leaves the choice of a default to
// the caller.
std::optional<std::uint32_t> ReadPrinterDword(HANDLE printer, const char16_t* name) {
  DWORD type = 0, value = 0, needed = 0;
  if (GetPrinterDataW(printer, name, &type, reinterpret_cast<LPBYTE>(&value), sizeof value, &needed) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || needed != sizeof value)
    return std::nullopt;
  return value;
}

void WritePrinterDword(HANDLE printer, const char16_t* name, std::uint32_t value) {
  DWORD v = value;
  SetPrinterDataW(printer, name, REG_DWORD, reinterpret_cast<LPBYTE>(&v), sizeof v);
}

// A known byte becomes the top byte of the code, so 0x83 gives 0x83000000. Any other byte,
// including the 0 of an empty reply, reads as off-line.
DeviceStatusCode StatusCodeOf(std::uint8_t b) {
  switch (b) {
    case 0x03: case 0x83: case 0x08: case 0x0B: case 0x0C:
    case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xE4: case 0xE5:
      return static_cast<DeviceStatusCode>(b) << 24;
    default: return kStatusOffline;
  }
}

CartridgeType CartridgeTypeOf(std::uint8_t id) {
  switch (id) {
    case 0x20: return kCartNone;
    case 0x30: return kCartBlack;
    case 0x40: return kCartBlackHigh;
    case 0x50: return kCartColor;
    case 0x60: return kCartColorHigh;
    case 0x70: return kCartPhoto;
    default: return kCartInvalid;
  }
}

// 0 stays 0, an odd value gives 1 and any other even value 2: 3 becomes 1 and 4 becomes 2.
std::uint8_t ChangedFlagOf(std::uint8_t v) { return v == 0 ? 0 : (v & 1) ? 1 : 2; }

std::size_t LastByteIndex(std::span<const std::uint8_t> reply) {
  if (reply.size() < 3) return 0;
  // The count in byte 2 starts after itself: a count of 5 puts the last byte at index 7. The
  // result is held within the buffer, so a wrong count cannot lead outside it.
  return std::min<std::size_t>(std::size_t{reply[2]} + 2, reply.size() - 1);
}

// Returns the event's number from the last byte, or 0 when the reply is not a status event; 0 can
// therefore not serve as an event number.
std::uint8_t StatusEventOf(std::span<const std::uint8_t> reply, std::size_t received) {
  if (received < 8 || reply.size() < 8) return 0;
  if (reply[3] != 0x42 || reply[4] != 0xF0 || reply[5] != 0x73 || reply[6] != 0x01) return 0;
  return reply[LastByteIndex(reply)];
}

bool IsReadyEvent(std::span<const std::uint8_t> reply, std::size_t received) {
  return received == sizeof kReadyEvent && reply.size() >= sizeof kReadyEvent &&
         std::equal(std::begin(kReadyEvent), std::end(kReadyEvent), reply.begin());
}

// The device must send the packet back unchanged. Only this command drains old replies first, so
// it suits the start of a conversation, before other commands rely on the order of replies.
BOOL DevEcho(const FCJobContext& c) {
  const auto packet = Packet({0x03, 0x04, kHandshake[0], kHandshake[1]});
  Exchange x = Transact(c, packet, true, kDrainTimeout);
  switch (x.outcome) {
    case Outcome::Debug: return TRUE;
    case Outcome::NoLock: return FALSE;
    case Outcome::Replied: break;
    default: ErrorBox(19); return FALSE;
  }
  // An event the device sent before, which a job given up left unread and
  // the drain missed, comes ahead of the echo: it is dropped, and the echo
  // read after it.
  for (unsigned n = 0; n < kMaxStaleReplies && IsUnsolicited(x); ++n) {
    // Transact has already let the lock go, so each further read takes it again.
    DeviceLockScope lock;
    if (!lock.ok() || !ReadReply(c.readHandle, x, kPacketReadTimeout)) {
      ErrorBox(19);
      return FALSE;
    }
  }
  std::size_t from = 0;
  const int model = Link().deviceModel;
  // These models may put the 8-byte busy reply in front of the echo within one read. The
  // comparison then starts at byte 8, and with an echo of 8 bytes at least 16 must have arrived.
  if ((model == kModelK770 || model == kModelEngine) && x.received >= 9 &&
      std::equal(std::begin(kBusyReply), std::end(kBusyReply), x.reply.begin()))
    from = 8;
  if (x.received >= from + packet.size() && std::equal(packet.begin(), packet.end(), x.reply.begin() + from))
    return TRUE;
  ErrorBox(8);
  return FALSE;
}

// Repeats while byte 6 of the answer is 1, pausing 500 ms between tries and with no limit on their
// number. 0 ends the wait with TRUE, and so does a missing reply, whose buffer is zero; other
// values give FALSE.
BOOL DevWaitNotBusy(const FCJobContext& c) {
  const auto packet = Packet({0xEC, 0xA4, 0x00, 0x00});
  for (;;) {
    Exchange x = Transact(c, packet);  // the lock is let go between the tries
    if (x.outcome == Outcome::Debug) return TRUE;
    if (x.outcome == Outcome::WriteFailed) {
      ErrorBox(8);
      return FALSE;
    }
    if (x.outcome == Outcome::NoLock || x.outcome == Outcome::NoDevice) return FALSE;
    if (x.At(6) == 0) return TRUE;
    if (x.At(6) != 1) return FALSE;
    Sleep(kBusyPause);
  }
}

BOOL DevIsReady(const FCJobContext& c) {
  Exchange x = Transact(c, Packet({0xEC, 0xA4, 0x00, 0x00}));
  if (x.outcome == Outcome::NoLock) return FALSE;
  // Only a reply with 2 in byte 6 says not ready; apart from a missing lock, the failed outcomes
  // count as ready.
  return x.replied() && x.At(6) == 2 ? FALSE : TRUE;
}

// Returns the token from the reply's last byte, 1 for a debug handle or 0xFF when there was no
// reply; in the last two cases the stored token is unchanged.
std::uint8_t DevStartJob(const FCJobContext& c) {
  Exchange x = Transact(c, Packet({0x05, 0x00, 0x00, 0x00, 0x00}));
  if (x.outcome == Outcome::Debug) return 1;
  if (!x.replied()) return 0xFF;
  g_jobToken = x.Last();
  return x.Last();
}

BOOL DevEndJob(const FCJobContext& c) {
  Exchange x = Transact(c, Packet({0x05, 0x01, 0x00, 0x00, g_jobToken.load()}));
  if (x.outcome == Outcome::Debug) return TRUE;
  if (!x.replied()) return FALSE;
  // Checked before the count, because an event can arrive in place of the job reply and its
  // verdict then becomes the result.
  if (std::uint8_t event = StatusEventOf(x.reply, x.received)) return OnStatusEvent(c, event);
  return x.At(2) == 6 ? TRUE : FALSE;
}

// 1 ends the caller's polling, 0 asks for another poll and 0xFF reports a missing lock or device.
// A failed write or a missing reply also gives 1, so a silent device does not prolong the wait.
std::uint8_t DevPollJobEnd(const FCJobContext& c) {
  g_jobToken = 0;
  Exchange x = Transact(c, Packet({0x05, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01}));
  switch (x.outcome) {
    case Outcome::Debug: return 1;
    case Outcome::NoLock:
    case Outcome::NoDevice: return 0xFF;
    case Outcome::NoReply:
    case Outcome::WriteFailed: return 1;
    case Outcome::Replied: break;
  }
  if (std::uint8_t event = StatusEventOf(x.reply, x.received)) return static_cast<std::uint8_t>(OnStatusEvent(c, event));
  if (x.At(2) == 6 || x.At(2) == 23) return x.At(7) != 0 ? 1 : 0;
  return 0;
}

// Asks for the end once, then polls at most the given number of times: 20 polls add up to 10 s of
// pauses, besides the time of the exchanges. When the lock or the device is missing it turns to
// DevRecover and stops polling.
void DevEndJobAndWait(const FCJobContext& c, unsigned polls) {
  constexpr DWORD kPause = 500;
  DevEndJob(c);
  for (unsigned i = 0; i < polls; ++i) {
    const std::uint8_t done = DevPollJobEnd(c);
    if (done == 1) break;
    if (done == 0xFF) {
      DevRecover(c);
      break;
    }
    Sleep(kPause);
  }
}

void DevDrainReplies(const FCJobContext& c) {
  if (Debug(c) || NoDevice(c)) return;
  DeviceLockScope lock;
  if (!lock.ok()) return;
  Exchange x;
  // Ends at the first read that brings nothing within 100 ms, or after 16 replies.
  for (unsigned n = 0; n < kMaxStaleReplies && ReadReply(c.readHandle, x, kDrainTimeout); ++n) {
  }
}

BOOL DevReset(const FCJobContext& c) {
  Exchange x = Transact(c, Packet({0xEC, 0xAE, 0x00, 0x00}));
  return x.replied() || x.outcome == Outcome::Debug;
}

BOOL DevReportPage(const FCJobContext& c, unsigned page, unsigned percent) {
  // Both numbers are cut to one byte, so page 257 is sent as 1. The reply is read although it is
  // not used, which keeps it from being taken for the answer to the next packet.
  Transact(c, Packet({0xEC, 0xA2, static_cast<std::uint8_t>(page), static_cast<std::uint8_t>(percent)}));
  return TRUE;
}

BOOL DevPrePrint(const FCJobContext& c) {
  Transact(c, Packet({0xE0, 0x73, 0x01, 0x01, 0x04}));
  return TRUE;
}

// The value is the last size bytes of the reply, highest first. With a count of 9 and size 4 it is
// bytes 8 to 11, and 00 01 02 03 there gives 0x00010203. On failure, which includes a debug
// handle, *value is left alone.
bool DevGetVariable(const FCJobContext& c, DeviceVariable v, int size, std::uint32_t* value) {
  Exchange x = Transact(c, Packet({0xE0, 0x81, 0x00, 0x02, v.group, v.item}));
  if (!x.replied()) return false;
  const std::size_t last = LastByteIndex(x.reply);
  // Keeps the start index below from wrapping round when the reply is shorter than the value.
  if (last + 1 < static_cast<std::size_t>(size)) return false;
  std::uint32_t result = 0;
  for (std::size_t i = last + 1 - static_cast<std::size_t>(size); i <= last; ++i) result = result << 8 | x.reply[i];
  *value = result;
  return true;
}

// Group 1 is the left side and group 2 the right. A side that cannot be read keeps the caller's
// value and the result is TRUE all the same, so both outputs should be set beforehand.
BOOL DevQueryCartIds(const FCJobContext& c, std::uint8_t* left, std::uint8_t* right) {
  std::uint32_t v = 0;
  if (DevGetVariable(c, {1, 1}, 1, &v)) *left = CartridgeTypeOf(static_cast<std::uint8_t>(v));
  if (DevGetVariable(c, {2, 1}, 1, &v)) *right = CartridgeTypeOf(static_cast<std::uint8_t>(v));
  return TRUE;
}

BOOL DevQueryCartChanged(const FCJobContext& c, std::uint8_t* left, std::uint8_t* right) {
  std::uint32_t v = 0;
  if (DevGetVariable(c, {1, 2}, 1, &v)) *left = ChangedFlagOf(static_cast<std::uint8_t>(v));
  if (DevGetVariable(c, {2, 2}, 1, &v)) *right = ChangedFlagOf(static_cast<std::uint8_t>(v));
  return TRUE;
}

// Each count is a separate exchange with its own lock. A count that cannot be read keeps the value
// already in the structure.
BOOL DevQueryDotCounts(const FCJobContext& c, DotCounts* counts) {
  struct Item {
    std::uint8_t item;
    std::uint32_t DotCounts::*field;
  };
  static constexpr Item kItems[] = {{1, &DotCounts::c}, {2, &DotCounts::m},  {3, &DotCounts::y},
                                    {0, &DotCounts::k}, {5, &DotCounts::sc}, {6, &DotCounts::sm}};
  for (const Item& i : kItems) {
    std::uint32_t v = 0;
    if (DevGetVariable(c, {4, i.item}, 4, &v)) counts->*i.field = v;
  }
  return TRUE;
}

BOOL DevSetDotCounts(const FCJobContext& c, const DotCounts& counts) {
  std::vector<std::uint8_t> p = Packet({0xE0, 0x81, 0x00, 0x01, 0x00, 0x06});
  // The final 6 of the packet's head is the number of entries that follow, and must change along
  // with this table.
  const std::pair<std::uint8_t, std::uint32_t> entries[] = {{0, counts.k}, {1, counts.c},  {2, counts.m},
                                                            {3, counts.y}, {5, counts.sc}, {6, counts.sm}};
  for (auto [item, value] : entries) {
    p.insert(p.end(), {0x04, item, 0x04});
    PutBigEndian(p, value, 4);
  }
  // Packet counted only the head. Here the head of 10 bytes and six entries of 7 make 52, so the
  // count becomes 49.
  p[2] = static_cast<std::uint8_t>(p.size() - 3);
  Transact(c, p);
  return TRUE;
}

// The values are zeroed first, so one that cannot be read comes back as 0 instead of keeping what
// the caller had.
BOOL DevQueryAlignment(const FCJobContext& c, AlignmentValues* values) {
  *values = AlignmentValues{};
  struct Item {
    std::uint8_t item;
    std::uint8_t AlignmentValues::*field;
  };
  static constexpr Item kItems[] = {{0, &AlignmentValues::a}, {1, &AlignmentValues::b}, {4, &AlignmentValues::c},
                                    {5, &AlignmentValues::d}, {6, &AlignmentValues::h}};
  for (const Item& i : kItems) {
    std::uint32_t v = 0;
    if (DevGetVariable(c, {3, i.item}, 1, &v)) values->*i.field = static_cast<std::uint8_t>(v);
  }
  return TRUE;
}

BOOL DevSetAlignment(const FCJobContext& c, const AlignmentValues& v) {
  std::vector<std::uint8_t> p = Packet({0xE0, 0x81, 0x00, 0x01, 0x00, 0x05});
  const std::pair<std::uint8_t, std::uint8_t> entries[] = {{0, v.a}, {1, v.b}, {4, v.c}, {5, v.d}, {6, v.h}};
  for (auto [item, value] : entries) p.insert(p.end(), {0x03, item, 0x01, value});
  // 10 bytes of head and five entries of 4 make 30, so the count becomes 27.
  p[2] = static_cast<std::uint8_t>(p.size() - 3);
  Transact(c, p);
  return TRUE;
}

BOOL DevInstallCartStart(const FCJobContext& c) {
  Exchange x = Transact(c, Packet({0xEC, 0xA3, 0xFF, 0x00}));
  if (x.outcome == Outcome::Debug) return TRUE;
  // A reply with 0xFF in byte 7 counts as a failure, as does no reply; DevInstallCartEnd judges
  // its answer in the same way.
  return x.replied() && x.At(7) != 0xFF;
}

BOOL DevInstallCartEnd(const FCJobContext& c) {
  Exchange x = Transact(c, Packet({0xEC, 0xA3, 0x00, 0x00}));
  if (x.outcome == Outcome::Debug) return TRUE;
  return x.replied() && x.At(7) != 0xFF;
}

// Writes a cartridge id back as the reverse of CartridgeTypeOf, for instance 0x50 for kCartColor.
// The left side accepts only the two colour types and the right only black and photo; for other
// types nothing is sent.
BOOL DevClearCartIds(const FCJobContext& c, std::uint8_t leftType, std::uint8_t rightType) {
  auto write = [&](std::uint8_t group, std::uint8_t id) {
    Transact(c, Packet({0xE0, 0x81, 0x00, 0x01, 0x00, 0x01, group, 0x01, 0x01, id}));
  };
  if (leftType == kCartColor) write(1, 0x50);
  if (leftType == kCartColorHigh) write(1, 0x60);
  if (rightType == kCartBlack) write(2, 0x30);
  if (rightType == kCartBlackHigh) write(2, 0x40);
  if (rightType == kCartPhoto) write(2, 0x70);
  return TRUE;
}

// One packet with two entries sets item 2, the one DevQueryCartChanged reads, to 0 in both groups.
BOOL DevClearCartChanged(const FCJobContext& c) {
  Transact(c, Packet({0xE0, 0x81, 0x00, 0x01, 0x00, 0x02, 0x01, 0x02, 0x01, 0x00, 0x02, 0x02, 0x01, 0x00}));
  return TRUE;
}

DeviceStatusCode DevQueryStatus(const FCJobContext& c) {
  if (!Debug(c)) {
    // Requests still pending on the direct handles are dropped first, so that an old read cannot
    // take the status reply.
    CancelDirect(c.writeHandle);
    CancelDirect(c.readHandle);
  }
  Exchange x = Transact(c, Packet({0xEC, 0xAD, 0x00, 0x00}));
  switch (x.outcome) {
    case Outcome::Debug: return kStatusReady;
    case Outcome::Replied:
    case Outcome::NoReply: return StatusCodeOf(x.At(6));  // no answer: a zeroed buffer, off-line
    default: return kStatusNoResponse;
  }
}

// Differs from DevQueryStatus in two ways: a pending read is left alone, and a missing reply gives
// kStatusNoResponse instead of off-line.
DeviceStatusCode DevReadStatus(const FCJobContext& c) {
  if (!Debug(c)) CancelDirect(c.writeHandle);
  Exchange x = Transact(c, Packet({0xEC, 0xAD, 0x00, 0x00}));
  if (x.outcome == Outcome::Debug) return kStatusReady;
  if (!x.replied()) return kStatusNoResponse;
  return StatusCodeOf(x.At(6));
}

BOOL DevFeedPaper(const FCJobContext& c, HANDLE printer) {
  const std::uint32_t mm = ReadPrinterDword(printer, u"FeedPaper").value_or(kDefaultFeedMm);
  if (mm == 0) return TRUE;
  // Turns millimetres into 1/1200 inch, rounded down: 10 mm gives 120000 / 254 = 472, or 0x01D8.
  // The command has two bytes for it, which is enough up to 1387 mm.
  const std::uint32_t n = mm * 12000 / 254;
  std::vector<std::uint8_t> command{0x1B, 0x23, 0x40, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n),
                                    0x00, 0x00, 0x00};
  std::uint8_t sum = 0;
  // The last byte is the sum of bytes 1 to 6, cut to 8 bits; the leading 0x1B is left out. For 10
  // mm, 0x23 + 0x40 + 0x01 + 0xD8 = 0x13C, so 0x3C is sent.
  for (int i = 1; i <= 6; ++i) sum = static_cast<std::uint8_t>(sum + command[static_cast<std::size_t>(i)]);
  command[7] = sum;
  if (c.ioMode == kIoModeAnnounced) {
    // A K880 takes stream bytes only as announced ones.
    const std::uint8_t announce[] = {0xA5, 0x00, 0x00, static_cast<std::uint8_t>(command.size()),
                                     0xEC, 0xAC, 0x00, 0x00};
    Exchange a = Transact(c, announce, false);
    // If the announcement fails, the command is not sent, since its bytes would arrive
    // unannounced.
    if (a.outcome != Outcome::Replied && a.outcome != Outcome::Debug) return FALSE;
  }
  Exchange x = Transact(c, command, false);
  return x.outcome == Outcome::Replied || x.outcome == Outcome::Debug;
}

// Returns 1 when work may go on and 0 when it must stop, the latter after a reset if there is a
// device. *seen is written only once a status has been asked for.
int DevRecover(const FCJobContext& c, DeviceStatusCode* seen) {
  if (NoDevice(c) && !Debug(c)) {
    InfoBox(9);
    return 0;
  }
  CancelDirect(c.writeHandle);
  const DeviceStatusCode status = DevQueryStatus(c);
  if (seen) *seen = status;
  if (ReportDeviceStatus(status)) return 1;
  DevReset(c);
  return 0;
}

// Ready codes give 1 without a box. Conditions put as a question give 1 only if the user chooses
// OK, errors show a box and give 0, and an unlisted code gives 0 silently.
int ReportDeviceStatus(DeviceStatusCode code) {
  auto question = [](UINT id) { return QuestionBox(id) == IDOK ? 1 : 0; };
  auto error = [](UINT id) {
    ErrorBox(id);
    return 0;
  };
  switch (code) {
    case kStatusReady:
    case kStatusReadyBusy: return 1;
    case kStatusOffline: return error(4);
    case kStatusNoResponse: return error(19);
    case kStatusPaperJam: return error(10);
    case kStatusFatal: return error(12);
    case kStatusOutOfPaper: return question(11);
    case kStatusDoorOpen: return question(13);
    case kStatusLeftCartMissing: return question(14);
    case kStatusRightCartMissing: return question(15);
    case kStatusDeviceInUse: return question(16);
    case kStatusLeftCartTypeError: return error(17);
    case kStatusRightCartTypeError: return error(18);
    default: return 0;
  }
}

namespace {
// Pairs a printer data name with its field, so that reading and writing run over one table and
// cannot disagree about a name.
struct DotName {
  const char16_t* name;
  std::uint32_t DotCounts::*field;
};
constexpr DotName kDotNames[] = {{u"DotCount_C", &DotCounts::c},   {u"DotCount_M", &DotCounts::m},
                                 {u"DotCount_Y", &DotCounts::y},   {u"DotCount_K", &DotCounts::k},
                                 {u"DotCount_sc", &DotCounts::sc}, {u"DotCount_sm", &DotCounts::sm}};
struct AlignName {
  const char16_t* name;
  std::uint8_t AlignmentValues::*field;
};
constexpr AlignName kAlignNames[] = {{u"Alignment_A", &AlignmentValues::a}, {u"Alignment_B", &AlignmentValues::b},
                                     {u"Alignment_C", &AlignmentValues::c}, {u"Alignment_D", &AlignmentValues::d},
                                     {u"Alignment_H", &AlignmentValues::h}};
}  // namespace

// A missing count becomes 0, whatever the structure held before.
void GetDotCountData(HANDLE printer, DotCounts* counts) {
  *counts = DotCounts{};
  for (const DotName& n : kDotNames) counts->*n.field = ReadPrinterDword(printer, n.name).value_or(0);
}

void SetDotCountData(HANDLE printer, const DotCounts& counts) {
  for (const DotName& n : kDotNames) WritePrinterDword(printer, n.name, counts.*n.field);
}

// Unlike the dot counts, a missing value leaves the field as it was, so the caller can fill in
// defaults first. A stored number is cut to its low byte, so 256 reads as 0.
void GetAlignmentData(HANDLE printer, AlignmentValues* values) {
  for (const AlignName& n : kAlignNames)
    if (auto v = ReadPrinterDword(printer, n.name)) values->*n.field = static_cast<std::uint8_t>(*v);
}

void SetAlignmentData(HANDLE printer, const AlignmentValues& values) {
  for (const AlignName& n : kAlignNames) WritePrinterDword(printer, n.name, values.*n.field);
}

}  // namespace mfp::monitor
