// Headless message boxes. Each box is a row of the machine's transcript;
// its answer is the first one queued by this process, else the first one
// queued in the machine database by any process, else its default button.
// An answer that is not one of the box's buttons is used up and refused.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>

#include "platform/kernel/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/process_identity.h"
#include "platform/kernel/shown_name.h"
#include "platform/kernel/text.h"
#include "platform/machine/control.h"
#include "platform/machine/machinedb.h"
#include "platform/user/transcript.h"
#include "platform/user/user.h"

namespace mfp::platform {
namespace {

// Answers come from two queues, one in this process's memory and one in the machine database,
// while every box, dialog and note leaves a row in box_transcript. Each database function opens
// its own transaction, and its work counts only once Commit succeeds. ShowBox settles the answer
// first and records it in a second transaction. Dialogs take longer: RecordDialog hands out a row
// number under which the answer and later text changes are filed. Queued dialog actions are taken
// in batches that end with the action that closes a dialog.
constexpr const char* kBoxSteps[] = {
    "CREATE TABLE box_transcript("
    "  seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  pid INTEGER NOT NULL,"
    "  caption TEXT NOT NULL,"
    "  text TEXT NOT NULL,"
    "  flags INTEGER NOT NULL,"
    "  answer INTEGER NOT NULL);"
    "CREATE TABLE box_answer("
    "  seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  answer INTEGER NOT NULL);",
    // Dialogs in the transcript, and actions queued for dialogs to come.
    "ALTER TABLE box_transcript ADD COLUMN kind INTEGER NOT NULL DEFAULT 0;"
    "CREATE TABLE dialog_action("
    "  seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  caption TEXT NOT NULL,"
    "  verb INTEGER NOT NULL,"
    "  control INTEGER NOT NULL,"
    "  text TEXT NOT NULL,"
    "  number INTEGER NOT NULL);",
    // The run an action was queued for ('' for any process), and the run
    // and the spooled job each transcript row belongs to.
    "ALTER TABLE dialog_action ADD COLUMN run TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE box_transcript ADD COLUMN run TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE box_transcript ADD COLUMN job INTEGER NOT NULL DEFAULT 0;",
};
// The steps build on one another: the second alters a table of the first, and the third alters
// tables of both. The added columns are NOT NULL, and SQLite accepts such a column on an existing
// table only with a default. Rows from before the second step thus get kind 0, a box.
constexpr DbSchema kBoxes{"boxes", kBoxSteps};
using Mode = DbTransaction::Mode;

// Stamped on each transcript row as it is written. It is one value for the whole process, not one
// per thread, and 0 until SetTranscriptJob is called.
std::atomic<DWORD> g_transcriptJob{0};

// The lock guards the queue, since boxes may be shown and answers queued on different threads.
struct ProcessAnswers {
  std::mutex lock;
  std::deque<int> queue;
};
ProcessAnswers& Answers() {
  static auto* answers = new ProcessAnswers;  // never destroyed: boxes may show at exit
  return *answers;
}

// Takes the oldest answer and removes it under one hold of the lock, so two boxes never get the
// same one. An empty queue gives nullopt, which sends ShowBox on to the machine database.
std::optional<int> NextProcessAnswer() {
  auto& answers = Answers();
  std::lock_guard lock(answers.lock);
  if (answers.queue.empty()) return std::nullopt;
  int answer = answers.queue.front();
  answers.queue.pop_front();
  return answer;
}

// The buttons of a box, left to right; empty for an unknown set.
std::span<const int> Buttons(UINT flags) {
  // The arrays are static because the returned span only points at them.
  static constexpr int kOk[] = {IDOK};
  static constexpr int kOkCancel[] = {IDOK, IDCANCEL};
  static constexpr int kAbortRetryIgnore[] = {IDABORT, IDRETRY, IDIGNORE};
  static constexpr int kYesNoCancel[] = {IDYES, IDNO, IDCANCEL};
  static constexpr int kYesNo[] = {IDYES, IDNO};
  static constexpr int kRetryCancel[] = {IDRETRY, IDCANCEL};
  static constexpr int kCancelTryContinue[] = {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
  switch (flags & MB_TYPEMASK) {
    case MB_OK: return kOk;
    case MB_OKCANCEL: return kOkCancel;
    case MB_ABORTRETRYIGNORE: return kAbortRetryIgnore;
    case MB_YESNOCANCEL: return kYesNoCancel;
    case MB_YESNO: return kYesNo;
    case MB_RETRYCANCEL: return kRetryCancel;
    case MB_CANCELTRYCONTINUE: return kCancelTryContinue;
    // ShowBox turns the empty span into ERROR_INVALID_PARAMETER and the result 0, before any
    // answer is used up.
    default: return {};
  }
}

// The table is indexed by the ID values themselves, so its order must follow them: IDYES is 6 and
// finds "Yes". Anything outside 1 to IDCONTINUE gives "?".
const char* AnswerName(int answer) {
  static constexpr const char* kNames[] = {"?",  "OK",   "Cancel", "Abort", "Retry",    "Ignore",
                                           "Yes", "No", "Close",  "Help",  "Try Again", "Continue"};
  return answer > 0 && answer <= IDCONTINUE ? kNames[answer] : "?";
}

// The oldest rows roll off once the transcript holds more than it keeps.
void RollOff(DbTransaction& tx) {
  // Counts back from the newest row: were kTranscriptRows 100 and the newest seq 350, rows up to
  // 250 would go and 251 to 350 stay. It runs inside the caller's transaction, after the insert,
  // so the new row is counted.
  tx.Prepare("DELETE FROM box_transcript WHERE seq <= (SELECT MAX(seq) FROM box_transcript) - ?1")
      .Bind(1, kTranscriptRows)
      .Run();
}

// A box nobody answers comes again no sooner than a second after it came
// last in this process (the same caption, text and buttons): a program
// that asks again and again while its condition lasts asks at a human pace.
void PaceUnansweredBox(std::u16string_view text, std::u16string_view caption, UINT flags) {
  static std::mutex lock;
  static std::map<std::u16string, ULONGLONG> lastShown;  // by box
  constexpr std::size_t kBoxesRemembered = 256;
  // The NULs keep caption and text apart, so that "ab" with "c" is another box than "a" with "bc".
  // The flags go in as two 16-bit halves, because one char16_t cannot hold them.
  std::u16string key = std::u16string(caption) + u'\0' + std::u16string(text) + u'\0' +
                       static_cast<char16_t>(flags & 0xFFFF) + static_cast<char16_t>(flags >> 16);
  const ULONGLONG now = GetTickCount64();
  ULONGLONG due = now;
  {
    std::lock_guard hold(lock);
    // Keeps the map from growing without end in a program whose texts keep changing. Forgetting
    // costs little: the next showing of each box just does not wait.
    if (lastShown.size() > kBoxesRemembered) lastShown.clear();
    auto [it, fresh] = lastShown.try_emplace(std::move(key), now);
    // With a pace of 1000 ms, a box shown at 5000 and again at 5200 is due at 6000 and waits 800
    // ms. The due time is stored, not the present one, so a second thread asking at 5300 gets 7000
    // and the two do not come at once.
    if (!fresh) due = std::max(now, it->second + kUnansweredBoxPace);
    it->second = due;
  }
  // The wait comes after the lock is released, so other boxes are not held up by this one.
  if (due > now) Sleep(static_cast<DWORD>(due - now));
}

// The next answer queued in the machine database, taken.
std::optional<int> TakeMachineAnswer() {
  // Reading and deleting share one write transaction, so that two processes asking at once do not
  // both take the same row.
  DbTransaction tx(kBoxes, Mode::Write);
  auto next = tx.Prepare("SELECT seq, answer FROM box_answer ORDER BY seq LIMIT 1");
  if (!next.Step()) return std::nullopt;
  const std::int64_t seq = next.Int(0);
  const int answer = static_cast<int>(next.Int(1));
  tx.Prepare("DELETE FROM box_answer WHERE seq=?1").Bind(1, seq).Run();
  // An answer whose removal failed must not be used, or it would be given a second time. ShowBox
  // then goes on as if none were queued.
  if (!tx.Commit()) return std::nullopt;  // its answer stays queued
  return answer;
}

int ShowBox(std::u16string_view text, std::u16string_view caption, UINT flags) {
  auto buttons = Buttons(flags);
  if (buttons.empty()) return Fail(ERROR_INVALID_PARAMETER, 0);
  // The default button's number sits in bits 8 to 11. MB_YESNO with MB_DEFBUTTON2 gives index 1,
  // IDNO; with MB_DEFBUTTON3 the index 2 lies past the two buttons and the first, IDYES, is taken.
  std::size_t defaultIndex = (flags & MB_DEFMASK) >> 8;
  int fallback = buttons[defaultIndex < buttons.size() ? defaultIndex : 0];

  std::optional<int> answer = NextProcessAnswer();
  if (!answer) answer = TakeMachineAnswer();
  // Only boxes without a queued answer wait, so a run with prepared answers is not slowed. The
  // wait also falls between the two transactions, not inside one, where it could keep other
  // processes from the database.
  if (!answer) PaceUnansweredBox(text, caption, flags);
  // IDYES queued for a box with only OK gives IDOK here. The refused answer has already left its
  // queue, so it does not wait for a later box that has a Yes button.
  int result = answer && std::find(buttons.begin(), buttons.end(), *answer) != buttons.end() ? *answer : fallback;
  DbTransaction tx(kBoxes, Mode::Write);
  tx.Prepare("INSERT INTO box_transcript(pid, caption, text, flags, answer, run, job) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)")
      .Bind(1, std::int64_t{::getpid()})
      .Bind(2, caption)
      .Bind(3, text)
      .Bind(4, std::int64_t{flags})
      .Bind(5, std::int64_t{result})
      .Bind(6, CurrentRunText())
      .Bind(7, std::int64_t{TranscriptJob()})
      .Run();
  RollOff(tx);
  // A failed record is only reported; the program still gets its answer.
  if (!tx.Commit()) {
    std::fprintf(stderr, "message box not recorded in the machine transcript (%s)\n",
                 DescribeError(tx.error()).c_str());
  }
  if (const char* echo = std::getenv("MFP_ECHO_BOXES"); echo && *echo) {
    std::fprintf(stderr, "[box] %s: %s -> %s\n", ShownName(caption).c_str(), ShownName(text).c_str(),
                 AnswerName(result));
  }
  return result;
}

// Serves both the A and the W entry point. Only a missing caption becomes "Error"; an empty one
// stays empty. The strings made in the call live until ShowBox returns, as its views require.
template <class C>
int MessageBoxImpl(const C* text, const C* caption, UINT flags) {
  return ShowBox(Wide(text), caption ? Wide(caption) : std::u16string(u"Error"), flags);
}

}  // namespace

// The answer is not checked here, since the box it will meet is not known yet; ShowBox checks it
// against the buttons.
void QueueAnswer(int answer) {
  auto& answers = Answers();
  std::lock_guard lock(answers.lock);
  answers.queue.push_back(answer);
}

// All answers go into one transaction, so either the whole list is queued in order or none of it.
// The error text is written only on failure and only if the caller passed a string.
bool QueueMachineAnswers(std::span<const int> answers, std::string* error) {
  DbTransaction tx(kBoxes, Mode::Write);
  for (int answer : answers) {
    tx.Prepare("INSERT INTO box_answer(answer) VALUES(?1)").Bind(1, std::int64_t{answer}).Run();
  }
  if (tx.Commit()) return true;
  if (error) *error = "the machine database refused to queue the answers (" + DescribeError(tx.error()) + ")";
  return false;
}

bool QueueMachineAnswer(int answer, std::string* error) { return QueueMachineAnswers({&answer, 1}, error); }

// Gives the rows after the given seq, which is itself left out, oldest first. Numbering starts at
// 1, so 0 asks for everything still kept.
std::vector<BoxRecord> Transcript(std::int64_t after) {
  std::vector<BoxRecord> boxes;
  DbTransaction tx(kBoxes, Mode::Read);
  auto st =
      tx.Prepare(
          "SELECT pid, caption, text, flags, answer, kind, seq, run, job FROM box_transcript WHERE seq>?1 ORDER BY seq");
  st.Bind(1, after);
  while (st.Step()) {
    BoxRecord& row = boxes.emplace_back();
    row.processId = static_cast<std::uint32_t>(st.Int(0));
    row.caption = st.Text(1);
    row.text = st.Text(2);
    row.flags = static_cast<UINT>(st.Int(3));
    row.answer = static_cast<int>(st.Int(4));
    // 2 is a note, any other nonzero value a dialog, and 0 a box. ShowBox does not name the column
    // in its insert and relies on the default 0.
    row.kind = st.Int(5) == 2 ? TranscriptKind::Note : st.Int(5) ? TranscriptKind::Dialog : TranscriptKind::Box;
    row.seq = st.Int(6);
    row.run = Utf16ToUtf8(st.Text(7));
    row.job = static_cast<DWORD>(st.Int(8));
  }
  return boxes;
}

// Taken before some work and later passed to Transcript, the number gives just the rows added
// since, by this or any other process.
std::int64_t TranscriptEnd() {
  DbTransaction tx(kBoxes, Mode::Read);
  auto st = tx.Prepare("SELECT MAX(seq) FROM box_transcript");
  return st.Step() ? st.Int(0) : 0;
}

// The row starts with kind 1 and answer 0, since the dialog is still open. The caller keeps the
// returned number for RecordDialogAnswer and UpdateDialogRecord.
std::int64_t RecordDialog(std::u16string_view caption, std::u16string_view text, UINT style) {
  DbTransaction tx(kBoxes, Mode::Write);
  tx.Prepare(
        "INSERT INTO box_transcript(pid, caption, text, flags, answer, kind, run, job) "
        "VALUES(?1, ?2, ?3, ?4, 0, 1, ?5, ?6)")
      .Bind(1, std::int64_t{::getpid()})
      .Bind(2, caption)
      .Bind(3, text)
      .Bind(4, std::int64_t{style})
      .Bind(5, CurrentRunText())
      .Bind(6, std::int64_t{TranscriptJob()})
      .Run();
  std::int64_t row = tx.LastInsertId();
  RollOff(tx);
  if (!tx.Commit()) {
    std::fprintf(stderr, "dialog not recorded in the machine transcript (%s)\n", DescribeError(tx.error()).c_str());
    // No row has the number 0, and both functions that take it do nothing for 0, so callers need
    // not check for the failure.
    return 0;
  }
  if (const char* echo = std::getenv("MFP_ECHO_BOXES"); echo && *echo) {
    std::fprintf(stderr, "[dialog] %s\n", ShownName(caption).c_str());
  }
  return row;
}

// If the row has rolled off meanwhile, the update matches nothing. It cannot hit a newer row by
// mistake, because AUTOINCREMENT does not hand out a number twice.
void RecordDialogAnswer(std::int64_t row, int answer) {
  if (row <= 0) return;
  DbTransaction tx(kBoxes, Mode::Write);
  tx.Prepare("UPDATE box_transcript SET answer=?2 WHERE seq=?1").Bind(1, row).Bind(2, std::int64_t{answer}).Run();
  tx.Commit();
}

// Replaces caption and text together, so the caller passes both even when only one changed. The
// answer and the flags stay as they are.
void UpdateDialogRecord(std::int64_t row, std::u16string_view caption, std::u16string_view text) {
  if (row <= 0) return;
  DbTransaction tx(kBoxes, Mode::Write);
  tx.Prepare("UPDATE box_transcript SET caption=?2, text=?3 WHERE seq=?1").Bind(1, row).Bind(2, caption).Bind(3, text).Run();
  tx.Commit();
}

namespace {
// After one of these verbs the dialog may be gone, so the actions behind it are left for the
// dialog that comes next.
bool Closes(DialogAction::Verb v) {
  return v == DialogAction::Verb::Press || v == DialogAction::Verb::Close || v == DialogAction::Verb::Key;
}
// An empty wanted caption fits any dialog; otherwise the whole caption must agree, apart from
// case.
bool CaptionMatches(std::u16string_view wanted, std::u16string_view caption) {
  return wanted.empty() || EqualsNoCase(wanted, caption);
}
}  // namespace

std::vector<DialogAction> TakeDialogActions(std::deque<DialogAction>& queue, std::u16string_view caption) {
  std::vector<DialogAction> out;
  // Stops at the first action meant for another dialog, even if later ones would fit, so actions
  // are never taken out of order. With a fitting text entry, a Press and a further entry queued,
  // the first two are taken and the third stays.
  while (!queue.empty() && CaptionMatches(queue.front().caption, caption)) {
    out.push_back(queue.front());
    queue.pop_front();
    if (Closes(out.back().verb)) break;
  }
  return out;
}

namespace {

// The actions queued for runs whose owner has ended go: nobody can take
// them any more.
void ForgetEndedRuns(DbTransaction& tx) {
  // The ended runs are gathered first and deleted after the loop, so that no rows go from the
  // table while the query is still reading it.
  std::vector<std::u16string> ended;
  auto st = tx.Prepare("SELECT DISTINCT run FROM dialog_action WHERE run<>''");
  while (st.Step()) {
    const std::u16string run = st.Text(0);
    const auto owner = IdentityFromText(Utf16ToUtf8(run));
    // A run whose text cannot be read as a process identity counts as ended too.
    if (!owner || !Alive(*owner)) ended.push_back(run);
  }
  for (const auto& run : ended) tx.Prepare("DELETE FROM dialog_action WHERE run=?1").Bind(1, run).Run();
}

// An empty run makes the action open to any process. A failed commit is reported on stderr only,
// as there is no return value.
void QueueAction(const DialogAction& a, const std::string& run) {
  DbTransaction tx(kBoxes, Mode::Write);
  tx.Prepare("INSERT INTO dialog_action(caption, verb, control, text, number, run) VALUES(?1, ?2, ?3, ?4, ?5, ?6)")
      .Bind(1, a.caption)
      .Bind(2, static_cast<std::int64_t>(a.verb))
      .Bind(3, std::int64_t{a.control})
      .Bind(4, a.text)
      .Bind(5, std::int64_t{a.number})
      .Bind(6, run)
      .Run();
  if (!tx.Commit())
    std::fprintf(stderr, "dialog action not queued in the machine database (%s)\n", DescribeError(tx.error()).c_str());
}

}  // namespace

std::vector<DialogAction> TakeMachineDialogActions(std::u16string_view caption) {
  std::vector<DialogAction> out;
  DbTransaction tx(kBoxes, Mode::Write);
  ForgetEndedRuns(tx);
  // This process sees the actions queued for any process and those of its
  // own run, in the order they were queued.
  auto st = tx.Prepare(
      "SELECT seq, caption, verb, control, text, number FROM dialog_action WHERE run='' OR run=?1 ORDER BY seq");
  st.Bind(1, CurrentRunText());
  std::vector<std::int64_t> taken;
  while (st.Step()) {
    DialogAction a;
    a.caption = st.Text(1);
    // Leaves before the row is noted in taken, so the action stays queued for the dialog it names.
    if (!CaptionMatches(a.caption, caption)) break;
    a.verb = static_cast<DialogAction::Verb>(st.Int(2));
    a.control = static_cast<int>(st.Int(3));
    a.text = st.Text(4);
    a.number = static_cast<int>(st.Int(5));
    taken.push_back(st.Int(0));
    out.push_back(a);
    if (Closes(a.verb)) break;
  }
  for (std::int64_t seq : taken) tx.Prepare("DELETE FROM dialog_action WHERE seq=?1").Bind(1, seq).Run();
  // The rows are still queued if the commit fails, so nothing may be handed out: the actions would
  // be carried out again for the next dialog.
  if (!tx.Commit()) return {};
  return out;
}

void QueueMachineDialogAction(const DialogAction& a) { QueueAction(a, std::string()); }

// Without a current run nothing is queued, because an empty run would open the action to every
// process.
bool QueueRunDialogAction(const DialogAction& a) {
  const std::string run = CurrentRunText();
  if (run.empty()) return false;
  QueueAction(a, run);
  return true;
}

// Having no run counts as success, since nothing can be queued for it. Otherwise the run's own
// actions and those of ended runs go in one transaction; actions open to any process stay.
bool ForgetRunDialogActions(std::string* error) {
  const std::string run = CurrentRunText();
  if (run.empty()) return true;
  DbTransaction tx(kBoxes, Mode::Write);
  tx.Prepare("DELETE FROM dialog_action WHERE run=?1").Bind(1, run).Run();
  ForgetEndedRuns(tx);
  if (tx.Commit()) return true;
  if (error) *error = "the machine database refused to forget the run's answers (" + DescribeError(tx.error()) + ")";
  return false;
}

// Notes have kind 2 and zero for flags and answer. Unlike a dialog, a note is echoed even when it
// could not be recorded.
void NoteInTranscript(std::u16string_view caption, std::u16string_view text) {
  DbTransaction tx(kBoxes, Mode::Write);
  tx.Prepare(
        "INSERT INTO box_transcript(pid, caption, text, flags, answer, kind, run, job) "
        "VALUES(?1, ?2, ?3, 0, 0, 2, ?4, ?5)")
      .Bind(1, std::int64_t{::getpid()})
      .Bind(2, caption)
      .Bind(3, text)
      .Bind(4, CurrentRunText())
      .Bind(5, std::int64_t{TranscriptJob()})
      .Run();
  RollOff(tx);
  if (!tx.Commit())
    std::fprintf(stderr, "note not recorded in the machine transcript (%s)\n", DescribeError(tx.error()).c_str());
  if (const char* echo = std::getenv("MFP_ECHO_BOXES"); echo && *echo) {
    std::fprintf(stderr, "[note] %s: %s\n", ShownName(caption).c_str(), ShownName(text).c_str());
  }
}

void SetTranscriptJob(DWORD jobId) { g_transcriptJob = jobId; }
DWORD TranscriptJob() { return g_transcriptJob; }

// Empties only the transcript; queued answers and dialog actions stay. Numbering goes on from
// where it was, so a seq remembered by a reader still works as a starting point.
bool ClearTranscript(std::string* error) {
  DbTransaction tx(kBoxes, Mode::Write);
  tx.Prepare("DELETE FROM box_transcript").Run();
  if (tx.Commit()) return true;
  if (error) *error = "the machine database refused to clear the transcript (" + DescribeError(tx.error()) + ")";
  return false;
}

}  // namespace mfp::platform

using namespace mfp::platform;

extern "C" {

int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT flags) { return MessageBoxImpl(text, caption, flags); }
int WINAPI MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT flags) {
  return MessageBoxImpl(text, caption, flags);
}

}  // extern "C"
