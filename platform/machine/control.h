// Control of the platform layer by the programs that play the user's machine
// (mfp) and by tests: the machine root, the clock, the scripted user and
// allocation failures. Deliverables call none of these but
// AllocationAllowed(), their hook for out-of-memory paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/wintypes.h"
#include "platform/user/user.h"

namespace mfp::platform {

// ---- Machine root ----
// The folder that holds the Windows tree (C:\ maps to <root>/c), the machine
// database (registry, spooler, transcript) and machine.ini. It comes from
// $MFP_ROOT, else ./mfp-root; SetMachineRoot changes it for this process
// and for the processes it starts.
enum class Flavour { Windows98, Windows2000 };

// The version GetVersionEx reports. A flavour's folders serve the versions
// of its family: Windows 95, 98 and Me the Windows 98 layout, NT 4, 2000
// and XP the Windows 2000 layout.
enum class WindowsVersion { Windows95, Windows98, WindowsMe, WindowsNT4, Windows2000, WindowsXP };

struct MachineSettings {
  Flavour flavour = Flavour::Windows2000;
  WindowsVersion version = WindowsVersion::Windows2000;
  LANGID language = 0x0409;    // GetSystemDefaultLangID and GetUserDefaultLangID
  std::u16string cdDrives;     // letters of the CD-ROM drives, e.g. u"D"
  UINT ansiCodePage = 1252;
  std::u16string windowsDirectory;        // e.g. C:\WINNT
  std::u16string systemDirectory;         // e.g. C:\WINNT\system32
  std::u16string tempDirectory;           // without the trailing backslash
  std::u16string printerDriverDirectory;  // e.g. C:\WINNT\system32\spool\drivers\w32x86
};

// The folders a flavour has when machine.ini does not name others.
MFP_PLATFORM_API MachineSettings DefaultSettings(Flavour flavour);

MFP_PLATFORM_API std::filesystem::path MachineRoot();
MFP_PLATFORM_API void SetMachineRoot(const std::filesystem::path& root);
// Whether this user may work on the machine root, as git refuses a
// repository that another user owns (the superuser is no exception): the
// root is a folder this user owns (reached, when its name is a symbolic
// link, only through a link of this user's own) whose mode lets neither its
// group nor others write into it. Otherwise *why holds one line that names
// the root, its owner and its mode.
enum class RootCheck {
  kOwn,       // the user's own, private folder
  kMissing,   // nothing there
  kWritable,  // the user's own folder, but its group or others may write into it
  kRefused,   // another user's folder or link, no folder, or out of reach
};
MFP_PLATFORM_API RootCheck CheckMachineRoot(std::string* why);
// Writes machine.ini and makes the folders of the Windows tree; the root
// folder itself becomes 0700, whatever it was (it must be the user's own).
// Returns false with a message when the root cannot be made.
MFP_PLATFORM_API bool CreateMachineRoot(const std::filesystem::path& root, const MachineSettings& settings,
                                        std::string* error);
MFP_PLATFORM_API MachineSettings CurrentSettings();
// machine.ini's names of the versions: "95", "98", "me", "nt4", "2000", "xp".
MFP_PLATFORM_API const char* VersionName(WindowsVersion version);
MFP_PLATFORM_API std::optional<WindowsVersion> VersionByName(std::string_view name);
// The flavour whose folders a version uses.
MFP_PLATFORM_API Flavour FlavourOf(WindowsVersion version);

// A drive X: is the folder <root>/x. A CD-ROM drive (MachineSettings::
// cdDrives) holds a medium while its folder exists.
// The host path of a Windows path under the machine root, looked up
// case-insensitively; nullopt when the path is malformed or leaves the root.
MFP_PLATFORM_API std::optional<std::filesystem::path> HostPath(std::u16string_view windowsPath);
MFP_PLATFORM_API std::optional<std::filesystem::path> HostPath(std::string_view windowsPathUtf8);
// The Windows path (UTF-8) of a host path on a drive's folder under the
// machine root; nullopt for one outside the drives.
MFP_PLATFORM_API std::optional<std::string> WindowsPath(const std::filesystem::path& host);

// ---- Clock ----
// Real: the tick follows the machine's monotonic clock, the same in every
// process. Scaled: the same, `factor` times as fast. Virtual: the tick moves
// only when a test advances it or, with autoAdvance, when every participant
// thread of the process waits: it then jumps to the earliest time-out.
// Participants are the threads made by CreateThread, the thread that chose
// the virtual clock, and threads that hold a ClockParticipant.
// `startTick` sets the current tick (for example near the 32-bit wrap).
MFP_PLATFORM_API void UseRealClock(std::optional<std::uint64_t> startTick = std::nullopt);
MFP_PLATFORM_API void UseScaledClock(double factor, std::optional<std::uint64_t> startTick = std::nullopt);
MFP_PLATFORM_API void UseVirtualClock(std::uint64_t startTick = 0, bool autoAdvance = true);
MFP_PLATFORM_API void AdvanceClock(std::uint64_t milliseconds);
MFP_PLATFORM_API std::uint64_t ClockNow();

class MFP_PLATFORM_API ClockParticipant {
 public:
  ClockParticipant();
  ~ClockParticipant();
  ClockParticipant(const ClockParticipant&) = delete;
  ClockParticipant& operator=(const ClockParticipant&) = delete;

