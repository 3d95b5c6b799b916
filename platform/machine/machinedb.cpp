#include "platform/machine/machinedb.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/kernel/shown_name.h"
#include "platform/kernel/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/private_files.h"

namespace mfp::platform {

// The connection types have a name outside this file's anonymous namespace
// because DbState, which the header declares, holds a connection.
namespace machinedb {

struct CachedStatement {
  sqlite3_stmt* stmt = nullptr;
  bool inUse = false;
};

// Looks statements up by the caller's text without copying it.
struct SqlHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
};

struct Connection {
  sqlite3* db = nullptr;
  std::filesystem::path path;
  // The machine whose database this is: while it stays the current one, the
  // connection serves without its path being made again.
  std::shared_ptr<const Machine> machine;
  // Boxed, so that a statement's in-use flag keeps its address.
  std::unordered_map<std::string, std::unique_ptr<CachedStatement>, SqlHash, std::equal_to<>> statements;
  std::set<std::string, std::less<>> currentAreas;  // schema brought up to date on this connection
  // BEGIN, COMMIT and ROLLBACK, which every transaction runs: prepared once
  // instead of parsed each time.
  std::unordered_map<std::string_view, sqlite3_stmt*> control;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    for (auto& [sql, cached] : statements) sqlite3_finalize(cached->stmt);
    for (auto& [sql, stmt] : control) sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
  }
};

}  // namespace machinedb

namespace {

using machinedb::CachedStatement;
using machinedb::Connection;

// How long a writer waits for another process's write transaction.
constexpr int kBusyTimeoutMs = 30000;

// WAL lets readers go on while one process writes. synchronous=NORMAL keeps
// every commit through the death of its process (the WAL is written before
// COMMIT returns); only a power cut could lose the last ones.
constexpr const char* kSetup =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS schema_version(area TEXT PRIMARY KEY, version INTEGER NOT NULL);";

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// Runs one of the transaction control statements (a string literal) through
// the connection's prepared copy.
int Control(Connection& c, const char* sql) {
  sqlite3_stmt*& stmt = c.control[sql];
  if (!stmt) {
    if (int rc = sqlite3_prepare_v3(c.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr)) {
      c.control.erase(sql);
      return rc;
    }
  }
  const int step = sqlite3_step(stmt);
  const int rc = sqlite3_reset(stmt);
  return step == SQLITE_DONE ? SQLITE_OK : rc != SQLITE_OK ? rc : step;
}

void Report(const std::filesystem::path& path, const char* what) {
  std::fprintf(stderr, "machine database %s: %s\n", ShownName(path.string()).c_str(), what);
}

// Why a database file that is there must not be opened: a symbolic link,
// no regular file, or another user's; empty when it is the owner's own.
std::string ForeignFile(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};  // gone: SQLite makes it
  if (S_ISLNK(st.st_mode)) return PrivateFileError(ELOOP);
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return PrivateFileError(EPERM);
  return {};
}

// Brings an area's tables to the version this build knows, in a write
// transaction of its own unless one is open.
int EnsureSchema(Connection& c, const DbSchema& schema) {
  if (c.currentAreas.contains(schema.area)) return SQLITE_OK;
  bool own = sqlite3_get_autocommit(c.db) != 0;
  int rc = own ? Control(c, "BEGIN IMMEDIATE") : SQLITE_OK;
  if (rc != SQLITE_OK) return rc;
  std::int64_t version = 0;
  sqlite3_stmt* st = nullptr;
  rc = sqlite3_prepare_v2(c.db, "SELECT version FROM schema_version WHERE area=?1", -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(st, 1, schema.area, -1, SQLITE_STATIC);
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) version = sqlite3_column_int64(st, 0);
    rc = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  sqlite3_finalize(st);
  auto known = static_cast<std::int64_t>(schema.steps.size());
  if (rc == SQLITE_OK && version > known) {
    Report(c.path, (std::string(schema.area) + " tables are newer than this build").c_str());
    rc = SQLITE_MISMATCH;
  }
  for (auto step = version; rc == SQLITE_OK && step < known; ++step) {
    rc = Exec(c.db, schema.steps[static_cast<std::size_t>(step)]);
    if (rc != SQLITE_OK) Report(c.path, sqlite3_errmsg(c.db));
  }
  if (rc == SQLITE_OK && version < known) {
    rc = sqlite3_prepare_v2(c.db, "INSERT OR REPLACE INTO schema_version(area, version) VALUES(?1, ?2)", -1, &st,
                            nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_text(st, 1, schema.area, -1, SQLITE_STATIC);
      sqlite3_bind_int64(st, 2, known);
      rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(c.db);
    }
    sqlite3_finalize(st);
  }
  if (own) {
    if (rc == SQLITE_OK) rc = Control(c, "COMMIT");
    if (rc != SQLITE_OK) Control(c, "ROLLBACK");
  }
  if (rc == SQLITE_OK) c.currentAreas.insert(schema.area);
  return rc;
}

}  // namespace

