// The machine-wide desktop, its shared half: window handles unique on the
// machine, the list of top-level windows and the registered message
// numbers in machine.db, and the liveness of the processes that own them.
// Delivery to other processes is in desktop_link.cpp.
#include "platform/user/desktop.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "platform/kernel/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/machinedb.h"

namespace mfp::platform::user::desktop {
namespace {

// Shares window handles, top-level windows, message numbers and input-idle marks between processes
// through tables in the machine database. Each process reserves handles in blocks, and the block's
// row later tells which process a foreign handle belongs to. Owners are identified by process id
// and start time together, because the system reuses ids. A process deletes its window and idle
// rows at exit; rows left by one that ended without doing so are dropped when another process
// lists the windows. Database work runs in short transactions, and window data is copied under
// UserLock before one starts.
constexpr const char* kSteps[] = {
    "CREATE TABLE desktop_block("
    "  first INTEGER PRIMARY KEY,"
    "  pid INTEGER NOT NULL,"
    "  start INTEGER NOT NULL);"
    "CREATE TABLE desktop_window("
    "  hwnd INTEGER PRIMARY KEY,"
    "  pid INTEGER NOT NULL,"
    "  start INTEGER NOT NULL,"
    "  tid INTEGER NOT NULL,"
    "  class TEXT NOT NULL,"
    "  caption TEXT NOT NULL,"
    "  style INTEGER NOT NULL,"
    "  visible INTEGER NOT NULL,"
    "  x INTEGER NOT NULL, y INTEGER NOT NULL, cx INTEGER NOT NULL, cy INTEGER NOT NULL,"
    "  raised INTEGER NOT NULL);"
    "CREATE TABLE desktop_message("
    "  name TEXT PRIMARY KEY,"
    "  number INTEGER NOT NULL UNIQUE);"
    "CREATE TABLE desktop_idle("
    "  pid INTEGER NOT NULL,"
    "  start INTEGER NOT NULL,"
    "  PRIMARY KEY(pid, start));",
};
constexpr DbSchema kDesktop{"desktop", kSteps};
using Mode = DbTransaction::Mode;

constexpr std::uint32_t kFirstHandle = 0x40001000u;
// Block starts lie at kFirstHandle plus a multiple of this, and BlockOf relies on that: the first
// block covers 0x40001000 to 0x400010FF.
constexpr std::uint32_t kBlock = 256;
constexpr std::uint32_t kLastHandle = 0x7FFFFFFFu;
// The fixed message of the print status window is never handed out.
constexpr UINT kReservedMessage = 0xC120;

// The handles still free in this process's current block run from `next` up to but not including
// `end`; a `next` of zero means no block was taken yet.
struct HandleBlock {
  std::mutex lock;
  std::uint32_t next = 0;
  std::uint32_t end = 0;
  // Where the next local block starts when the database can't be used; zero until that first
  // happens.
  std::uint32_t fallback = 0;
};
HandleBlock& Block() {
  static auto* block = new HandleBlock;
  return *block;
}

// Rows in desktop_block stay, since NewHandle finds the next free block from the highest one
// recorded.
void RemoveOwnRows() {
  DbTransaction tx(kDesktop, Mode::Write);
  const Owner& me = Self();
  tx.Prepare("DELETE FROM desktop_window WHERE pid=?1 AND start=?2").Bind(1, me.pid).Bind(2, static_cast<std::int64_t>(me.start)).Run();
  tx.Prepare("DELETE FROM desktop_idle WHERE pid=?1 AND start=?2").Bind(1, me.pid).Bind(2, static_cast<std::int64_t>(me.start)).Run();
  tx.Commit();
}

void CleanUpAtExit() {
  // Both NewHandle and MarkInputIdle call this, and the flag keeps the exit handler from being
  // registered twice.
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(RemoveOwnRows); });
}

// Rows of processes that are gone are dropped.
void Prune(const std::vector<Owner>& dead) {
  // Avoids opening a write transaction in the usual case where no owner has died.
  if (dead.empty()) return;
  DbTransaction tx(kDesktop, Mode::Write);
  for (const Owner& o : dead) {
    tx.Prepare("DELETE FROM desktop_window WHERE pid=?1 AND start=?2").Bind(1, o.pid).Bind(2, static_cast<std::int64_t>(o.start)).Run();
    tx.Prepare("DELETE FROM desktop_idle WHERE pid=?1 AND start=?2").Bind(1, o.pid).Bind(2, static_cast<std::int64_t>(o.start)).Run();
  }
  tx.Commit();
}

}  // namespace

