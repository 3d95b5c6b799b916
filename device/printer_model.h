// The simulated printer behind the USB face: one model of the machine (its
// paper, door, cartridges, alignment values, dot counters, busy state and
// job token) that answers the host's device packets, prints the command
// stream into pages, refuses data while something stops it, and keeps a
// transcript of everything that crossed the wire.
//
// What the host writes is one of two things:
// - a device packet: 0xA5, a 16-bit big-endian count, class 0x50 and the
//   command, always one whole OUT transfer, answered by exactly one reply
//   (one IN transfer); the data announcement (0xA5, a 24-bit count, EC AC
//   00 00) is a packet without a reply;
// - printer command stream (commands and their data), handed to the page
//   renderer (SimulatedPrinter). A transfer is stream data when the stream
//   is inside a command or its data, or when it does not start with 0xA5.
//   The K880 takes stream data only inside an announced span, and every
//   transfer outside one is a packet.
//
// While a condition stops printing (out of paper, paper jam, door open, a
// fatal error, no cartridge at all or one of the wrong type, the device in
// use by another host) every transfer of stream data is refused whole (the
// transfer stalls): the device keeps none of it. The K770 and the engine then send a status event
// (A5 00 05 42 F0 73 01 ee: 1 out of paper, 2 paper jam, 3 door open, 4 a
// fatal error, 5 a cartridge problem, 6 the device in use); loading paper
// after an out-of-paper stop sends the 12-byte ready event. The K880 sends
// the answer to a status query instead, which for out of paper carries the
// bytes of the refused transfer it took (a K880 may take a prefix before it
// stops). Packets are answered whatever the condition.
//
// Faults count writes as OUT transfers of stream data: the transport sends a
// host write of up to 256 KiB as one transfer.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/printed_page.h"
#include "device/usb_face.h"
#include "device/usb_ids.h"
#include "platform/kernel/kernel.h"

