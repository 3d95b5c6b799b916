// The simulated printer behind the USB face (see printer_model.h).
#include "device/printer_model.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/machine/private_files.h"

namespace mfp::device {
namespace {

// Plays the device end of a USB link: Accept sorts what the host sends into command packets, which
// TakePacket answers, and page data, which TakeStream feeds to the current job's SimulatedPrinter.
// PrinterState is the single source of the status byte, so commands, scripted faults and user
// actions act on one another through it. Finished jobs move from memory to files in the page
// store, and the oldest leave it when it grows past its limit. lock_ guards that state and is
// already held where Answer, Log, KeepEntry and the methods ending in Locked run. Timed work goes
// through Schedule to one worker thread, which runs it with no lock held, and Apply reaches the
// face only after lock_ is released.
constexpr std::uint8_t kFrame = 0xA5;
constexpr std::uint8_t kHostClass = 0x50;

// The 12-byte event a K770 sends when paper is loaded after an out-of-paper
// stop.
constexpr std::uint8_t kReadyEvent[] = {0xA5, 0x00, 0x09, 0x40, 0xF0, 0x73, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00};
// The length 0x0005 counts the five bytes after it, 8 bytes in all. It goes out in the same reply
// as the echo, ahead of it.
constexpr std::uint8_t kBusyReply[] = {0xA5, 0x00, 0x05, 0x41, 0xFF, 0x01, 0x00, 0x00};

// The busy variant counts as ready too: stream data is still taken in that state.
bool IsReady(std::uint8_t status) { return status == kStatusReady || status == kStatusReadyBusy; }

// The event code of a status event for a status byte.
std::uint8_t EventCodeOf(std::uint8_t status) {
  // Callers ask only for a status that is not ready, so the default is left with the cartridge
  // conditions.
  switch (status) {
    case kStatusOutOfPaper: return 1;
    case kStatusPaperJam: return 2;
    case kStatusDoorOpen: return 3;
    case kStatusFatal: return 4;
    case kStatusInUse: return 6;
    default: return 5;  // a cartridge missing or of the wrong type
  }
}

const char* ConditionText(std::uint8_t status) {
  switch (status) {
    case kStatusOutOfPaper: return "out of paper";
    case kStatusPaperJam: return "paper jam";
    case kStatusDoorOpen: return "door open";
    case kStatusFatal: return "fatal error";
    case kStatusInUse: return "in use";
    case kStatusLeftMissing: return "left cartridge missing";
    case kStatusRightMissing: return "right cartridge missing";
    case kStatusLeftType: return "left cartridge of the wrong type";
    case kStatusRightType: return "right cartridge of the wrong type";
    default: return "ready";
  }
}

// Shows at most max bytes: 40 bytes give 32 pairs and then " ...". The buffer fits a space, two
// digits and the terminator.
std::string Hex(std::span<const std::uint8_t> bytes, std::size_t max = 32) {
  std::string out;
  char b[4];
  for (std::size_t i = 0; i < bytes.size() && i < max; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
    out += b;
  }
  if (bytes.size() > max) out += " ...";
  return out;
}

// The length byte counts the class byte and the body, so a body of 5 gives length 6 and a frame of
// 9 bytes. The high length byte r[1] stays zero, which limits a body to 254 bytes.
std::vector<std::uint8_t> Frame(std::uint8_t replyClass, std::initializer_list<std::uint8_t> body) {
  std::vector<std::uint8_t> r(4 + body.size());
  r[0] = kFrame;
  r[2] = static_cast<std::uint8_t>(body.size() + 1);
  r[3] = replyClass;
  std::copy(body.begin(), body.end(), r.begin() + 4);
  return r;
}

// The page store's room as a user reads it: "512 MiB", "669 bytes".
std::string StoreRoom(std::uint64_t bytes) {
  // Only whole multiples are shortened: 536870912 becomes "512 MiB", while one and a half MiB is
  // printed as 1572864 bytes.
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

// The first condition that holds wins, so the order of the tests is the priority: a jam with the
// door open reports the jam. The result is worked out afresh from the state at each call, so
// nothing needs updating when a field changes.
std::uint8_t StatusByteOf(const PrinterState& s) {
  if (s.fatal) return kStatusFatal;
  if (s.jammed) return kStatusPaperJam;
  if (s.doorOpen) return kStatusDoorOpen;
  if (!s.paperLoaded) return kStatusOutOfPaper;
  // One cartridge prints (its head alone); none stops the device.
  if (s.leftCartridge == kCartridgeNone && s.rightCartridge == kCartridgeNone) return kStatusLeftMissing;
  if (s.inUse) return kStatusInUse;
  // An empty slot passes both type checks, because the case of two empty slots has already
  // returned above.
  if (s.leftCartridge != kCartridgeNone && s.leftCartridge != kCartridgeColour &&
      s.leftCartridge != kCartridgeColourHigh)
    return kStatusLeftType;
  if (s.rightCartridge != kCartridgeNone && s.rightCartridge != kCartridgeBlack &&
      s.rightCartridge != kCartridgeBlackHigh && s.rightCartridge != kCartridgePhoto)
    return kStatusRightType;
  return s.busy ? kStatusReadyBusy : kStatusReady;
}

std::string DescribeEntry(const WireEntry& e) {
  // Indexed by the value of WireEntry::Kind, so the order must follow that enum.
  static const char* const kinds[] = {"packet", "stream", "reply", "read", "note"};
  std::ostringstream out;
  out << e.tick << " ms " << kinds[static_cast<int>(e.kind)];
  // The length is that of the whole transfer; a stream entry keeps no more than its first 16
  // bytes, so the two can differ.
  if (e.kind != WireEntry::Kind::Note) out << " " << e.length << " B";
  if (!e.bytes.empty()) out << " [" << Hex(e.bytes) << "]";
  if (!e.text.empty()) out << " " << e.text;
  return out.str();
}

// What the model does at the face once its lock is let go.
struct PrinterModel::Effects {
  std::vector<std::vector<std::uint8_t>> replies;
  // Set when a hold or condition that kept stream data back may have ended, so that the face is
  // told.
  bool outReady = false;
};

// A job goes from open to ended, then to stored, and perhaps to gone. Its place in jobs_ never
// changes, since jobs are appended and not removed, so an index stays valid for callers and for
// file names.
struct PrinterModel::Job {
  // Null once stored is true; test stored before using it.
  std::unique_ptr<SimulatedPrinter> printer;
  std::uint64_t bytes = 0;
  bool ended = false;
  bool stored = false;  // its pages are all in the page store, not in memory
  // Filled in only when the job becomes stored. Until then the count comes from printer->pages().
  std::size_t pages = 0;
  std::vector<std::string> problems;  // kept when the pages are stored
  std::size_t storedPages = 0;        // its first pages, in the page store (their planes dropped)
  std::uint64_t storeBytes = 0;       // the bytes of their files
  bool gone = false;                  // its pages left the page store
  std::uint64_t started = 0;          // the platform clock at its first stream byte
};

PrinterModel::PrinterModel(Options options) : options_(std::move(options)) {
  // Overrides the caller's option: on the K880 the echo comes without a busy reply before it.
  if (options_.model->deviceModel == kModelK880) options_.busyBeforeEcho = false;
  if (!options_.pageStore.empty()) {
    std::error_code ec;
    // File names start again at job 1 with each model, so files already in the folder would be
    // mistaken for this model's pages. Whatever the folder held is deleted.
    std::filesystem::remove_all(options_.pageStore, ec);
    platform::MakePrivateFolders(options_.pageStore, &ec);
  }
  // An auto-reset event keeps a signal until a wait takes it, so a SetEvent that falls between the
  // worker's look at tasks_ and its wait is not lost.
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Started after wake_ exists, because the worker waits on it as soon as it finds no task due.
  worker_ = CreateThread(nullptr, 0, WorkerMain, this, 0, nullptr);
}

PrinterModel::~PrinterModel() {
  {
    // stopping_ is set before the event, so the worker sees it when it wakes. An action already
    // running is finished, tasks still queued are not run, and the handles are closed only after
    // the thread has ended.
    std::lock_guard lock(taskLock_);
    stopping_ = true;
  }
  SetEvent(wake_);
  WaitForSingleObject(worker_, INFINITE);
  CloseHandle(worker_);
  CloseHandle(wake_);
}

std::shared_ptr<UsbFace> PrinterModel::MakeFace(const std::shared_ptr<PrinterModel>& model, UsbFaceOptions options) {
  // The face takes the printer's own model, whatever the caller put in the options, so the two
  // cannot disagree.
  options.model = model->options_.model;
  auto face = std::make_shared<UsbFace>(std::move(options), model);
  PrinterModel* m = model.get();  // the face owns the model
  face->SetReadObserver([m](std::span<const std::uint8_t> bytes) { m->ReadObserved(bytes); });
  std::lock_guard lock(model->lock_);
  // face_ does not keep the face alive (Face() has to lock it), which avoids a cycle in which face
  // and model hold each other.
  model->face_ = face;
  return face;
}

// Returns null once the face is gone; Apply then does nothing.
std::shared_ptr<UsbFace> PrinterModel::Face() const {
  std::lock_guard lock(lock_);
  return face_.lock();
}

// ---- The wire ----

OutTake PrinterModel::Accept(std::span<const std::uint8_t> bytes, UsbFace& face) {
  // Held until the packet or stream has been dealt with, so state, job and replies change as one
  // step for other threads.
  std::unique_lock lock(lock_);
  bool packet;
  if (options_.model->deviceModel == kModelK880) {
    // The K880 goes by count: after an announcement of 40000 bytes, a 16384-byte transfer leaves
    // 23616, and everything is stream data until the count reaches 0.
    packet = announced_ == 0;
  } else {
    // The other models go by position: 0xA5 opens a packet only between stream commands. In the
    // middle of a command the same byte is page data and must reach the parser.
    const bool boundary = !jobOpen_ || CurrentJob().printer->parser().atCommandBoundary();
    packet = boundary && !bytes.empty() && bytes[0] == kFrame;
  }
  return packet ? TakePacket(bytes, face) : TakeStream(bytes, face);
}

OutTake PrinterModel::TakePacket(std::span<const std::uint8_t> b, UsbFace& face) {
  // Tested before the general packet check, because bytes 1 to 3 hold a 24-bit big-endian byte
  // count here and not a length. A5 01 00 00 EC AC 00 00 announces 65536 bytes. No reply is sent.
  if (b.size() == 8 && b[0] == kFrame && b[4] == 0xEC && b[5] == 0xAC && b[6] == 0 && b[7] == 0) {
    const std::uint64_t n = static_cast<std::uint64_t>(b[1]) << 16 | b[2] << 8 | b[3];
    Log(WireEntry::Kind::Packet, b, b.size(), "announce " + std::to_string(n));
    if (options_.model->deviceModel == kModelK880) announced_ = n;
    return OutTake::All();
  }
  // Bytes 1 and 2 are a big-endian count of what follows them: a length of 5 means a transfer of 8
  // bytes. Anything else is noted as a problem and swallowed whole without a reply.
  if (b.size() < 5 || b[0] != kFrame || b[3] != kHostClass ||
      b.size() != 3u + (static_cast<std::size_t>(b[1]) << 8 | b[2])) {
    Log(WireEntry::Kind::Packet, b, b.size(), "not a packet");
    problems_.push_back("a transfer of " + std::to_string(b.size()) + " bytes that is no device packet: " + Hex(b));
    return OutTake::All();
  }
  Log(WireEntry::Kind::Packet, b, b.size(), "");
  const std::size_t n = b.size();
  const std::uint8_t status = StatusByteOf(state_);
  const bool k880 = options_.model->deviceModel == kModelK880;
  // Compares from byte 4, just after the class byte. A packet too short for the prefix does not
  // match, so the comparison stays inside the transfer.
  auto cmd = [&](std::initializer_list<std::uint8_t> prefix) {
    if (n < 4 + prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), b.begin() + 4);
  };

  if (cmd({0x03, 0x04}) && n == 8) {
    std::vector<std::uint8_t> reply;
    if (options_.busyBeforeEcho) reply.assign(std::begin(kBusyReply), std::end(kBusyReply));
    // The host's own packet goes back unchanged, class byte included; with the busy reply in front
    // the answer is 16 bytes.
    reply.insert(reply.end(), b.begin(), b.end());
    Answer(std::move(reply), face, "echo");
  } else if (cmd({0x05, 0x00}) && n == 9) {
    std::uint8_t token = state_.jobToken;
    // A delayed start answers token 0 and leaves an open job alone. After DelayToken(2), two
    // starts get 0 and the third gets the real token.
    if (tokenDelays_) {
      --tokenDelays_;
      token = 0;
    } else {
      // Only the old job is closed here. The new one comes into being with its first stream bytes,
      // in CurrentJob.
      if (jobOpen_) CloseJobLocked("a new job started");
    }
    Answer(Frame(0x40, {0x05, 0x00, 0x00, 0x00, token}), face, "start job");
  } else if (cmd({0x05, 0x01}) && n == 9) {
    // Outside the K880, a stopped device answers with its condition as a class 0x42 event and the
    // job stays open, so the host has to ask again later. The K880 closes the job whatever its
    // status.
    if (!IsReady(status) && !k880) {
      Answer(Frame(0x42, {0xF0, 0x73, 0x01, EventCodeOf(status)}), face, ConditionText(status));
    } else {
      if (jobOpen_) CloseJobLocked("end job");
      Answer(Frame(0x40, {0x05, 0x01, 0x00, 0x00, b[8]}), face, "end job");
    }
  } else if (cmd({0x05, 0x02})) {
    std::uint8_t done = 1;
    // Each delayed query uses up one count and reports "not done"; the job itself is not touched.
    if (jobEndDelays_) {
      --jobEndDelays_;
      done = 0;
    }
    Answer(Frame(0x40, {0x05, 0x02, 0x00, done, 0x00}), face, done ? "job done" : "job not done");
  } else if (cmd({0xE0, 0x73})) {
    Answer(Frame(0x40, {0xE0, 0x73, 0x00, 0x00}), face, "pre-print");
  } else if (cmd({0xE0, 0x81, 0x00, 0x02}) && n == 10) {
    const std::uint8_t group = b[8], item = b[9];
    std::uint32_t value = 0;
    int size = 1;
    bool known = true;
    if (group == 1 || group == 2) {
      const bool left = group == 1;
      if (item == 1) value = left ? state_.leftCartridge : state_.rightCartridge;
      else if (item == 2) value = left ? state_.leftChanged : state_.rightChanged;
      else known = false;
    } else if (group == 3) {
      // Maps the item number to an index in alignment: items 0, 1, 4, 5 and 6 go to 0 to 4, and -1
      // marks items that do not exist. The write branch below has the same table, and the two must
      // agree.
      static constexpr int slots[] = {0, 1, -1, -1, 2, 3, 4};
      if (item < 7 && slots[item] >= 0) value = state_.alignment[slots[item]];
      else known = false;
    } else if (group == 4 && item < 7 && item != 4) {
      value = state_.dotCounters[item];
      // Dot counters are sent as four bytes, the other variables as one.
      size = 4;
    } else {
      known = false;
    }
    // An unknown variable is still answered, with a single zero byte, so the host is not left
    // waiting.
    if (!known) problems_.push_back("read of an unknown variable " + Hex(b.subspan(8, 2)));
    // 7 + size counts the class byte, four command bytes, group, item and the value: 8 for a
    // one-byte variable, 11 for a dot counter.
    std::vector<std::uint8_t> reply{kFrame, 0, static_cast<std::uint8_t>(7 + size), 0x40, 0xE0, 0x81, 0x00, 0x02,
                                    group, item};
    // Highest byte first: a counter of 0x00012345 goes out as 00 01 23 45.
    for (int i = size - 1; i >= 0; --i) reply.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    Answer(std::move(reply), face, "variable");
  } else if (cmd({0xE0, 0x81, 0x00, 0x01}) && n >= 10) {
    // Entries {group, item, size, value (big-endian)}, their number in byte 9.
    std::size_t at = 10;
    const unsigned count = b[9];
    bool bad = false;
    for (unsigned e = 0; e < count && !bad; ++e) {
      // The order matters: the first test makes sure the size byte at + 2 is inside the packet
      // before it is read. Sizes run from 1 to 4, which is what value can hold.
      if (at + 3 > n || at + 3 + b[at + 2] > n || b[at + 2] == 0 || b[at + 2] > 4) {
        bad = true;
        break;
      }
      const std::uint8_t group = b[at], item = b[at + 1], size = b[at + 2];
      std::uint32_t value = 0;
      for (int i = 0; i < size; ++i) value = value << 8 | b[at + 3 + i];
      // Steps over the three header bytes and the value: the entry 03 05 01 0A at offset 10 sets
      // alignment[3] to 10 and leaves at on 14.
      at += 3 + size;
      if (group == 1 || group == 2) {
        std::uint8_t& id = group == 1 ? state_.leftCartridge : state_.rightCartridge;
        std::uint8_t& changed = group == 1 ? state_.leftChanged : state_.rightChanged;
        // Entries are applied as they are read, so those ahead of a bad one stay in force.
        if (item == 1) id = static_cast<std::uint8_t>(value);
        else if (item == 2) changed = static_cast<std::uint8_t>(value);
        else bad = true;
      } else if (group == 3) {
        static constexpr int slots[] = {0, 1, -1, -1, 2, 3, 4};
        if (item < 7 && slots[item] >= 0) state_.alignment[slots[item]] = static_cast<std::uint8_t>(value);
        else bad = true;
      } else if (group == 4 && item < 7 && item != 4) {
        state_.dotCounters[item] = value;
      } else {
        bad = true;
      }
    }
    // Bytes left over after the last entry count as malformed too. The host gets the same answer
    // either way; the fault shows only in ProtocolProblems.
    if (bad || at != n) problems_.push_back("a malformed variable write: " + Hex(b));
    Answer(Frame(0x40, {0xE0, 0x81, 0x00, 0x00}), face, "variables set");
  } else if (cmd({0xEC, 0xA4}) && n == 8) {
    // A stopped device reports 2 here, whatever the busy variable holds.
    const std::uint8_t busy = IsReady(status) ? state_.busy : 2;
    Answer(Frame(0x40, {0xEC, 0xA4, busy, 0x00}), face, "busy");
  } else if (cmd({0xEC, 0xAD}) && n == 8) {
    Answer(StatusReply(), face, ConditionText(status));
  } else if (cmd({0xEC, 0xAE}) && n == 8) {
    // Reset lifts the fatal error alone. Missing paper, a jam or an open door remain and still
    // stop the next stream transfer.
    state_.fatal = false;
    stoppedOn_ = 0;
    lastTaken_ = 0;
    announced_ = 0;
    if (jobOpen_) CloseJobLocked("reset");
    Answer(Frame(0x40, {0xEC, 0xAE, 0x00, 0x00}), face, "reset");
  } else if (cmd({0xEC, 0xA2}) && n == 8) {
    Answer(Frame(0x40, {0xEC, 0xA2, 0x00, 0x00}), face, "page " + std::to_string(b[6]) + " " +
                                                              std::to_string(b[7]) + "%");
  } else if (cmd({0xEC, 0xA3}) && n == 8) {
    Answer(Frame(0x40, {0xEC, 0xA3, 0x00, static_cast<std::uint8_t>(refuseCartridgeChange_ ? 0xFF : 0x00)}), face,
           b[6] ? "cartridge change start" : "cartridge change end");
  } else {
    // Taken from the bus but left without a reply.
    problems_.push_back("an unknown device packet: " + Hex(b));
  }
  return OutTake::All();
}

std::vector<std::uint8_t> PrinterModel::StatusReply() const {
  const std::uint8_t status = StatusByteOf(state_);
  // Out of paper, the K880 adds how much of the refused transfer it took, in three big-endian
  // bytes: 4096 gives 00 10 00 and a reply of 10 bytes where the plain one has 8. The cap keeps a
  // larger count from wrapping.
  if (options_.model->deviceModel == kModelK880 && status == kStatusOutOfPaper) {
    const auto c = static_cast<std::uint32_t>(std::min<std::uint64_t>(lastTaken_, 0xFFFFFF));
    return Frame(0x40, {0xEC, 0xAD, status, static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                        static_cast<std::uint8_t>(c)});
  }
  return Frame(0x40, {0xEC, 0xAD, status, 0x00});
}

OutTake PrinterModel::TakeStream(std::span<const std::uint8_t> b, UsbFace& face) {
  // The number this transfer will have once it is taken or refused. A held transfer does not
  // advance streamWrites_, so it gets the same number when it is offered again.
  const std::uint64_t index = streamWrites_ + 1;
  // A held transfer waits (NAK) until its time is up.
  for (auto it = holds_.begin(); it != holds_.end(); ++it) {
    if (it->write != index) continue;
    // The used hold is removed and the transfer goes on to the refusal checks in this same call.
    if (it->released) {
      holds_.erase(it);
      break;
    }
    // The transfer may be offered many times while held; the entry and the timer are made only the
    // first time.
    if (!it->started) {
      it->started = true;
      Log(WireEntry::Kind::Stream, b.first(std::min<std::size_t>(b.size(), 16)), b.size(), "held");
      // A hold without end gets no timer and lasts until ClearFaults removes it.
      if (it->milliseconds != kForever) {
        const std::uint64_t write = it->write;
        // The task carries the transfer's number and looks the hold up again, since holds_ may
        // have changed by the time it runs. It runs without lock_, so it takes the lock itself and
        // lets go before Apply.
        Schedule(GetTickCount64() + it->milliseconds, [write](PrinterModel& m) {
          Effects effects;
          {
            std::lock_guard lock(m.lock_);
            for (Hold& h : m.holds_)
              if (h.write == write) h.released = true;
            effects.outReady = true;
          }
          m.Apply(std::move(effects));
        });
      }
    }
    return OutTake::Wait();
  }

  // A scripted refusal turns into the device's own condition.
  std::optional<std::size_t> prefix;
  std::optional<PrinterState> restore;  // a momentary condition
  for (auto it = refusals_.begin(); it != refusals_.end(); ++it) {
    // AfterBytes strikes on the transfer that would pass the count. With count at 10000, 8192
    // bytes taken and 4096 offered, the sum 12288 is past it, and the K880 takes the first 1808.
    // Only the first fault that matches is used up per transfer.
    const bool hit = it->when == WriteFault::When::NthWrite ? it->count == index
                                                            : streamBytes_ + b.size() > it->count;
    if (!hit) continue;
    // Other models leave prefix empty, so they take nothing of a refused transfer.
    if (options_.model->deviceModel == kModelK880) {
      if (it->prefix) prefix = std::min(*it->prefix, b.size());
      else if (it->when == WriteFault::When::AfterBytes) prefix = static_cast<std::size_t>(it->count - streamBytes_);
    }
    // Saved before the condition is set, so that putting it back removes exactly that condition.
    if (it->momentary) restore = state_;
    switch (it->condition) {
      case Condition::OutOfPaper: state_.paperLoaded = false; break;
      case Condition::PaperJam: state_.jammed = true; break;
      case Condition::DoorOpen: state_.doorOpen = true; break;
      case Condition::Fatal: state_.fatal = true; break;
      case Condition::InUse: state_.inUse = true; break;
      case Condition::None: break;
    }
    refusals_.erase(it);
    break;
  }

  // Worked out after the scripted fault has changed the state, so a scripted stop and one caused
  // by the user take the same path from here.
  const std::uint8_t status = StatusByteOf(state_);
  std::size_t take = b.size();
  if (!IsReady(status)) take = prefix.value_or(0);
  // Refused transfers count here as well, while streamBytes_ grows only by what was taken.
  // RefuseWrite and HoldWrite build on both totals.
  ++streamWrites_;
  if (take) {
    // Reached only when bytes are taken, so a transfer refused outright opens no job.
    Job& job = CurrentJob();
    job.printer->Feed(b.first(take));
    job.bytes += take;
    streamBytes_ += take;
    // A transfer may run past the announced span; the minimum stops the count at 0 instead of
    // letting it wrap.
    if (announced_) announced_ -= std::min<std::uint64_t>(announced_, take);
    // ESC '*' ends the job; a stream that ends at a command boundary after
    // it starts the next one.
    if (job.printer->parser().jobsEnded() > 0 && job.printer->parser().atCommandBoundary()) {
      CloseJobLocked("end of job");
    } else if (job.printer->pages().size() > job.storedPages + kPagesInMemory + 1) {
      // Allows for the page being printed and kPagesInMemory finished ones. Were that constant 3,
      // with nothing stored yet, the fifth page would bring us here and the first would go to
      // disk.
      StorePagesLocked();
    }
  }
  if (IsReady(status)) {
    Log(WireEntry::Kind::Stream, b.first(std::min<std::size_t>(b.size(), 16)), b.size(), "taken");
    return OutTake::All();
  }
  Log(WireEntry::Kind::Stream, b.first(std::min<std::size_t>(b.size(), 16)), b.size(),
      std::string("refused: ") + ConditionText(status) + (take ? ", " + std::to_string(take) + " taken" : ""));
  // Must come before the state is put back: StatusReply reads state_, and the reply has to show
  // the momentary condition.
  StopOn(status, take, face);
  if (restore) {
    state_ = *restore;
    // With the stop forgotten, a later change by the user does not send a "paper loaded" event for
    // it.
    stoppedOn_ = 0;
  }
  return take ? OutTake::Prefix(take) : OutTake::Refuse();
}

// Leaving full power ends the open job and drops what was in progress: the stop, the announced
// span and the queued replies. The physical state stays, so a printer without paper is still out
// of paper when it wakes.
void PrinterModel::PowerChanged(DEVICE_POWER_STATE state, UsbFace& face) {
  if (state == PowerDeviceD0 || state == PowerDeviceUnspecified) return;
  std::lock_guard lock(lock_);
  // An idle device returns without a note, which keeps plain sleep cycles out of the transcript.
  const bool idle = !jobOpen_ && !stoppedOn_ && !announced_ && face.QueuedReplies() == 0;
  if (idle) return;
  if (jobOpen_) CloseJobLocked("put to sleep");
  stoppedOn_ = 0;
  lastTaken_ = 0;
  announced_ = 0;
  face.DropReplies();
  KeepEntry({GetTickCount64(), WireEntry::Kind::Note, {}, 0, "put to sleep: back to idle"});
}

// lastTaken_ has to be set before the answer, because StatusReply reads it. The K880 reports a
// stop with its ordinary status reply, the others with a class 0x42 event.
void PrinterModel::StopOn(std::uint8_t status, std::size_t taken, UsbFace& face) {
  stoppedOn_ = status;
  lastTaken_ = taken;
  announced_ = 0;  // the refused transfer ends the announced span
  if (options_.model->deviceModel == kModelK880) {
    Answer(StatusReply(), face, ConditionText(status));
  } else {
    Answer(Frame(0x42, {0xF0, 0x73, 0x01, EventCodeOf(status)}), face, std::string("event: ") + ConditionText(status));
  }
}

void PrinterModel::Answer(std::vector<std::uint8_t> reply, UsbFace& face, const std::string& what) {
  // Dropping comes before delaying, so a dropped reply does not use up a delay. Both leave their
  // trace in the transcript.
  if (dropReplies_) {
    --dropReplies_;
    Log(WireEntry::Kind::Reply, reply, reply.size(), what + " (dropped)");
    return;
  }
  if (delayReplies_) {
    --delayReplies_;
    Log(WireEntry::Kind::Reply, reply, reply.size(), what + " (sent in " + std::to_string(replyDelay_) + " ms)");
    // Sent later from the worker thread, so an undelayed answer given in the meantime reaches the
    // host first.
    Schedule(GetTickCount64() + replyDelay_, [reply](PrinterModel& m) {
      Effects effects;
      effects.replies.push_back(reply);
      m.Apply(std::move(effects));
    });
    return;
  }
  Log(WireEntry::Kind::Reply, reply, reply.size(), what);
  face.QueueReply(reply);
}

void PrinterModel::ReadObserved(std::span<const std::uint8_t> bytes) {
  std::vector<Action> due;
  {
    std::lock_guard lock(lock_);
    ++reads_;
    Log(WireEntry::Kind::Read, bytes, bytes.size(), "");
    for (auto it = readTriggers_.begin(); it != readTriggers_.end();) {
      // Triggers hold the running total at which they fire, not a count left to go. They are only
      // collected here; Schedule is called once lock_ is free.
      if (it->afterReads <= reads_) {
        due.push_back(std::move(it->action));
        it = readTriggers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Not from inside the bus call: on the model's thread, at once.
  for (Action& a : due) Schedule(0, std::move(a));
}

// ---- Jobs ----

PrinterModel::Job& PrinterModel::CurrentJob() {
  // The job is opened by its first stream bytes and takes its settings from the options and
  // cartridges of that moment. Later changes to sheet, planes or cartridges reach the next job,
  // not this one.
  if (!jobOpen_) {
    PrinterSetup setup;
    // A nonzero jobPlanes wins; otherwise a photo cartridge on the right means 6 planes, and
    // anything else 4.
    setup.planes = options_.jobPlanes ? options_.jobPlanes : state_.rightCartridge == kCartridgePhoto ? 6 : 4;
    setup.alignA = state_.alignment[0];
    setup.alignB = state_.alignment[1];
    setup.alignC = state_.alignment[2];
    setup.alignD = state_.alignment[3];
    setup.paperCode = options_.paperCode;
    setup.sheet = options_.sheet;
    setup.turned = options_.turned;
    setup.resolution = options_.resolution;
    setup.colourInk = state_.leftCartridge != kCartridgeNone;
    setup.blackOrPhotoInk = state_.rightCartridge != kCartridgeNone;
    setup.parser.keepRecords = false;  // a long job holds its pages' dots, no record a command
    auto job = std::make_unique<Job>();
    job->printer = std::make_unique<SimulatedPrinter>(setup);
    job->started = GetTickCount64();
    jobs_.push_back(std::move(job));
    jobOpen_ = true;
  }
  return *jobs_.back();
}

void PrinterModel::CloseJobLocked(const char* why) {
  if (!jobOpen_) return;
  Job& job = *jobs_.back();
  // Finish comes first: once ended is set, StorePagesLocked treats the last page as complete and
  // may write it out.
  job.printer->Finish();
  job.ended = true;
  jobOpen_ = false;
  // The closing job is the last in jobs_, so the size is its number counted from 1.
  KeepEntry({GetTickCount64(),
             WireEntry::Kind::Note,
             {},
             0,
             "job " + std::to_string(jobs_.size()) + " closed (" + why + ")"});
  StorePagesLocked();
}

// Takes indices from 0 and names them from 1: job 0, page 2 is "job1-page3.bin".
std::filesystem::path PrinterModel::PageFile(std::size_t job, std::size_t page) const {
  return options_.pageStore / ("job" + std::to_string(job + 1) + "-page" + std::to_string(page + 1) + ".bin");
}

void PrinterModel::StorePagesLocked() {
  // Without a page store, pages simply stay in memory.
  if (options_.pageStore.empty()) return;
  // Pages left in memory so far. The allowance is shared by all jobs and handed out from the
  // newest job back.
  std::size_t kept = 0;
  for (std::size_t i = jobs_.size(); i-- > 0;) {
    Job& job = *jobs_[i];
    if (job.stored) break;  // and so are the jobs before it
    const std::size_t pages = job.printer->pages().size();
    // The page being printed stays; so do the newest finished ones.
    const std::size_t finished = job.ended ? pages : pages - std::min<std::size_t>(pages, 1);
    // Were kPagesInMemory 3, a newest job with one finished page would keep it, leaving 2 for the
    // job before. If that one had four finished pages, its first two would be written. The
    // minimums stop the unsigned subtractions from wrapping.
    const std::size_t keep = std::min(finished - std::min(finished, job.storedPages), kPagesInMemory - kept);
    kept += keep;
    // Pages are written in order from the front, so those on disk are the first storedPages of the
    // job. Readers rely on this to tell where a page is.
    for (std::size_t p = job.storedPages; p < finished - keep; ++p) {
      std::string error;
      const std::filesystem::path file = PageFile(i, p);
      // storedPages has not moved yet, so the same page is tried again the next time pages are
      // stored.
      if (!SavePrintedPage(job.printer->pages()[p], file, &error)) {
        problems_.push_back("page store: " + error);
        TrimPageStoreLocked();
        return;  // the page stays in memory
      }
      std::error_code ec;
      const std::uintmax_t size = std::filesystem::file_size(file, ec);
      if (!ec) {
        job.storeBytes += size;
        storeBytes_ += size;
      }
      // Only after the file is written: this drops the page's dots, while its place in pages()
      // stays and later indices still fit.
      job.printer->DropPage(p);
      job.storedPages = p + 1;
    }
    if (job.ended && job.storedPages == pages) {
      // Problems and page count are copied out first, because the reset destroys the decoder that
      // holds them.
      job.problems = job.printer->Problems();
      job.pages = pages;
      job.printer.reset();  // the decoder and what it kept of the pages
      job.stored = true;
    }
  }
  TrimPageStoreLocked();
}

void PrinterModel::TrimPageStoreLocked() {
  // The newest finished job and the one being printed stay.
  const std::size_t kept = jobs_.size() - std::min<std::size_t>(jobs_.size(), jobOpen_ ? 2 : 1);
  // oldestInStore_ only moves forward, and the jobs before it are gone. With five jobs, one still
  // printing, kept is 3 and jobs 0 to 2 may go. If the two that stay exceed the limit by
  // themselves, the store remains above it.
  for (; storeBytes_ > options_.pageStoreBytes && oldestInStore_ < kept; ++oldestInStore_) {
    Job& job = *jobs_[oldestInStore_];
    if (!job.stored) {  // its last pages still in memory: they go too
      job.problems = job.printer->Problems();
      job.pages = job.printer->pages().size();
      job.printer.reset();
      job.stored = true;
    }
    std::error_code ec;
    for (std::size_t p = 0; p < job.storedPages; ++p) std::filesystem::remove(PageFile(oldestInStore_, p), ec);
    // Capped so that the total cannot go below zero and wrap.
    storeBytes_ -= std::min(storeBytes_, job.storeBytes);
    job.storeBytes = 0;
    job.gone = true;
  }
}

void PrinterModel::EndJob() {
  std::lock_guard lock(lock_);
  CloseJobLocked("ended");
}

// A fully stored job comes back with its problems but no pages; JobPages still gives their number
// and WritePagePng reads them one by one. For a job only partly on disk, the stored pages are
// loaded back into their places, with lock_ held throughout.
PrintedJob PrinterModel::JobLocked(std::size_t i) const {
  const auto& j = jobs_[i];
  PrintedJob p;
  if (!j->stored) p.pages = j->printer->pages();
  p.problems = j->stored ? j->problems : j->printer->Problems();
  for (std::size_t page = 0; page < j->storedPages && !j->stored; ++page) {
    std::string error;
    if (auto loaded = LoadPrintedPage(PageFile(i, page), &error)) {
      p.pages[page] = std::move(*loaded);
    } else {
      p.problems.push_back("page store: " + error);
    }
  }
  p.bytes = j->bytes;
  p.ended = j->ended;
  p.started = j->started;
  return p;
}

std::vector<PrintedJob> PrinterModel::Jobs() const {
  std::lock_guard lock(lock_);
  std::vector<PrintedJob> out;
  for (std::size_t i = 0; i < jobs_.size(); ++i) out.push_back(JobLocked(i));
  return out;
}

std::optional<PrintedJob> PrinterModel::JobAt(std::size_t job) const {
  std::lock_guard lock(lock_);
  if (job >= jobs_.size()) return std::nullopt;
  return JobLocked(job);
}

std::size_t PrinterModel::JobCount() const {
  std::lock_guard lock(lock_);
  return jobs_.size();
}

// Counts the page being printed and also pages that have left the store. An unknown job gives 0.
std::size_t PrinterModel::JobPages(std::size_t job) const {
  std::lock_guard lock(lock_);
  if (job >= jobs_.size()) return 0;
  return jobs_[job]->stored ? jobs_[job]->pages : jobs_[job]->printer->pages().size();
}

std::uint64_t PrinterModel::JobStarted(std::size_t job) const {
  std::lock_guard lock(lock_);
  return job < jobs_.size() ? jobs_[job]->started : 0;
}

std::uint64_t PrinterModel::PageBytesInMemory() const {
  std::lock_guard lock(lock_);
  std::uint64_t bytes = 0;
  for (const auto& j : jobs_) {
    // A stored job has no printer left, so it adds nothing.
    if (j->stored) continue;
    for (const auto& page : j->printer->pages())
      for (const auto& plane : page.planes) bytes += plane.MemoryBytes();
  }
  return bytes;
}

bool PrinterModel::WritePagePng(std::size_t job, std::size_t page, const std::filesystem::path& file, int dpi,
                                int jobDpi, std::string* error) const {
  std::filesystem::path stored;
  {
    std::lock_guard lock(lock_);
    if (job >= jobs_.size() || page >= (jobs_[job]->stored ? jobs_[job]->pages : jobs_[job]->printer->pages().size())) {
      if (error) *error = "no page " + std::to_string(page + 1) + " of job " + std::to_string(job + 1);
      return false;
    }
    // Has to be tested before storedPages, which keeps its value when the files are deleted and
    // would point to a file that is no longer there.
    if (jobs_[job]->gone) {
      if (error) {
        *error = "the pages of job " + std::to_string(job + 1) +
                 " are gone: the device keeps the newest jobs' pages, " + StoreRoom(options_.pageStoreBytes) +
                 " of them";
      }
      return false;
    }
    // A page still in memory belongs to a live decoder, so it is drawn under the lock; Accept
    // waits meanwhile.
    if (page >= jobs_[job]->storedPages) return jobs_[job]->printer->WritePng(page, file, dpi, jobDpi, error);
    stored = PageFile(job, page);
  }
  // A stored page is read back outside the lock: the device goes on.
  const auto loaded = LoadPrintedPage(stored, error);
  // The qualifier picks the free function; without it the name would find this member.
  return loaded && device::WritePagePng(*loaded, file, dpi, jobDpi, error);
}

// ---- The user at the device ----

void PrinterModel::Change(const std::function<void(PrinterState&)>& change, const char* note) {
  Effects effects;
  {
    std::lock_guard lock(lock_);
    // The callback runs with lock_ held, so it must not call a method of the model that takes the
    // lock.
    change(state_);
    KeepEntry({GetTickCount64(), WireEntry::Kind::Note, {}, 0, note});
    const std::uint8_t status = StatusByteOf(state_);
    // What counts is the resulting status, not which change was made. After an out-of-paper stop
    // followed by an opened door, loading paper alone sends nothing; closing the door makes the
    // device ready and sends the event.
    if (stoppedOn_ && IsReady(status)) {
      // Paper loaded after an out-of-paper stop: the K770 says so.
      if (stoppedOn_ == kStatusOutOfPaper && options_.model->deviceModel != kModelK880) {
        std::vector<std::uint8_t> event(std::begin(kReadyEvent), std::end(kReadyEvent));
        KeepEntry({GetTickCount64(), WireEntry::Kind::Reply, event, event.size(), "event: paper loaded"});
        effects.replies.push_back(std::move(event));
      }
      stoppedOn_ = 0;
      lastTaken_ = 0;
    }
    // Set after every change, even one that lifts no stop: TakeStream judges a transfer afresh
    // when it is offered again.
    effects.outReady = true;
  }
  Apply(std::move(effects));
}

// Call it without lock_, since Face() takes it. Replies go first, so an event is queued ahead of
// whatever answer a newly offered transfer brings.
void PrinterModel::Apply(Effects effects) {
  auto face = Face();
  if (!face) return;
  for (const auto& r : effects.replies) face->QueueReply(r);
  if (effects.outReady) face->OutReady();
}

void PrinterModel::LoadPaper() {
  // Loading paper clears a jam as well.
  Change([](PrinterState& s) { s.paperLoaded = true, s.jammed = false; }, "paper loaded");
}
void PrinterModel::RunOutOfPaper() { Change([](PrinterState& s) { s.paperLoaded = false; }, "out of paper"); }
void PrinterModel::OpenDoor() { Change([](PrinterState& s) { s.doorOpen = true; }, "door opened"); }
void PrinterModel::CloseDoor() { Change([](PrinterState& s) { s.doorOpen = false; }, "door closed"); }
void PrinterModel::Jam() { Change([](PrinterState& s) { s.jammed = true; }, "paper jam"); }
void PrinterModel::SetFatalError(bool on) {
  Change([on](PrinterState& s) { s.fatal = on; }, on ? "fatal error" : "fatal error cleared");
}
void PrinterModel::SetInUse(bool on) {
  Change([on](PrinterState& s) { s.inUse = on; }, on ? "in use by another host" : "no longer in use");
}
void PrinterModel::InsertCartridge(Slot slot, std::uint8_t id) {
  // Sets the slot's changed variable along with its type; the value stays until the host or
  // EditState writes it. An id of kCartridgeNone empties the slot.
  Change(
      [slot, id](PrinterState& s) {
        (slot == Slot::Left ? s.leftCartridge : s.rightCartridge) = id;
        (slot == Slot::Left ? s.leftChanged : s.rightChanged) = 0x02;
      },
      slot == Slot::Left ? "left cartridge inserted" : "right cartridge inserted");
}

PrinterState PrinterModel::State() const {
  std::lock_guard lock(lock_);
  return state_;
}

void PrinterModel::EditState(const std::function<void(PrinterState&)>& edit) {
  std::lock_guard lock(lock_);
  // The edit works on a copy and only the fields listed below are carried over. Changes to paper,
  // door, jam, fatal or in-use are lost; they belong to Change, which also sends the event and
  // wakes the face.
  PrinterState s = state_;
  edit(s);
  // Only variables that stop nothing.
  state_.alignment = s.alignment;
  state_.dotCounters = s.dotCounters;
  state_.busy = s.busy;
  state_.jobToken = s.jobToken;
  state_.leftChanged = s.leftChanged;
  state_.rightChanged = s.rightChanged;
  state_.leftCartridge = s.leftCartridge;
  state_.rightCartridge = s.rightCartridge;
}

std::uint8_t PrinterModel::StatusByte() const {
  std::lock_guard lock(lock_);
  return StatusByteOf(state_);
}

void PrinterModel::SetJobPlanes(int planes, std::optional<std::uint8_t> paperCode) {
  std::lock_guard lock(lock_);
  // 0 hands the choice back to the cartridge fitted. Takes effect with the next job opened.
  options_.jobPlanes = planes;
  options_.paperCode = paperCode;
}

void PrinterModel::SetSheet(std::optional<Sheet> sheet, bool turned, int resolution) {
  std::lock_guard lock(lock_);
  options_.sheet = sheet;
  options_.turned = turned;
  options_.resolution = resolution;
}

// ---- Faults ----

void PrinterModel::RefuseWrite(const WriteFault& fault) {
  std::lock_guard lock(lock_);
  WriteFault f = fault;
  // Turns a count from now into a running total: refusing the 2nd write after 5 transfers aims at
  // number 7.
  f.count += f.when == WriteFault::When::NthWrite ? streamWrites_ : streamBytes_;
  refusals_.push_back(f);
}

void PrinterModel::HoldWrite(std::uint64_t nth, std::uint32_t milliseconds) {
  std::lock_guard lock(lock_);
  // Counted from now, 1 being the next stream transfer.
  holds_.push_back({streamWrites_ + nth, milliseconds});
}

void PrinterModel::DropReplies(unsigned count) {
  std::lock_guard lock(lock_);
  // Replaces what was left of an earlier count instead of adding to it; the delay counts below
  // work the same way.
  dropReplies_ = count;
}

void PrinterModel::DelayReplies(unsigned count, std::uint32_t milliseconds) {
  std::lock_guard lock(lock_);
  delayReplies_ = count;
  replyDelay_ = milliseconds;
}

void PrinterModel::DelayToken(unsigned count) {
  std::lock_guard lock(lock_);
  tokenDelays_ = count;
}

void PrinterModel::DelayJobEnd(unsigned count) {
  std::lock_guard lock(lock_);
  jobEndDelays_ = count;
}

void PrinterModel::RefuseCartridgeChange(bool refuse) {
  std::lock_guard lock(lock_);
  refuseCartridgeChange_ = refuse;
}

void PrinterModel::ClearFaults() {
  Effects effects;
  {
    std::lock_guard lock(lock_);
    refusals_.clear();
    holds_.clear();
    dropReplies_ = delayReplies_ = tokenDelays_ = jobEndDelays_ = 0;
    refuseCartridgeChange_ = false;
    // A transfer waiting on a hold just removed has to be offered again. Conditions already set in
    // the state remain, and replies already scheduled still go out.
    effects.outReady = true;
  }
  Apply(std::move(effects));
}

// ---- Script ----

void PrinterModel::After(std::uint32_t milliseconds, Action action) {
  // The action runs on the worker thread without a lock, so it may call the model's public
  // methods. A slow one holds up the tasks behind it.
  Schedule(GetTickCount64() + milliseconds, std::move(action));
}

void PrinterModel::AfterReads(unsigned replies, Action action) {
  std::lock_guard lock(lock_);
  // Counted from now, and checked only when a read is observed, so 0 and 1 both fire at the next
  // read.
  readTriggers_.push_back({reads_ + replies, std::move(action)});
}

// taskLock_ is separate because callers such as Answer already hold lock_. The worker lets go of
// taskLock_ before running an action, so the two locks are never taken in the opposite order.
void PrinterModel::Schedule(std::uint64_t due, Action action) {
  {
    std::lock_guard lock(taskLock_);
    tasks_.push_back({due, std::move(action)});
  }
  SetEvent(wake_);
}

DWORD WINAPI PrinterModel::WorkerMain(LPVOID self) {
  static_cast<PrinterModel*>(self)->RunWorker();
  return 0;
}

void PrinterModel::RunWorker() {
  for (;;) {
    Action run;
    DWORD wait = INFINITE;
    {
      std::lock_guard lock(taskLock_);
      if (stopping_) return;
      // Among tasks due at the same time the first in the list is picked, so they run in the order
      // they were added.
      auto first = std::min_element(tasks_.begin(), tasks_.end(),
                                    [](const Task& a, const Task& b) { return a.due < b.due; });
      if (first != tasks_.end()) {
        const std::uint64_t now = GetTickCount64();
        if (first->due <= now) {
          run = std::move(first->action);
          tasks_.erase(first);
        } else {
          // The cap keeps a very long delay from turning into an endless wait; after waking, the
          // time left is worked out again.
          wait = static_cast<DWORD>(std::min<std::uint64_t>(first->due - now, INFINITE - 1));
        }
      }
    }
    if (run) {
      run(*this);
      // Looks again without waiting: several SetEvent calls can merge into one signal, so one
      // wake-up may stand for several tasks.
      continue;
    }
    WaitForSingleObject(wake_, wait);
  }
}

// ---- What it saw ----

void PrinterModel::Log(WireEntry::Kind kind, std::span<const std::uint8_t> bytes, std::uint64_t length,
                       std::string text) {
  KeepEntry({GetTickCount64(), kind, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), length, std::move(text)});
}

void PrinterModel::Note(std::string text) {
  // Takes lock_ itself, so code that already holds it calls KeepEntry instead.
  std::lock_guard lock(lock_);
  KeepEntry({GetTickCount64(), WireEntry::Kind::Note, {}, 0, std::move(text)});
}

void PrinterModel::KeepEntry(WireEntry entry) {
  transcript_.push_back(std::move(entry));
  // At least one entry is kept, even when the option says 0. The oldest go first, and their number
  // is kept for TranscriptDropped.
  while (transcript_.size() > std::max<std::size_t>(options_.transcriptEntries, 1)) {
    transcript_.pop_front();
    ++transcriptDropped_;
  }
}

std::vector<WireEntry> PrinterModel::Transcript() const {
  std::lock_guard lock(lock_);
  return {transcript_.begin(), transcript_.end()};
}

std::uint64_t PrinterModel::TranscriptDropped() const {
  std::lock_guard lock(lock_);
  return transcriptDropped_;
}

void PrinterModel::ClearTranscript() {
  std::lock_guard lock(lock_);
  // Only the transcript is emptied; the protocol problems stay.
  transcript_.clear();
  transcriptDropped_ = 0;
}

std::vector<std::string> PrinterModel::ProtocolProblems() const {
  std::lock_guard lock(lock_);
  return problems_;
}

std::string PrinterModel::Describe() const {
  std::lock_guard lock(lock_);
  std::ostringstream out;
  const PrinterState& s = state_;
  char ids[64];
  std::snprintf(ids, sizeof ids, "left %02X, right %02X", s.leftCartridge, s.rightCartridge);
  char status[8];
  std::snprintf(status, sizeof status, "%02X", StatusByteOf(s));
  out << "printer " << options_.model->name << ": " << ConditionText(StatusByteOf(s)) << " (status " << status
      << "), paper " << (s.paperLoaded ? "loaded" : "out") << ", door " << (s.doorOpen ? "open" : "closed")
      << ", cartridges " << ids << "\n";
  out << "alignment A " << int(s.alignment[0]) << " B " << int(s.alignment[1]) << " C " << int(s.alignment[2])
      << " D " << int(s.alignment[3]) << " H " << int(s.alignment[4]) << "; job token " << int(s.jobToken) << "\n";
  std::size_t pages = 0;
  // Pages that have left the store still count here.
  for (const auto& j : jobs_) pages += j->stored ? j->pages : j->printer->pages().size();
  out << "jobs " << jobs_.size() << (jobOpen_ ? " (one printing)" : "") << ", pages " << pages << ", stream bytes "
      << streamBytes_ << ", protocol problems " << problems_.size() << "\n";
  if (!options_.pageStore.empty()) {
    char used[32];
    std::snprintf(used, sizeof used, "%.1f MiB", static_cast<double>(storeBytes_) / 1048576.0);
    out << "page store " << used << " of its " << StoreRoom(options_.pageStoreBytes);
    // The index of the oldest job still in the store is also the number of jobs gone before it.
    if (oldestInStore_) out << ", the pages of the oldest " << oldestInStore_ << " jobs gone";
    out << "\n";
  }
  return out.str();
}

}  // namespace mfp::device