// Hands out the next handle and reserves a new block only when the current one is used up, so the
// database is touched about once in 256 windows. The mutex is held through the reservation, so two
// threads can't each take a block.
HWND NewHandle() {
  auto& b = Block();
  std::lock_guard lock(b.lock);
  if (b.next == 0 || b.next >= b.end) {
    const Owner& me = Self();
    // Reading the highest block and inserting the next belong to one write transaction, so two
    // processes can't pick the same block.
    DbTransaction tx(kDesktop, Mode::Write);
    auto last = tx.Prepare("SELECT MAX(first) FROM desktop_block");
    // MAX over an empty table still yields one row, with NULL in it, hence the second test on the
    // value.
    std::int64_t first = last.Step() && last.Int(0) ? last.Int(0) + kBlock : kFirstHandle;
    if (first + kBlock > kLastHandle) first = kFirstHandle;  // after 8 million blocks: start again
    tx.Prepare("INSERT OR REPLACE INTO desktop_block(first, pid, start) VALUES(?1, ?2, ?3)")
        .Bind(1, first)
        .Bind(2, me.pid)
        .Bind(3, static_cast<std::int64_t>(me.start))
        .Run();
    if (tx.Commit()) {
      b.next = static_cast<std::uint32_t>(first);
      b.end = b.next + kBlock;
      CleanUpAtExit();
    } else {
      // Without the machine database the handles are only this process's.
      std::fprintf(stderr, "window handles not registered in the machine database (%s)\n",
                   DescribeError(tx.error()).c_str());
      // Spreads processes by the low ten bits of their id: 1234 & 0x3FF is 0xD2, so its local
      // handles start at 0x7F0D2000. Each id slot has room for 4096 handles.
      if (!b.fallback) b.fallback = 0x7F000000u + ((me.pid & 0x3FF) << 12);
      b.next = b.fallback;
      b.end = b.next + kBlock;
      // The next local block follows this one, but the database is tried again first.
      b.fallback = b.end;
    }
  }
  return HWND(b.next++);
}

// Adds a window to the shared list or refreshes its row. A refresh updates caption, style,
// visibility and rectangle but leaves `raised` alone, so a changed caption doesn't move the window
// in the stacking order; Raise does that.
void List(const Window& w) {
  Listed row;
  {
    // The values are copied so that UserLock isn't held while waiting for the database.
    Guard lock(UserLock());
    row.hwnd = w.hwnd;
    row.threadId = w.threadId;
    row.className = w.cls->name;
    row.caption = w.text;
    row.style = w.style;
    row.visible = (w.style & WS_VISIBLE) != 0;
    row.rect = w.rect;
  }
  const Owner& me = Self();
  DbTransaction tx(kDesktop, Mode::Write);
  auto top = tx.Prepare("SELECT COALESCE(MAX(raised), 0) FROM desktop_window");
  // A new window goes on top: one more than the highest value, or 1 in an empty list.
  std::int64_t raised = top.Step() ? top.Int(0) + 1 : 1;
  tx.Prepare(
        "INSERT INTO desktop_window(hwnd, pid, start, tid, class, caption, style, visible, x, y, cx, cy, raised) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
        "ON CONFLICT(hwnd) DO UPDATE SET caption=?6, style=?7, visible=?8, x=?9, y=?10, cx=?11, cy=?12")
      .Bind(1, std::int64_t{row.hwnd.value})
      .Bind(2, me.pid)
      .Bind(3, static_cast<std::int64_t>(me.start))
      .Bind(4, std::int64_t{row.threadId})
      .Bind(5, row.className)
      .Bind(6, row.caption)
      .Bind(7, std::int64_t{row.style})
      .Bind(8, std::int64_t{row.visible})
      .Bind(9, std::int64_t{row.rect.left})
      .Bind(10, std::int64_t{row.rect.top})
      .Bind(11, std::int64_t{row.rect.right - row.rect.left})
      .Bind(12, std::int64_t{row.rect.bottom - row.rect.top})
      .Bind(13, raised)
      .Run();
  tx.Commit();
}

bool Raise(HWND hwnd) {
  DbTransaction tx(kDesktop, Mode::Write);
  tx.Prepare("UPDATE desktop_window SET raised=(SELECT COALESCE(MAX(raised), 0) + 1 FROM desktop_window) WHERE hwnd=?1")
      .Bind(1, std::int64_t{hwnd.value})
      .Run();
  const bool listed = tx.Changes() > 0;
  // False for a window that isn't in the list, even when the commit succeeds.
  return tx.Commit() && listed;
}

void Unlist(HWND hwnd) {
  DbTransaction tx(kDesktop, Mode::Write);
  tx.Prepare("DELETE FROM desktop_window WHERE hwnd=?1").Bind(1, std::int64_t{hwnd.value}).Run();
  tx.Commit();
}