namespace mfp::device {

// Device status bytes, as the answer to a status query carries them.
inline constexpr std::uint8_t kStatusReady = 0x03;
inline constexpr std::uint8_t kStatusReadyBusy = 0x83;
inline constexpr std::uint8_t kStatusPaperJam = 0x08;
inline constexpr std::uint8_t kStatusFatal = 0x0B;
inline constexpr std::uint8_t kStatusOutOfPaper = 0x0C;
inline constexpr std::uint8_t kStatusDoorOpen = 0xE0;
inline constexpr std::uint8_t kStatusLeftMissing = 0xE1;
inline constexpr std::uint8_t kStatusRightMissing = 0xE2;
inline constexpr std::uint8_t kStatusInUse = 0xE3;
inline constexpr std::uint8_t kStatusLeftType = 0xE4;
inline constexpr std::uint8_t kStatusRightType = 0xE5;

// Cartridge ids as the device reports them.
inline constexpr std::uint8_t kCartridgeNone = 0x20;
inline constexpr std::uint8_t kCartridgeBlack = 0x30;
inline constexpr std::uint8_t kCartridgeBlackHigh = 0x40;
inline constexpr std::uint8_t kCartridgeColour = 0x50;
inline constexpr std::uint8_t kCartridgeColourHigh = 0x60;
inline constexpr std::uint8_t kCartridgePhoto = 0x70;

// What stops printing. The status byte follows from it (and from the
// cartridges when none is set here).
enum class Condition { None, OutOfPaper, PaperJam, DoorOpen, Fatal, InUse };

enum class Slot { Left, Right };

// The device's own state. Alignment values are A, B, C, D, H; dot counters
// are indexed by item (0 K, 1 C, 2 M, 3 Y, 5 sc, 6 sm; 4 is not used).
struct PrinterState {
  bool paperLoaded = true;
  bool doorOpen = false;
  bool jammed = false;
  bool fatal = false;
  bool inUse = false;
  std::uint8_t leftCartridge = kCartridgeColour;
  std::uint8_t rightCartridge = kCartridgeBlack;
  std::uint8_t leftChanged = 0x01;  // odd: not changed; even and not 0: changed
  std::uint8_t rightChanged = 0x01;
  std::array<std::uint8_t, 5> alignment{15, 8, 15, 15, 15};
  std::array<std::uint32_t, 7> dotCounters{};
  std::uint8_t busy = 0;  // the busy query's answer while nothing stops printing: 0 idle, 1 busy
  std::uint8_t jobToken = 1;
};

// The status byte of a state: a fatal error, a jam, an open door, no paper,
// both cartridges missing, use by another host, a cartridge of the wrong
// type, else ready (busy or not). One cartridge prints: the other head
// fires no ink.
std::uint8_t StatusByteOf(const PrinterState& state);

// One line of the transcript.
struct WireEntry {
  enum class Kind {
    Packet,  // the host wrote a device packet
    Stream,  // the host wrote command-stream data
    Reply,   // the device queued a reply or an event
    Read,    // the host read (part of) a reply
    Note,    // a change at the device: paper loaded, a fault, ...
  };
  std::uint64_t tick = 0;  // the platform clock
  Kind kind = Kind::Note;
  std::vector<std::uint8_t> bytes;  // packets, replies, reads: all; stream: the first 16
  std::uint64_t length = 0;         // bytes of the transfer
  std::string text;                 // what happened ("taken", "refused: out of paper", ...)
};
std::string DescribeEntry(const WireEntry& entry);

// A printed job: its pages and what its stream broke.
struct PrintedJob {
  std::vector<PrintedPage> pages;
  std::vector<std::string> problems;
  std::uint64_t bytes = 0;
  bool ended = false;  // ESC '*', a reset or EndJob closed it
  std::uint64_t started = 0;  // the platform clock when its first byte came
};

// Faults of the printer itself (the transport's are the face's and the
// bus's).
struct WriteFault {
  enum class When { NthWrite, AfterBytes } when = When::NthWrite;
  std::uint64_t count = 1;  // the n-th stream transfer from now (from 1), or stream bytes from now
  Condition condition = Condition::OutOfPaper;
  // The bytes of that transfer taken before the device stops. AfterBytes
  // takes the stream up to the count on a K880 without it.
  std::optional<std::size_t> prefix;
  // The condition stops this one transfer and is gone again (a door opened
  // and shut): the next transfer is taken.
  bool momentary = false;
};

class PrinterModel final : public UsbIntake {
 public:
  struct Options {
    const UsbModel* model = &kDefaultUsbModel;
    bool busyBeforeEcho = false;  // K770 and engine: the echo comes after a busy reply, in one transfer
    // Planes of the jobs the pages are decoded as (1, 3, 4 or 6); 0: six
    // with a photo cartridge on the right, else four.
    int jobPlanes = 0;
    std::optional<std::uint8_t> paperCode;  // checks each page's eject feed when set
    // The paper loaded (nullopt: not known; the paper code's size when it
    // has one) and whether its pages are shown turned.
    std::optional<Sheet> sheet;
    bool turned = false;
    // The print mode the host names with the paper (300, 600, 1200; 0: each
    // job's first swath shows it).
    int resolution = 0;
    // Where printed pages are kept once a few newer pages have printed (a
    // folder of the model's own, emptied when the model is made), so that
    // a long job or many jobs hold the memory of a few pages; empty: every
    // page stays in memory.
    std::filesystem::path pageStore;
    // The room of the page store: once its files take more, the pages of
    // the oldest jobs go, a whole job at a time, until they fit again. The
    // job being printed and the newest finished one stay whatever their
    // size (their sheets are still to be written).
    std::uint64_t pageStoreBytes = kPageStoreBytes;
    // The newest entries of the transcript that are kept.
    std::size_t transcriptEntries = kTranscriptEntries;
  };
  // The newest finished pages that stay in memory when a page store is set
  // (the page being printed stays too).
  static constexpr std::size_t kPagesInMemory = 2;
  static constexpr std::uint64_t kPageStoreBytes = std::uint64_t{512} << 20;
  static constexpr std::size_t kTranscriptEntries = 100000;

