/*
 * Tells the user, while a command waits for a print job, what holds the job up and when that has
 * passed. A thread started by Watch calls Look at a fixed interval; Look compares what Causes
 * finds now with the causes counted in seen_ and those already announced in told_, and Say writes
 * the difference. Causes joins the queue, the printer's condition and the open dialogs under
 * string keys, which are how a cause is recognised from one look to the next. These maps have no
 * lock, so the destructor ends the thread before it touches told_.
 */
#include "tools/mfp/wait_notices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "device/printer_model.h"
#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "platform/spooler/winspool.h"
#include "platform/wdm/remote.h"

namespace mfp::cli {
namespace {

// A cause must be present in this many looks in a row before it is announced, so a dialog that
// closes within one interval goes unmentioned.
constexpr int kLooksToTell = 2;
constexpr DWORD kWatchInterval = 250;

// The printer's state as the kernel host's "condition" tells it: the status
// byte, the cartridges and their changed flags. Nullopt without a printer.
struct Condition {
  unsigned status = 0, left = 0, right = 0;
};
std::optional<Condition> PrinterCondition() {
  std::string text;
  if (wdm::KernelHostControl("condition", &text, false) != 0) return std::nullopt;
  Condition c;
  unsigned leftChanged = 0, rightChanged = 0;
  // All five hexadecimal numbers must be there, or the reply counts as no printer. The last two
  // are read only for that test and are not kept.
  if (std::sscanf(text.c_str(), "%x %x %x %x %x", &c.status, &c.left, &c.right, &leftChanged, &rightChanged) != 5) {
    return std::nullopt;
  }
  return c;
}

// The radio buttons of the "Install Cartridge" dialog for the cartridges
// the printer holds (the dialog takes only a choice of their types).
std::string CartridgeChoices(const Condition& c) {
  std::string left, right;
  // A type not listed leaves its string empty, and no click is then suggested for that side.
  switch (c.left) {
    case device::kCartridgeColour: left = "New color Cartridge"; break;
    case device::kCartridgeColourHigh: left = "New Color(High)"; break;
    default: break;
  }
  switch (c.right) {
    case device::kCartridgeBlack: right = "New Black Cartridge"; break;
    case device::kCartridgeBlackHigh: right = "New Black(High)"; break;
    case device::kCartridgePhoto: right = "New Photo Cartridge"; break;
    default: break;
  }
  std::string out;
  for (const std::string* choice : {&left, &right}) {
    if (choice->empty()) continue;
    // Each command ends in "; " because the caller puts the final press of Ok straight after it.
    // With no known cartridge the result is empty and that press stands alone.
    out += "mfp user click 'Install Cartridge' '" + *choice + "'; ";
  }
  return out;
}

std::string Quoted(const std::u16string& caption) { return "\"" + platform::ShownName(caption) + "\""; }

}  // namespace

struct WaitNotices::Watcher {
  HANDLE stop{};
  HANDLE thread{};
};

WaitNotices::WaitNotices(std::string printer, DWORD job, FILE* to) : printer_(std::move(printer)), job_(job) {
  // A descriptor of its own: the lines reach the output the command was
  // given while a library's output goes to the log (LibraryOutputToLog).
  std::fflush(to);
  // Close-on-exec keeps a program started meanwhile from inheriting the descriptor and holding the
  // output open.
  const int fd = ::fcntl(::fileno(to), F_DUPFD_CLOEXEC, 0);
  to_ = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  // A failed fdopen leaves the descriptor with the caller, so it is closed here. to_ stays null
  // and Say then writes nothing.
  if (!to_ && fd >= 0) ::close(fd);
  // Remembers the windows already open, so that Causes can leave out dialogs that have nothing to
  // do with this wait.
  for (const auto& w : platform::DesktopWindows(false)) before_.insert(w.hwnd);
}

WaitNotices::~WaitNotices() {
  if (watcher_) {
    // The order matters: signal, wait for the thread to end, then close the handles it waits on.
    // Only after that may told_ be read and to_ closed.
    SetEvent(watcher_->stop);
    WaitForSingleObject(watcher_->thread, INFINITE);
    CloseHandle(watcher_->thread);
    CloseHandle(watcher_->stop);
  }
  // Closes off each announced wait that is still open, so no "waiting" line is left without its
  // end. Causes seen but not yet announced are passed over.
  for (const auto& [key, cause] : told_) Say("waiting over: the job no longer waits (" + cause.what + ")");
  if (to_) std::fclose(to_);
}

void WaitNotices::Say(const std::string& line) {
  if (!to_) return;
  std::fprintf(to_, "%s\n", line.c_str());
  // Flushed line by line, because the notice is of use only while the command is still waiting.
  std::fflush(to_);
}

// A job of the queue that prints while this one waits for its turn: the
// printer's condition and its dialogs are that job's, not this one's.
std::optional<WaitNotices::Cause> WaitNotices::JobBefore() {
  HANDLE printer{};
  if (printer_.empty() || !job_ || !OpenPrinterA(printer_.c_str(), &printer, nullptr)) return std::nullopt;
  std::optional<Cause> cause;
  DWORD needed = 0, count = 0;
  // The first call has no buffer and only asks for the size needed.
  EnumJobsW(printer, 0, 100, 1, nullptr, 0, &needed, &count);
  // Elements of 64 bits give the job structures their alignment. The size is rounded up with one
  // to spare: 20 bytes needed gives 4 elements, or 32 bytes. If the queue outgrows that before the
  // second call, the call fails and no cause is reported for this look.
  std::vector<std::uint64_t> buffer((needed + 7) / 8 + 1);
  if (needed && EnumJobsW(printer, 0, 100, 1, reinterpret_cast<LPBYTE>(buffer.data()),
                          static_cast<DWORD>(buffer.size() * 8), &needed, &count)) {
    const auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
    bool ownPrinting = false;
    const JOB_INFO_1W* first = nullptr;
    for (DWORD i = 0; i < count; ++i) {
      if (jobs[i].JobId == job_)
        ownPrinting = (jobs[i].Status & JOB_STATUS_PRINTING) != 0;
      else if ((jobs[i].Status & JOB_STATUS_PRINTING) && !first)
        first = &jobs[i];
    }
    // Once this job is printing itself, another printing job is no reason to wait, and the
    // printer's condition concerns this one. The texts are copied into cause because pDocument
    // points into the buffer.
    if (first && !ownPrinting) {
      const std::string id = std::to_string(first->JobId);
      const std::string document = first->pDocument ? " (" + platform::ShownName(first->pDocument) + ")" : "";
      cause = Cause{"job " + id + document + " prints first",
                    "this one follows when it has ended (mfp spooler cancel " + id + " ends it)",
                    "job " + id + " has ended"};
    }
  }
  ClosePrinter(printer);
  return cause;
}

std::map<std::string, WaitNotices::Cause> WaitNotices::Causes() {
  std::map<std::string, Cause> causes;
  if (auto before = JobBefore()) {
    // The key contains the job number, so when another job takes over at the front, Look ends the
    // first notice and begins a new one.
    causes[before->over] = std::move(*before);  // by the job
    return causes;
  }
  const auto condition = PrinterCondition();
  bool notice = false;
  for (const auto& w : platform::DesktopWindows(false)) {
    if (!w.visible || w.className != u"#32770" || w.text == u"Print Status") continue;
    // The printer's own dialogs hold up the queue whenever they came (one
    // may come up while the job is still being spooled); another dialog
    // that was there before the wait is not this job's.
    const bool printers = w.text == u"Notice" || w.text == u"Install Cartridge" || w.text == u"Alignment";
    if (!printers && before_.count(w.hwnd)) continue;
    const std::string caption = Quoted(w.text);
    if (w.text == u"Notice") {
      // Only noted here, since the loop cannot yet tell whether it belongs to the paper cause or
      // stands on its own.
      notice = true;  // the out-of-paper dialog: told with the condition
    } else if (w.text == u"Install Cartridge") {
      causes["dialog Install Cartridge"] = {
          "the \"Install Cartridge\" dialog asks which cartridges are in the printer",
          "choose them and press Ok (" + (condition ? CartridgeChoices(*condition) : std::string()) +
              "mfp user press 'Install Cartridge' Ok), or press its Cancel (mfp user press 'Install Cartridge' Cancel)",
          "the \"Install Cartridge\" dialog was answered"};
    } else if (w.text == u"Alignment") {
      causes["dialog Alignment"] = {
          "the \"Alignment\" dialog asks for the values read off the alignment page",
          "type them in its boxes A B C D H (ids 1089 1090 1091 1092 1146: mfp user type Alignment 1089 15) and "
          "press OK (mfp user press Alignment OK), or press its Cancel (mfp user press Alignment Cancel)",
          "the \"Alignment\" dialog was answered"};
    } else {
      // Keyed by caption, so two dialogs with the same caption count as one cause and it ends only
      // when both are gone.
      causes["dialog " + platform::ShownName(w.text)] = {
          "the " + caption + " dialog waits for an answer",
          "answer it (mfp windows --children shows its controls; mfp user press " + caption + " BUTTON)",
          "the " + caption + " dialog was answered"};
    }
  }
  if (condition && condition->status == device::kStatusDoorOpen) {
    causes["door"] = {
        "the printer's door is open",
        "close it (mfp device close-door), or stop the job by answering its box Cancel (mfp answer cancel)",
        "the printer's door is closed"};
  }
  if (condition && condition->status == device::kStatusOutOfPaper) {
    causes["paper"] = {"the printer is out of paper",
                       notice ? "load paper (mfp device load-paper), or stop the job with the Notice dialog's Cancel "
                                "Print (mfp user press Notice 'Cancel Print')"
                              : "load paper (mfp device load-paper)",
                       "paper is loaded"};
  } else if (notice) {
    // Reached only when the status is not out of paper, so one Notice dialog does not produce two
    // causes.
    causes["dialog Notice"] = {"the \"Notice\" dialog waits for the printer",
                               "it goes once the printer is ready, or press its Cancel Print (mfp user press Notice "
                               "'Cancel Print')",
                               "the \"Notice\" dialog closed"};
  }
  return causes;
}

void WaitNotices::Look() {
  const std::map<std::string, Cause> causes = Causes();
  // Ended waits are told before new ones, so the output reads in order when one cause replaces
  // another.
  for (auto it = told_.begin(); it != told_.end();) {
    if (causes.count(it->first)) {
      ++it;
      continue;
    }
    Say("waiting over: " + it->second.over);
    it = told_.erase(it);
  }
  // Dropping the count of an absent cause is what makes the looks consecutive; one that returns
  // starts again from zero.
  for (auto it = seen_.begin(); it != seen_.end();) it = causes.count(it->first) ? std::next(it) : seen_.erase(it);
  for (const auto& [key, cause] : causes) {
    // The first look raises the count to 1 and goes on, the second reaches 2 and announces. A
    // cause already told is skipped before it is counted.
    if (told_.count(key) || ++seen_[key] < kLooksToTell) continue;
    Say("waiting: " + cause.what + "; " + cause.ends);
    // The whole cause is kept, as its closing words are needed when Causes no longer returns it.
    told_.emplace(key, cause);
  }
}

void WaitNotices::Watch() {
  if (watcher_) return;
  watcher_ = std::make_unique<Watcher>();
  // Manual reset and unset at first: once the destructor sets it, it stays set.
  watcher_->stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // watcher_ and its stop event must exist before this call, as the new thread reads them at once.
  // It holds a plain pointer to this object, which therefore has to stay in place until the
  // destructor has waited for the thread.
  watcher_->thread = CreateThread(
      nullptr, 0,
      [](LPVOID self) -> DWORD {
        auto* notices = static_cast<WaitNotices*>(self);
        while (WaitForSingleObject(notices->watcher_->stop, kWatchInterval) == WAIT_TIMEOUT) notices->Look();
        return 0;
      },
      this, 0, nullptr);
}

}  // namespace mfp::cli