// Finds the live process that reserved the block of a handle. Empty for null, for a window of this
// process, for a handle from this process's own block, and when the owner has ended.
std::optional<Owner> ForeignOwner(HWND hwnd) {
  if (!hwnd || Find(hwnd)) return std::nullopt;
  std::optional<Owner> owner;
  {
    DbTransaction tx(kDesktop, Mode::Read);
    // Takes the nearest block starting at or below the handle: 0x40001234 belongs to the block at
    // 0x40001200.
    auto st = tx.Prepare("SELECT first, pid, start FROM desktop_block WHERE first<=?1 ORDER BY first DESC LIMIT 1");
    st.Bind(1, std::int64_t{hwnd.value});
    // Without this bound, a handle lying in a gap between blocks would be credited to the block
    // below it.
    if (st.Step() && hwnd.value < st.Int(0) + kBlock) {
      owner = Owner{static_cast<std::uint32_t>(st.Int(1)), static_cast<std::uint64_t>(st.Int(2))};
    }
  }
  const Owner& me = Self();
  if (!owner || (owner->pid == me.pid && owner->start == me.start) || !Alive(*owner)) return std::nullopt;
  return owner;
}

namespace {

// The owners that ForeignOwner found, by block of handles. A block keeps
// its owner while the owner lives (blocks are handed out anew only after
// the whole range of handles went round).
struct KnownOwners {
  std::mutex lock;
  std::unordered_map<std::uint32_t, Owner> byBlock;
};
KnownOwners& DesktopKnown() {
  static auto* known = new KnownOwners;  // never destroyed: posts may come at exit
  return *known;
}
// Rounds down to the start of the block: 0x40001234 gives 0x40001200. The handle must be at least
// kFirstHandle, or the unsigned subtraction wraps; both callers test this first.
std::uint32_t BlockOf(HWND hwnd) { return kFirstHandle + (hwnd.value - kFirstHandle) / kBlock * kBlock; }

}  // namespace

// Like ForeignOwner but remembers the answer for the whole block. A remembered owner is returned
// without asking again whether it lives, so the entry stands until ForgetForeignOwner removes it.
std::optional<Owner> KnownForeignOwner(HWND hwnd) {
  if (!hwnd || hwnd.value < kFirstHandle || Find(hwnd)) return std::nullopt;
  auto& k = DesktopKnown();
  {
    std::lock_guard guard(k.lock);
    if (auto it = k.byBlock.find(BlockOf(hwnd)); it != k.byBlock.end()) return it->second;
  }
  auto owner = ForeignOwner(hwnd);
  // Only a found owner is stored, so a block that gets its owner later is still found.
  if (owner) {
    std::lock_guard guard(k.lock);
    k.byBlock[BlockOf(hwnd)] = *owner;
  }
  return owner;
}

void ForgetForeignOwner(HWND hwnd) {
  if (hwnd.value < kFirstHandle) return;
  auto& k = DesktopKnown();
  std::lock_guard guard(k.lock);
  // Drops the entry for all 256 handles of the block; the next query goes to the database again.
  k.byBlock.erase(BlockOf(hwnd));
}

// Lists the windows of other live processes, topmost first; the filtering below keeps that order.
std::vector<Listed> OtherTopLevelWindows() {
  std::vector<Listed> out;
  std::vector<Owner> dead;
  const Owner& me = Self();
  {
    DbTransaction tx(kDesktop, Mode::Read);
    auto st = tx.Prepare(
        "SELECT hwnd, pid, start, tid, class, caption, style, visible, x, y, cx, cy FROM desktop_window "
        "WHERE NOT (pid=?1 AND start=?2) ORDER BY raised DESC");
    st.Bind(1, me.pid).Bind(2, static_cast<std::int64_t>(me.start));
    while (st.Step()) {
      Listed l;
      l.hwnd = HWND(static_cast<std::uint32_t>(st.Int(0)));
      l.owner = Owner{static_cast<std::uint32_t>(st.Int(1)), static_cast<std::uint64_t>(st.Int(2))};
      l.threadId = static_cast<DWORD>(st.Int(3));
      l.className = st.Text(4);
      l.caption = st.Text(5);
      l.style = static_cast<DWORD>(st.Int(6));
      l.visible = st.Int(7) != 0;
      int x = static_cast<int>(st.Int(8)), y = static_cast<int>(st.Int(9));
      // The table stores width and height, so the right and bottom edges are added back here.
      l.rect = RECT{x, y, x + static_cast<int>(st.Int(10)), y + static_cast<int>(st.Int(11))};
      out.push_back(l);
    }
  }
  std::vector<Listed> live;
  for (auto& l : out) {
    bool known = false, alive = false;
    // An owner found dead is remembered, so its further windows need no new check and it enters
    // the list for Prune once.
    for (auto& d : dead) {
      if (d.pid == l.owner.pid && d.start == l.owner.start) known = true;
    }
    if (!known) alive = Alive(l.owner);
    if (alive) {
      live.push_back(l);
    } else if (!known) {
      dead.push_back(l.owner);
    }
  }
  // Runs after the block above has ended the read transaction, as Prune opens a write transaction
  // of its own.
  Prune(dead);
  return live;
}