  explicit PrinterModel(Options options);
  ~PrinterModel() override;
  PrinterModel(const PrinterModel&) = delete;
  PrinterModel& operator=(const PrinterModel&) = delete;

  // The USB face over the model: its descriptors name the model's ids.
  static std::shared_ptr<UsbFace> MakeFace(const std::shared_ptr<PrinterModel>& model, UsbFaceOptions options = {});

  const UsbModel& usbModel() const { return *options_.model; }

  // ---- The user at the device ----
  void LoadPaper();  // also takes out jammed paper
  void RunOutOfPaper();
  void OpenDoor();
  void CloseDoor();
  void Jam();
  void SetFatalError(bool on);  // cleared by a reset too
  void SetInUse(bool on);
  // A cartridge put in: the slot's id, its changed flag set.
  void InsertCartridge(Slot slot, std::uint8_t id);

  PrinterState State() const;
  // Changes variables that stop nothing (alignment, counters, busy, token,
  // changed flags, cartridge ids without the changed flag).
  void EditState(const std::function<void(PrinterState&)>& edit);
  std::uint8_t StatusByte() const;
  void SetJobPlanes(int planes, std::optional<std::uint8_t> paperCode = std::nullopt);
  // The paper for the coming jobs, whether their pages are shown turned,
  // and the print mode the host prints them in (0: not named).
  void SetSheet(std::optional<Sheet> sheet, bool turned, int resolution = 0);

  // ---- Faults ----
  void RefuseWrite(const WriteFault& fault);
  // The n-th stream transfer from now waits (NAK) for `milliseconds`, then
  // is taken; kForever leaves it waiting until the host cancels it.
  static constexpr std::uint32_t kForever = 0xFFFFFFFF;
  void HoldWrite(std::uint64_t nth, std::uint32_t milliseconds);
  // The next `count` replies (to packets, and events) are not sent, or sent
  // late.
  void DropReplies(unsigned count);
  void DelayReplies(unsigned count, std::uint32_t milliseconds);
  // The next `count` start-job answers carry token 0 ("not yet"); the next
  // `count` job-end queries answer "not done".
  void DelayToken(unsigned count);
  void DelayJobEnd(unsigned count);
  void RefuseCartridgeChange(bool refuse);
  void ClearFaults();

  // ---- Script ----
  // Runs `action` on the model's own thread, after `milliseconds` on the
  // platform clock, or once the host has read `replies` more replies.
  using Action = std::function<void(PrinterModel&)>;
  void After(std::uint32_t milliseconds, Action action);
  void AfterReads(unsigned replies, Action action);

  // ---- What it saw ----
  // The newest transcriptEntries entries; TranscriptDropped counts the
  // older ones that went.
  std::vector<WireEntry> Transcript() const;
  std::uint64_t TranscriptDropped() const;
  void ClearTranscript();
  // The jobs so far; the pages of jobs whose pages all went to the page
  // store are left out (their count is in JobPages), those of other jobs
  // read back from it. A job whose pages left the store keeps its number,
  // its count of pages and its problems; its sheets can no longer be had.
  std::vector<PrintedJob> Jobs() const;
  // One of them (from 0), as Jobs has it; nullopt when there is no such job.
  std::optional<PrintedJob> JobAt(std::size_t job) const;
  std::size_t JobCount() const;
  std::size_t JobPages(std::size_t job) const;
  // The platform clock when job `job`'s first byte came (0: no such job).
  std::uint64_t JobStarted(std::size_t job) const;
  // Bytes of dot planes held in memory.
  std::uint64_t PageBytesInMemory() const;
  // Closes the job being printed (its stream must end at a command
  // boundary); the next stream byte starts a new one.
  void EndJob();
  // Packets the device could not make sense of, and other breaks of the
  // protocol (not the stream's: those are the jobs' problems).
  std::vector<std::string> ProtocolProblems() const;
  // A few lines for `mfp device status`.
  std::string Describe() const;
  bool WritePagePng(std::size_t job, std::size_t page, const std::filesystem::path& file, int dpi, int jobDpi,
                    std::string* error) const;