struct DbState {
  std::recursive_mutex mutex;
  std::unique_ptr<machinedb::Connection> connection;
  int depth = 0;  // transactions open on the owning thread
  int error = 0;  // first failure of the open transaction (SQLite code)
  std::filesystem::path reported;  // the last path whose open failure was reported
};

namespace {

void BeforeFork();
void AfterForkInParent();
void AfterForkInChild();

// Never destroyed: module detach at process exit may still write.
DbState*& StateSlot() {
  static DbState* state = [] {
    ::pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
    return new DbState;
  }();
  return state;
}

// A child must not use its parent's SQLite connection, nor inherit SQLite's
// record of the parent's file locks. So the connection is closed before a
// fork (it opens again at the next transaction), and the child starts with
// a state of its own. A fork inside a transaction is not supported.
void BeforeFork() {
  DbState* st = StateSlot();
  st->mutex.lock();
  if (st->depth == 0) st->connection.reset();
}
void AfterForkInParent() { StateSlot()->mutex.unlock(); }
void AfterForkInChild() { StateSlot() = new DbState; }  // the old one's lock belongs to the parent's thread

// The connection to the current machine's database, opened (again) when the
// machine root has changed.
Connection* Connect(DbState& st) {
  auto machine = CurrentMachine();
  if (st.connection && st.connection->machine == machine) return st.connection.get();
  auto path = machine->root / "machine.db";
  if (st.connection && st.connection->path == path) {
    st.connection->machine = std::move(machine);
    return st.connection.get();
  }
  st.connection.reset();
  auto c = std::make_unique<Connection>();
  c->path = path;
  c->machine = std::move(machine);
  // SQLite makes a new database 0644, and its WAL and shared-memory files
  // with the database's mode: made here first, all of them are 0600. Only a
  // file made here is closed again (closing a descriptor of a file drops
  // every lock the process holds on it).
  // One that is there is opened only when it is the owner's own file, not
  // a link planted in its place. It is not opened here to be checked: the
  // close of that descriptor would drop the locks of the process's other
  // connections to it.
  if (int fd = OpenPrivateFile(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC); fd >= 0) {
    ::close(fd);
  } else if (const std::string refused = ForeignFile(path); !refused.empty()) {
    if (st.reported != path) Report(path, refused.c_str());
    st.reported = path;
    st.error = SQLITE_CANTOPEN;
    return nullptr;
  }
  int rc = sqlite3_open_v2(path.c_str(), &c->db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(c->db, kBusyTimeoutMs);
    rc = Exec(c->db, kSetup);
  }
  if (rc != SQLITE_OK) {
    if (st.reported != path) Report(path, c->db ? sqlite3_errmsg(c->db) : sqlite3_errstr(rc));
    st.reported = path;
    st.error = rc;
    return nullptr;
  }
  st.connection = std::move(c);
  return st.connection.get();
}

DWORD Win32Error(int code) {
  switch (code & 0xFF) {
    case SQLITE_OK: return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_MISMATCH: return ERROR_INVALID_DATA;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace

// ---- DbStatement ----

DbStatement::DbStatement(DbTransaction* tx, sqlite3_stmt* stmt, bool* inUse) : tx_(tx), stmt_(stmt), inUse_(inUse) {
  if (tx_) tx_->statements_.push_back(this);
}

DbStatement::DbStatement(DbStatement&& other) noexcept : tx_(other.tx_), stmt_(other.stmt_), inUse_(other.inUse_) {
  if (tx_) std::replace(tx_->statements_.begin(), tx_->statements_.end(), &other, this);
  other.tx_ = nullptr;
  other.stmt_ = nullptr;
  other.inUse_ = nullptr;
}

DbStatement::~DbStatement() {
  if (!tx_) return;
  Close();
  std::erase(tx_->statements_, this);
}

// Runs while the transaction holds the connection.
void DbStatement::Close() {
  if (inUse_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *inUse_ = false;
  } else if (stmt_) {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  inUse_ = nullptr;
}

DbStatement& DbStatement::Bind(int index, std::int64_t value) {
  if (stmt_) {
    if (int rc = sqlite3_bind_int64(stmt_, index, value)) tx_->Failed(rc);
  }
  return *this;
}

DbStatement& DbStatement::Bind(int index, std::string_view utf8) {
  if (stmt_) {
    const char* data = utf8.data() ? utf8.data() : "";
    if (int rc = sqlite3_bind_text64(stmt_, index, data, utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8)) tx_->Failed(rc);
  }
  return *this;
}

DbStatement& DbStatement::Bind(int index, std::u16string_view text) { return Bind(index, Utf16ToUtf8(text)); }

DbStatement& DbStatement::BindBlob(int index, std::string_view bytes) {
  if (stmt_) {
    const char* data = bytes.data() ? bytes.data() : "";  // a null pointer would bind NULL
    if (int rc = sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT)) tx_->Failed(rc);
  }
  return *this;
}

bool DbStatement::Step() {
  if (!stmt_ || !tx_ || !tx_->ok()) return false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) tx_->Failed(rc);
  return false;
}

bool DbStatement::Run() {
  while (Step()) {
  }
  return tx_ && tx_->ok();
}

std::int64_t DbStatement::Int(int column) const { return stmt_ ? sqlite3_column_int64(stmt_, column) : 0; }

std::u16string DbStatement::Text(int column) const {
  if (!stmt_) return {};
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (!text) return {};
  return Utf8ToUtf16(std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))));
}