void MarkInputIdle() {
  const Owner& me = Self();
  DbTransaction tx(kDesktop, Mode::Write);
  // OR IGNORE makes repeated calls harmless, since the row's key is the process itself.
  tx.Prepare("INSERT OR IGNORE INTO desktop_idle(pid, start) VALUES(?1, ?2)").Bind(1, me.pid).Bind(2, static_cast<std::int64_t>(me.start)).Run();
  tx.Commit();
  CleanUpAtExit();
}

bool IsInputIdle(std::uint32_t pid) {
  // The start time keeps a new process with a reused id from inheriting the idle mark of an
  // earlier one; zero counts as not idle.
  std::uint64_t start = StartTimeOf(pid);
  if (!start) return false;
  DbTransaction tx(kDesktop, Mode::Read);
  auto st = tx.Prepare("SELECT 1 FROM desktop_idle WHERE pid=?1 AND start=?2");
  st.Bind(1, pid).Bind(2, static_cast<std::int64_t>(start));
  return st.Step();
}

// Gives the same number for a name in each process that shares the database, ignoring case.
// Numbers already seen come from a cache in this process; otherwise the lookup and a possible
// insertion share one write transaction, so two processes can't number the same name differently.
UINT RegisterMessage(std::u16string_view name) {
  static std::mutex lock;
  static auto* cache = new std::vector<std::pair<std::u16string, UINT>>;
  std::u16string key = FoldCase(name);
  std::lock_guard guard(lock);
  for (auto& [n, number] : *cache) {
    if (n == key) return number;
  }
  DbTransaction tx(kDesktop, Mode::Write);
  auto known = tx.Prepare("SELECT number FROM desktop_message WHERE name=?1");
  known.Bind(1, key);
  UINT number = 0;
  if (known.Step()) {
    number = static_cast<UINT>(known.Int(0));
  } else {
    auto last = tx.Prepare("SELECT COALESCE(MAX(number), 0) FROM desktop_message");
    // Numbers run from 0xC000 to 0xFFFF. After 0xC11F comes 0xC121, because 0xC120 is reserved.
    std::int64_t next = last.Step() && last.Int(0) ? last.Int(0) + 1 : 0xC000;
    if (next == kReservedMessage) ++next;
    if (next > 0xFFFF) return Fail(ERROR_NOT_ENOUGH_MEMORY, UINT{0});
    tx.Prepare("INSERT INTO desktop_message(name, number) VALUES(?1, ?2)").Bind(1, key).Bind(2, next).Run();
    number = static_cast<UINT>(next);
  }
  if (!tx.Commit()) return Fail(tx.error(), UINT{0});
  // Cached only after the commit succeeded, so a failed registration is tried again on the next
  // call.
  cache->emplace_back(key, number);
  return number;
}

}  // namespace mfp::platform::user::desktop

using namespace mfp::platform;
using namespace mfp::platform::user;

extern "C" {

UINT WINAPI RegisterWindowMessageA(LPCSTR name) {
  if (!name || !*name) return Fail(ERROR_INVALID_PARAMETER, UINT{0});
  return desktop::RegisterMessage(Wide(name));
}
UINT WINAPI RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name) return Fail(ERROR_INVALID_PARAMETER, UINT{0});
  return desktop::RegisterMessage(Wide(name));
}

// Polls for the idle mark, since it appears in the database without any signal to wait on. Returns
// 0 once the mark is there, WAIT_TIMEOUT at the deadline, and WAIT_FAILED when the process can't
// be identified or ends first.
DWORD WINAPI WaitForInputIdle(HANDLE process, DWORD milliseconds) {
  DWORD pid = GetProcessId(process);
  if (!pid) return WAIT_FAILED;
  auto& engine = WaitEngine::Get();
  // The 64-bit sum can't wrap for a 32-bit timeout, and INFINITE becomes a deadline that is never
  // reached.
  const std::uint64_t deadline = milliseconds == INFINITE ? UINT64_MAX : engine.Now() + milliseconds;
  for (;;) {
    // Tested before any waiting, so a timeout of zero still succeeds for a process that is already
    // idle.
    if (desktop::IsInputIdle(pid)) return 0;
    // Waiting for the process counts as waiting for another process: the
    // virtual clock moves at the real pace while this thread is alone.
    if (WaitForSingleObject(process, 5) == WAIT_OBJECT_0) return WAIT_FAILED;
    if (engine.Now() >= deadline) return WAIT_TIMEOUT;
  }
}

}  // extern "C"
