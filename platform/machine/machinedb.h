// The machine database: <machine root>/machine.db, one SQLite database in
// WAL mode that holds what the machine keeps between processes (registry,
// message box transcript, later printer queues and the window registry).
//
// Each process has one connection, opened at the first transaction and
// opened again when the machine root changes. Every use of it is a
// DbTransaction: the connection is the calling thread's until the
// transaction ends, so statements of two threads never mix. Writers begin
// with BEGIN IMMEDIATE and wait (busy time-out) for another process's write
// to end; a committed transaction survives the death of its process.
//
// Errors are sticky: the first failing statement marks the transaction,
// later statements do nothing, and Commit rolls back and returns false. So
// callers write straight-line code and look at the outcome once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/wintypes.h"

struct sqlite3_stmt;

namespace mfp::platform {

// An area's tables: steps[i] takes the area from version i to i + 1. The
// schema_version table keeps each area's version; a transaction brings its
// area up to date before it begins.
struct DbSchema {
  const char* area;
  std::span<const char* const> steps;
};

class DbTransaction;
struct DbState;

// A prepared statement of the open transaction (kept prepared between
// transactions). When the transaction ends first, the statement is let go
// then and does nothing more.
class DbStatement {
 public:
  DbStatement(DbStatement&& other) noexcept;
  DbStatement& operator=(DbStatement&&) = delete;
  ~DbStatement();

  // Parameters count from 1, as in SQL's ?1.
  DbStatement& Bind(int index, std::int64_t value);
  DbStatement& Bind(int index, std::string_view utf8);
  DbStatement& Bind(int index, std::u16string_view text);  // stored as UTF-8 text
  DbStatement& BindBlob(int index, std::string_view bytes);

  // The next row: false at the end or after an error.
  bool Step();
  // Runs a statement without rows; false after an error.
  bool Run();

  // Columns of the current row count from 0.
  std::int64_t Int(int column) const;
  std::u16string Text(int column) const;
  std::string Blob(int column) const;

 private:
  friend class DbTransaction;
  DbStatement(DbTransaction* tx, sqlite3_stmt* stmt, bool* inUse);
  void Close();

  DbTransaction* tx_;  // null once the transaction has let it go
  sqlite3_stmt* stmt_;
  bool* inUse_;  // the cached statement's flag; null: a private copy, finalized here
};

class DbTransaction {
 public:
  enum class Mode { Read, Write };

  // A transaction opened on a thread that already has one joins it: the
  // outer one commits or rolls back both. (A write joined to a read
  // transaction may fail with ERROR_BUSY when another process wrote since
  // the read began: open the outer one for writing.)
  DbTransaction(const DbSchema& schema, Mode mode);
  ~DbTransaction();  // rolls back what was not committed
  DbTransaction(const DbTransaction&) = delete;
  DbTransaction& operator=(const DbTransaction&) = delete;

  bool ok() const;
  // The Win32 code of the first failure (ERROR_SUCCESS while ok).
  DWORD error() const;

  DbStatement Prepare(const char* sql);
  std::int64_t LastInsertId() const;
  int Changes() const;  // rows changed by the last statement

  // True when everything since the start is committed (for a joined
  // transaction: nothing failed so far).
  bool Commit();

 private:
  friend class DbStatement;
  void Failed(int code);
  bool Finish(bool commit);

  DbState* state_;
  std::vector<DbStatement*> statements_;  // open ones, let go when the transaction ends
  bool outer_ = false;
  bool finished_ = false;
  std::int64_t changesAtStart_ = 0;
  int result_ = 0;  // the outcome, kept when the transaction ends
};

}  // namespace mfp::platform