std::string DbStatement::Blob(int column) const {
  if (!stmt_) return {};
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  if (!data) return {};
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

// ---- DbTransaction ----

DbTransaction::DbTransaction(const DbSchema& schema, Mode mode) : state_(StateSlot()) {
  state_->mutex.lock();
  outer_ = state_->depth++ == 0;
  if (outer_) state_->error = 0;
  if (state_->error) return;
  Connection* c = outer_ ? Connect(*state_) : state_->connection.get();
  if (!c) return;
  int rc = EnsureSchema(*c, schema);
  if (rc == SQLITE_OK && outer_) rc = Control(*c, mode == Mode::Write ? "BEGIN IMMEDIATE" : "BEGIN");
  if (rc != SQLITE_OK) Failed(rc);
  changesAtStart_ = sqlite3_total_changes64(c->db);
}

DbTransaction::~DbTransaction() { Finish(false); }

bool DbTransaction::ok() const { return finished_ ? result_ == SQLITE_OK : state_->error == SQLITE_OK; }

DWORD DbTransaction::error() const { return Win32Error(finished_ ? result_ : state_->error); }

void DbTransaction::Failed(int code) {
  if (state_->error == SQLITE_OK) state_->error = code;
}

DbStatement DbTransaction::Prepare(const char* sql) {
  if (finished_) return DbStatement(nullptr, nullptr, nullptr);
  Connection* c = ok() ? state_->connection.get() : nullptr;
  if (!c) return DbStatement(this, nullptr, nullptr);
  auto found = c->statements.find(std::string_view(sql));
  if (found == c->statements.end()) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(c->db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      Report(c->path, sqlite3_errmsg(c->db));
      Failed(rc);
      return DbStatement(this, nullptr, nullptr);
    }
    auto made = std::make_unique<CachedStatement>();
    made->stmt = stmt;
    found = c->statements.emplace(sql, std::move(made)).first;
  }
  CachedStatement* cached = found->second.get();
  if (!cached->inUse) {
    cached->inUse = true;
    return DbStatement(this, cached->stmt, &cached->inUse);
  }
  // The same statement is still stepping further up: a private copy.
  sqlite3_stmt* stmt = nullptr;
  if (int rc = sqlite3_prepare_v2(c->db, sql, -1, &stmt, nullptr)) {
    Failed(rc);
    return DbStatement(this, nullptr, nullptr);
  }
  return DbStatement(this, stmt, nullptr);
}

std::int64_t DbTransaction::LastInsertId() const {
  return state_->connection ? sqlite3_last_insert_rowid(state_->connection->db) : 0;
}

int DbTransaction::Changes() const { return state_->connection ? sqlite3_changes(state_->connection->db) : 0; }

bool DbTransaction::Commit() { return Finish(true); }

bool DbTransaction::Finish(bool commit) {
  if (finished_) return result_ == SQLITE_OK;
  for (DbStatement* statement : statements_) {
    statement->Close();
    statement->tx_ = nullptr;
  }
  statements_.clear();
  DbState& st = *state_;
  Connection* c = st.connection.get();
  sqlite3* db = c ? c->db : nullptr;
  // A joined transaction given up after it changed rows takes the outer one
  // with it; one that only read (or changed nothing) leaves it alone.
  if (!commit && !outer_ && db && sqlite3_total_changes64(db) != changesAtStart_) Failed(SQLITE_ABORT);
  if (outer_ && db && !sqlite3_get_autocommit(db)) {
    if (commit && st.error == SQLITE_OK) {
      if (int rc = Control(*c, "COMMIT")) Failed(rc);
    }
    if (!sqlite3_get_autocommit(db)) Control(*c, "ROLLBACK");
  }
  result_ = st.error;
  finished_ = true;
  --st.depth;
  st.mutex.unlock();
  return result_ == SQLITE_OK;
}

}  // namespace mfp::platform