 private:
  bool joined_;
};

// Programs this process starts from now on end when it ends, whichever way
// it ends (a service's status windows end with a service that is killed).
// False when the pipe that carries it cannot be made.
MFP_PLATFORM_API bool EndChildrenWithProcess();

// ---- The scripted user ----
// Every message box is recorded in the machine's transcript. Its answer is
// the next one queued by this process, else the next one queued in the
// machine database (by any process, e.g. `mfp answer`), else the box's
// default button.
//
// Dialogs go into the same transcript when they appear: their caption,
// the texts of their controls ("id: text" each, kControlSeparator between
// them, which no control's own text holds: its line breaks are its own)
// and their style; the answer is the result of EndDialog once the dialog
// ends (0 before, and for dialogs that are destroyed instead).
// Notes are lines of a service or program that are not boxes (a failed
// print job, ...): flags 0, answer 0.
//
// A box that nobody answers takes its default at a human pace: the same
// box (caption, text and buttons) comes again in a process at most once a
// second (on the platform clock), so that a condition that persists while
// the program asks again and again does not flood the machine. The transcript keeps its newest kTranscriptRows rows;
// older ones roll off. Each row has a number that grows with every row.
enum class TranscriptKind { Box, Dialog, Note };
inline constexpr char16_t kControlSeparator = u'\x1E';  // the record separator
struct BoxRecord {
  std::uint32_t processId = 0;
  std::u16string caption;
  std::u16string text;
  UINT flags = 0;
  int answer = 0;
  TranscriptKind kind = TranscriptKind::Box;
  std::int64_t seq = 0;  // the row's number in the transcript
  std::string run;       // the run of the process that showed it (IdentityText), "" for none
  DWORD job = 0;         // the spooled job being printed when a spooler showed it, 0 for none
};
inline constexpr std::int64_t kTranscriptRows = 10000;
inline constexpr DWORD kUnansweredBoxPace = 1000;  // ms between the same box nobody answers
MFP_PLATFORM_API void QueueAnswer(int answer);
// Queues answers for the next boxes any process of the machine shows, all
// or none: false with the reason when the machine database refuses them.
MFP_PLATFORM_API bool QueueMachineAnswers(std::span<const int> answers, std::string* error = nullptr);
MFP_PLATFORM_API bool QueueMachineAnswer(int answer, std::string* error = nullptr);
// The rows after row number `after` (all of them by default), oldest first.
MFP_PLATFORM_API std::vector<BoxRecord> Transcript(std::int64_t after = 0);
// The number of the newest row (0 for an empty transcript): pass it to
// Transcript to get what comes after.
MFP_PLATFORM_API std::int64_t TranscriptEnd();
MFP_PLATFORM_API bool ClearTranscript(std::string* error = nullptr);
MFP_PLATFORM_API void NoteInTranscript(std::u16string_view caption, std::u16string_view text);
// The spooled job this process prints now (0: none): the rows it adds to
// the transcript meanwhile are that job's. Set by the spooler around each
// despool.
MFP_PLATFORM_API void SetTranscriptJob(DWORD jobId);
MFP_PLATFORM_API DWORD TranscriptJob();

// The scripted user acts on windows as a user would, through the thread
// that owns the window (in whatever process of the machine): the input is
// queued there and handled in order by that thread's message loop. Each
// returns false with a reason when a user could not do it (no such
// window, hidden, disabled, not that kind of control).
//   ClickControl: a left click on the control (a button's BN_CLICKED).
//   PressButton: a click on the dialog's button with that id.
//   TypeText: the text replaces an edit box's content, typed key by key.
//   ChooseItem: a combo or list box item chosen by its text (without
//     regard to case) or by its index, with the notifications that follow.
//   SpinControl: steps of an up-down control's arrows (up > 0).
//   DragTrackbar: a trackbar's thumb dragged to a position.
//   PressKey: Enter (VK_RETURN) or Escape (VK_ESCAPE) in a dialog.
//   CloseWindowAsUser: the close command of the window's system menu.
MFP_PLATFORM_API bool ClickControl(HWND control, std::string* error = nullptr);
MFP_PLATFORM_API bool PressButton(HWND dialog, int id, std::string* error = nullptr);
MFP_PLATFORM_API bool TypeText(HWND edit, std::u16string_view text, std::string* error = nullptr);
MFP_PLATFORM_API bool ChooseItem(HWND list, std::u16string_view item, std::string* error = nullptr);
MFP_PLATFORM_API bool ChooseItem(HWND list, int index, std::string* error = nullptr);
MFP_PLATFORM_API bool SpinControl(HWND updown, int steps, std::string* error = nullptr);
MFP_PLATFORM_API bool DragTrackbar(HWND trackbar, int position, std::string* error = nullptr);
MFP_PLATFORM_API bool PressKey(HWND dialog, int key, std::string* error = nullptr);
MFP_PLATFORM_API bool CloseWindowAsUser(HWND window, std::string* error = nullptr);

// Actions for a dialog that has not appeared yet: when a dialog whose
// caption matches (without regard to case; an empty caption matches any)
// appears, the leading actions queued for it are carried out in order, up
// to and including the first "press", "key" or "close". When the dialog is
// still open once that press or key is handled (a check that keeps it
// open, a box it showed), the actions queued next for its caption follow
// in the same way. The process's queue comes first, then the machine's
// (QueueMachineDialogAction, `mfp user`).
// Key is a key pressed in the dialog (number: VK_RETURN or VK_ESCAPE), as
// the dialog manager handles it: Enter runs the default button's command,
// or IDOK when there is none; Escape runs IDCANCEL. Render writes the
// dialog as it looks then to the PNG file named by text (a host path).
struct DialogAction {
  std::u16string caption;
  enum class Verb { Click, Press, Type, Choose, Spin, Close, Key, Drag, Render } verb = Verb::Press;
  int control = IDOK;     // the control's id (not for Close)
  std::u16string text;    // Type, Choose by text, Render's file
  int number = -1;        // Choose by index (text empty), Spin steps, Key's virtual key, Drag's position
};
MFP_PLATFORM_API void QueueDialogAction(const DialogAction& action);
MFP_PLATFORM_API void QueueMachineDialogAction(const DialogAction& action);
// An action for a dialog of this process's run only (CurrentRun: the
// programs a command of mfp starts): no other process takes it, and it goes
// when the run ends. False when this process has no run.
MFP_PLATFORM_API bool QueueRunDialogAction(const DialogAction& action);
// Takes back the actions queued for this process's run that nobody took,
// and those of runs that have ended; false (with the reason) when the
// machine database refused.
MFP_PLATFORM_API bool ForgetRunDialogActions(std::string* error = nullptr);

// ---- Windows of the desktop ----
// A window of any live process of the machine. Rectangles are on the
// screen.
struct WindowInfo {
  HWND hwnd{};
  std::uint32_t processId = 0;
  DWORD threadId = 0;
  HWND parent{};
  std::u16string className;
  std::u16string text;
  DWORD style = 0;
  DWORD exStyle = 0;
  int id = 0;
  RECT rect{};
  RECT client{};
  bool visible = false;
  bool enabled = false;
  int depth = 0;  // 0 for a top-level window, its children 1, ...
};
// Top-level windows, most recently raised first; with `children`, each is
// followed by its children, depth first, top of the z-order first.
MFP_PLATFORM_API std::vector<WindowInfo> DesktopWindows(bool children);
// A window named as a user would name it: a handle ("0x40001234" or a
// decimal number), else the caption of a top-level window (without regard
// to case). Null when there is none.
MFP_PLATFORM_API HWND FindDesktopWindow(std::string_view captionOrHandle);
// Paints the window with its children and writes it as a PNG (its owner
// process does it, on the window's thread).
MFP_PLATFORM_API bool RenderWindow(HWND window, const std::filesystem::path& png, std::string* error = nullptr);

// ---- Allocation failures ----
// The platform's allocators (VirtualAlloc, GlobalAlloc, LocalAlloc) and
// deliverables that use AllocationAllowed() fail once `successes` further
// allocations have succeeded; -1 never fails.
MFP_PLATFORM_API void FailAllocationsAfter(long successes);
MFP_PLATFORM_API bool AllocationAllowed();

// ---- Memory figures and mapping failures ----
// What GlobalMemoryStatus reports in this process from now on (bytes), e.g.
// a 16 MiB machine; SetMemoryStatus({}) returns to the host's figures.
struct MemoryFigures {
  std::uint64_t totalPhys = 0;  // 0: the host's figures
  std::uint64_t availPhys = 0;
  std::uint64_t availVirtual = 0;
};
MFP_PLATFORM_API void SetMemoryStatus(const MemoryFigures& figures);
// While set, MapViewOfFile fails with ERROR_NOT_ENOUGH_MEMORY.
MFP_PLATFORM_API void FailFileMappings(bool fail);

// ---- Whole files ----
// The reader of whole files for the programs around the system: a file of
// more than `limit` bytes is refused before any of it is read (and so is
// one that grows past the limit while it is read, or a device that never
// ends). On failure *error says what went wrong, after the path
// ("<path>: larger than <limit> bytes", "<path>: no such file", ...).
enum class FileRead { kRead, kMissing, kTooLarge, kFailed };
// A host file:
MFP_PLATFORM_API FileRead ReadWholeHostFile(const std::filesystem::path& file, std::size_t limit, std::string* bytes,
                                            std::string* error);
// A file of the Windows tree (UTF-8 path), opened as CreateFile would with
// read and write sharing:
MFP_PLATFORM_API FileRead ReadWholeMachineFile(std::string_view windowsPath, std::size_t limit, std::string* bytes,
                                               std::string* error);
MFP_PLATFORM_API FileRead ReadWholeMachineFile(std::u16string_view windowsPath, std::size_t limit, std::string* bytes,
                                               std::string* error);

// ---- Spooler ----
// The machine's printer queues, for mfp and tests (a queue needs no driver
// files here). A name has 1 to 220 characters and no '\' or ','; names
// compare without regard to case. Adding a queue also makes its key
// HKLM\System\CurrentControlSet\Control\Print\Printers\<name> with the
// values "Port" and "Printer Driver"; deleting it removes the key and the
// queue's jobs.
struct PrinterQueue {
  std::u16string name;
  std::u16string port;
  std::u16string driver;
};
MFP_PLATFORM_API bool AddPrinterQueue(std::u16string_view name, std::u16string_view port,
                                      std::u16string_view driver, std::string* error = nullptr);
MFP_PLATFORM_API bool AddPrinterQueue(std::string_view name, std::string_view port, std::string_view driver,
                                      std::string* error = nullptr);  // UTF-8
MFP_PLATFORM_API bool DeletePrinterQueue(std::u16string_view name);
MFP_PLATFORM_API bool DeletePrinterQueue(std::string_view name);
MFP_PLATFORM_API std::vector<PrinterQueue> PrinterQueues();
// A printer driver of the machine: the configuration file it names (a file
// name in the printer driver folder's version-2 subfolder) supplies the
// spooler hooks of the documents printed on printers of that driver (see
// winspool.h). Kept where the Windows 2000 spooler keeps it: the value
// "Configuration File" of the key <name> under
// HKLM\System\CurrentControlSet\Control\Print\Environments\Windows NT x86\Drivers\Version-2.
MFP_PLATFORM_API bool RegisterPrinterDriver(std::u16string_view name, std::u16string_view configurationFile,
                                            std::string* error = nullptr);
MFP_PLATFORM_API bool RegisterPrinterDriver(std::string_view name, std::string_view configurationFile,
                                            std::string* error = nullptr);  // UTF-8
// The data of a job whose document has ended (nullopt while it is still
// being written, or for a job that is not there).
MFP_PLATFORM_API std::optional<std::string> ReadJobSpoolFile(DWORD jobId);
// Where a job's data lies on the host.
MFP_PLATFORM_API std::optional<std::filesystem::path> JobSpoolFile(DWORD jobId);
// Where the data of a job whose document has ended lies (nullopt while it
// is still being written, or for a job that is not there): for a reader
// that takes it piece by piece.
MFP_PLATFORM_API std::optional<std::filesystem::path> EndedJobSpoolFile(DWORD jobId);
// What became of a job: still spooling, waiting in its queue or printing;
// printed, failed (it stays in its queue in error until it is removed, and
// is a failed one afterwards) or cancelled. The newest 200 jobs that left
// their queues are kept with their outcome.
enum class JobOutcome : std::int32_t {
  kQueued = 0,
  kPrinted = 1,
  kFailed = 2,
  kCancelled = 3,
  kPrinting = 4,
  kSpooling = 5,
};
struct JobReport {
  DWORD id = 0;
  std::u16string printer, document;
  JobOutcome outcome = JobOutcome::kQueued;
  std::u16string reason;  // why it failed
  DWORD totalPages = 0, pagesPrinted = 0;
  // When its despool began and ended (platform ticks; 0: not yet).
  std::uint64_t printStart = 0, printEnd = 0;
  bool inQueue = false;  // still one of its queue's jobs
  std::string run;       // the run of the command that waited for it ("" for none)
};
// The job, in its queue or among the finished ones; nullopt when neither
// knows it. A job left printing by a spooler that is gone is failed first.
MFP_PLATFORM_API std::optional<JobReport> ReportOfJob(DWORD jobId);
// The newest `newest` jobs of a queue that left it, oldest first.
MFP_PLATFORM_API std::vector<JobReport> FinishedJobs(std::u16string_view printer, std::size_t newest);
// Marks a job as being printed (JOB_STATUS_PRINTING) or not, as the
// spooler does while a port monitor despools it: for a job that must look
// busy without a despool running. False when there is no such job.
MFP_PLATFORM_API bool MarkJobPrinting(DWORD jobId, bool printing);

// A job belongs to the run of the process that started it (CurrentRun):
// the command of that run waits for it. A job of a run whose command has
// ended leaves its queue before it prints, cancelled; so does one whose
// writer ended while it wrote it, or while it held it back.
// The jobs this process started (StartDocPrinter's ids), oldest first.
MFP_PLATFORM_API std::vector<DWORD> JobsStartedHere();
// The jobs of this process's run, in their queues or finished, oldest first.
MFP_PLATFORM_API std::vector<JobReport> JobsOfCurrentRun();
// While on, the jobs this process starts are held back from their port
// once written: the spooler prints neither them nor any later job of their
// port until this process lets them go (ReleaseHeldJobs) or ends (then they
// leave their queue, never printed).
MFP_PLATFORM_API void HoldJobsStartedHere(bool hold);
MFP_PLATFORM_API void ReleaseHeldJobs();
// The kernel host commands (one a line: "planes 4", "sheet 2100 2970")
// that ready the device for each job of this process's run: the port sends
// them just before the job's first byte, so that jobs of other runs printed
// between do not change how this run's jobs print. False (with the reason)
// without a run or when the machine database refuses.
MFP_PLATFORM_API bool SetRunDeviceSetup(std::string_view commands, std::string* error = nullptr);
// At the end of a run's command: its jobs that have not begun to print leave
// their queues (cancelled), or, with keepQueued, stay queued as anybody's
// jobs. False (with the reason) when the machine database refused.
MFP_PLATFORM_API bool EndJobsOfRun(bool keepQueued, std::string* error = nullptr);

}  // namespace mfp::platform