  OutTake Accept(std::span<const std::uint8_t> bytes, UsbFace& face) override;
  // Put to sleep (the host closed the device's last pipe: whatever its job
  // was, it is over), the device gives up what it was doing: the job being
  // printed ends where its stream stopped, a stop waits for no one, and the
  // replies nobody read are dropped. So the next host to open it finds it
  // idle, whether the last job ended, failed, was cancelled or its host died.
  void PowerChanged(DEVICE_POWER_STATE state, UsbFace& face) override;

 private:
  struct Effects;
  struct Job;
  struct Task {
    std::uint64_t due;
    Action action;
  };

  OutTake TakePacket(std::span<const std::uint8_t> bytes, UsbFace& face);
  OutTake TakeStream(std::span<const std::uint8_t> bytes, UsbFace& face);
  void Answer(std::vector<std::uint8_t> reply, UsbFace& face, const std::string& what);
  void ReadObserved(std::span<const std::uint8_t> bytes);
  Job& CurrentJob();
  PrintedJob JobLocked(std::size_t job) const;
  void CloseJobLocked(const char* why);
  // Moves every page but the newest kPagesInMemory finished ones to the
  // page store, then lets the oldest jobs' pages go while the store holds
  // more than its room.
  void StorePagesLocked();
  void TrimPageStoreLocked();
  std::filesystem::path PageFile(std::size_t job, std::size_t page) const;
  void StopOn(std::uint8_t status, std::size_t taken, UsbFace& face);
  std::vector<std::uint8_t> StatusReply() const;
  void Log(WireEntry::Kind kind, std::span<const std::uint8_t> bytes, std::uint64_t length, std::string text);
  void Note(std::string text);
  // An entry of the transcript (under the lock), the oldest one going once
  // it holds transcriptEntries.
  void KeepEntry(WireEntry entry);
  // A user action that may clear what stops printing.
  void Change(const std::function<void(PrinterState&)>& change, const char* note);
  std::shared_ptr<UsbFace> Face() const;
  void Schedule(std::uint64_t due, Action action);
  void RunWorker();
  void Apply(Effects effects);

  Options options_;
  std::weak_ptr<UsbFace> face_;
  mutable std::mutex lock_;
  PrinterState state_;
  std::deque<WireEntry> transcript_;
  std::uint64_t transcriptDropped_ = 0;
  std::uint64_t storeBytes_ = 0;   // bytes of the page store's files
  std::size_t oldestInStore_ = 0;  // the first job whose pages may be in the store
  std::vector<std::string> problems_;
  std::vector<std::unique_ptr<Job>> jobs_;
  bool jobOpen_ = false;

  // Framing.
  std::uint64_t announced_ = 0;  // K880: stream bytes still announced
  // The last stream transfer a condition refused, and what stopped it.
  std::uint8_t stoppedOn_ = 0;
  std::uint64_t lastTaken_ = 0;  // bytes of it taken (K880 out of paper)

  // Faults.
  std::vector<WriteFault> refusals_;  // counts relative to the counters below when set
  std::uint64_t streamWrites_ = 0;
  std::uint64_t streamBytes_ = 0;
  struct Hold {
    std::uint64_t write;
    std::uint32_t milliseconds;
    bool started = false;
    bool released = false;
  };
  std::vector<Hold> holds_;
  unsigned dropReplies_ = 0;
  unsigned delayReplies_ = 0;
  std::uint32_t replyDelay_ = 0;
  unsigned tokenDelays_ = 0;
  unsigned jobEndDelays_ = 0;
  bool refuseCartridgeChange_ = false;
  struct ReadTrigger {
    std::uint64_t afterReads;
    Action action;
  };
  std::vector<ReadTrigger> readTriggers_;
  std::uint64_t reads_ = 0;

  // The model's own thread: delayed replies and scripted actions.
  std::mutex taskLock_;
  std::vector<Task> tasks_;
  bool stopping_ = false;
  HANDLE wake_{};    // the platform event the thread waits on
  HANDLE worker_{};  // a thread of the platform, so that its waits count on the platform clock
  static DWORD WINAPI WorkerMain(LPVOID self);
};

}  // namespace mfp::device
