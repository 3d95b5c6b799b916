// The registry in the machine database: a table of keys (a tree through
// their parents) and a table of values. Each function is one transaction,
// so a change is whole and visible to every process once the function
// returns, and a handle is only the id of its key row: a key deleted by
// anyone makes its handles fail with ERROR_KEY_DELETED (ids are never
// reused).
#include "platform/machine/registry.h"

#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/kernel/handles.h"
#include "platform/kernel/text.h"
#include "platform/machine/machinedb.h"

namespace mfp::platform {
namespace {

// Names are kept as given and compared through `folded` (FoldCase). A
// value's id is its place in the enumeration: an update keeps the row.
// Rows 1 to 4 are the predefined keys.
constexpr const char* kRegistrySteps[] = {
    "CREATE TABLE reg_key("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER,"
    "  name TEXT NOT NULL,"
    "  folded TEXT NOT NULL,"
    "  class TEXT NOT NULL DEFAULT '',"
    "  written INTEGER NOT NULL DEFAULT 0);"
    "CREATE UNIQUE INDEX reg_key_name ON reg_key(parent, folded);"
    "CREATE TABLE reg_value("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  folded TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX reg_value_name ON reg_value(key, folded);"
    "INSERT INTO reg_key(id, parent, name, folded) VALUES"
    "  (1, NULL, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'),"
    "  (2, NULL, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),"
    "  (3, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
    "  (4, NULL, 'HKEY_USERS', 'HKEY_USERS');",
};
// One step so far, from version 0 to 1. Databases that have run it do not run it again, so a
// change to the tables needs a further step at the end of the array.
constexpr DbSchema kRegistry{"registry", kRegistrySteps};
using Mode = DbTransaction::Mode;

// The predefined handles are consecutive numbers from here on, in the order of rows 1 to 4:
// 0x80000002 is row 3, HKEY_LOCAL_MACHINE.
constexpr std::uint32_t kFirstPredefined = 0x80000000u;
constexpr std::int64_t kPredefinedKeys = 4;

// What a handle in the table stands for. It keeps nothing of the key but the row id, so each call
// reads the database afresh; the access is fixed when the handle is made.
class KeyObject : public KernelObject {
 public:
  KeyObject(std::int64_t id, REGSAM access) : KernelObject(ObjectKind::RegistryKey), id(id), access(access) {}
  const std::int64_t id;
  const REGSAM access;
};

// A copy of a handle's id and access, which lets predefined keys, which have no KeyObject, go the
// same way as opened ones.
struct KeyRef {
  std::int64_t id = 0;
  REGSAM access = 0;
};

bool IsPredefined(HKEY key) { return key.value >= kFirstPredefined && key.value < kFirstPredefined + kPredefinedKeys; }

// The key behind a handle, checked for the access the call needs.
LONG ResolveKey(HKEY key, REGSAM needed, KeyRef* out) {
  // Predefined handles are worked out from their number and not looked up in the handle table:
  // 0x80000002 gives 2 + 1 = row 3, with full access.
  if (IsPredefined(key)) {
    *out = {key.value - kFirstPredefined + 1, KEY_ALL_ACCESS};
  } else {
    auto object = HandleTable::Get().FindAs<KeyObject>(key.value, ObjectKind::RegistryKey);
    if (!object) return ERROR_INVALID_HANDLE;
    *out = {object->id, object->access};
  }
  // Every needed bit has to be there; a call that needs 0 passes with any valid handle.
  return (out->access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Adds the key rights that the generic bits stand for, since ResolveKey compares specific bits
// only: without this a handle opened with GENERIC_READ would fail a call that needs
// KEY_QUERY_VALUE. The generic bits stay set and do no harm there.
REGSAM SpecificAccess(REGSAM access) {
  if (access & (GENERIC_ALL | MAXIMUM_ALLOWED)) access |= KEY_ALL_ACCESS;
  if (access & GENERIC_READ) access |= KEY_READ;
  if (access & GENERIC_WRITE) access |= KEY_WRITE;
  if (access & GENERIC_EXECUTE) access |= KEY_EXECUTE;
  return access;
}

// Callers commit first and make the handle last. When the table gives no handle, a key that
// CreateKey has just made therefore stays in the database.
LONG NewHandle(std::int64_t id, REGSAM access, PHKEY result) {
  std::uint32_t handle = HandleTable::Get().Insert(std::make_shared<KeyObject>(id, SpecificAccess(access)));
  if (handle == 0) return ERROR_NOT_ENOUGH_MEMORY;
  *result = HKEY(handle);
  return ERROR_SUCCESS;
}

// The names of a subkey path. Empty names (a trailing backslash) are
// passed over; a path that starts at a root is refused.
LONG SplitPath(std::u16string_view path, std::vector<std::u16string_view>* parts) {
  // The parts are views into `path`, so the string behind it has to outlive them.
  if (!path.empty() && path[0] == u'\\') return ERROR_BAD_PATHNAME;
  std::size_t i = 0;
  while (i < path.size()) {
    // Without a further backslash find gives npos, which min turns into the end of the path.
    // "A\\B\" (two backslashes, then a trailing one) yields A and B: the empty stretch has j == i
    // and is skipped.
    std::size_t j = std::min(path.find(u'\\', i), path.size());
    if (j > i) parts->push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return ERROR_SUCCESS;
}

// The time in steps of 100 ns, of which a second has 10000000 and a microsecond 10: 1 s and 5 us
// after 1970 adds 10000050 to the epoch.
std::int64_t NowFileTime() {
  timeval tv;
  ::gettimeofday(&tv, nullptr);
  constexpr std::int64_t kUnixEpoch = 116444736000000000LL;  // 1970-01-01 in steps since 1601
  return kUnixEpoch + static_cast<std::int64_t>(tv.tv_sec) * 10000000 + tv.tv_usec * 10;
}

// FILETIME holds the low half first; the unsigned copy keeps the shift free of sign bits.
FILETIME ToFileTime(std::int64_t t) {
  auto u = static_cast<std::uint64_t>(t);
  return {static_cast<DWORD>(u), static_cast<DWORD>(u >> 32)};
}

// The outcome of a lookup that found nothing: the failure of the
// transaction if there was one, else `missing`.
LONG Missing(const DbTransaction& tx, LONG missing) { return tx.ok() ? missing : static_cast<LONG>(tx.error()); }

// A transaction that could not begin reports its own error here, so a busy database is not
// mistaken for a deleted key.
LONG CheckAlive(DbTransaction& tx, std::int64_t id) {
  if (!tx.ok()) return static_cast<LONG>(tx.error());
  auto st = tx.Prepare("SELECT 1 FROM reg_key WHERE id=?1");
  st.Bind(1, id);
  return st.Step() ? ERROR_SUCCESS : Missing(tx, ERROR_KEY_DELETED);
}

// An empty result means either no such child or a failed statement, so the caller has to look at
// tx.ok() before it takes the key for missing. The unique index on parent and folded name allows
// one match at most.
std::optional<std::int64_t> FindChild(DbTransaction& tx, std::int64_t parent, std::u16string_view name) {
  auto st = tx.Prepare("SELECT id FROM reg_key WHERE parent=?1 AND folded=?2");
  st.Bind(1, parent).Bind(2, FoldCase(name));
  if (!st.Step()) return std::nullopt;
  return st.Int(0);
}

// Walks a subkey path down from `id`; ERROR_FILE_NOT_FOUND when a key is
// missing.
LONG Walk(DbTransaction& tx, std::u16string_view path, std::int64_t* id) {
  // `id` is both start and result, and moves down one key per name; after a failure it holds the
  // last key found. An empty path leaves it at the start, so the call then acts on the handle's
  // own key.
  std::vector<std::u16string_view> parts;
  if (LONG e = SplitPath(path, &parts)) return e;
  for (auto name : parts) {
    auto child = FindChild(tx, *id, name);
    if (!child) return Missing(tx, ERROR_FILE_NOT_FOUND);
    *id = *child;
  }
  return ERROR_SUCCESS;
}

// The start of every call on a key: the handle resolved and checked for the
// access the call needs, the transaction begun, and the key still there.
class KeyCall {
 public:
  // The handle is checked first, so a bad one costs no transaction. tx_ is empty in that case:
  // tx() may be used only once status() is ERROR_SUCCESS. A function that returns early leaves the
  // transaction to its destructor, which rolls it back.
  KeyCall(HKEY key, REGSAM needed, Mode mode) {
    status_ = ResolveKey(key, needed, &ref_);
    if (status_ != ERROR_SUCCESS) return;
    tx_.emplace(kRegistry, mode);
    status_ = CheckAlive(*tx_, ref_.id);
  }
  LONG status() const { return status_; }
  DbTransaction& tx() { return *tx_; }
  std::int64_t id() const { return ref_.id; }
  REGSAM access() const { return ref_.access; }

 private:
  LONG status_;
  KeyRef ref_;
  std::optional<DbTransaction> tx_;
};

// Sets the key's last write time, for a change to its values or its list of subkeys. A failure is
// not looked at here: it marks the transaction, and Finish reports it.
void Touch(DbTransaction& tx, std::int64_t id) {
  tx.Prepare("UPDATE reg_key SET written=?2 WHERE id=?1").Bind(1, id).Bind(2, NowFileTime()).Run();
}

// The one place where a function learns whether its unchecked statements worked, as Commit fails
// when any of them did.
LONG Finish(DbTransaction& tx) { return tx.Commit() ? ERROR_SUCCESS : static_cast<LONG>(tx.error()); }

// ---- Value data in the caller's form ----
bool IsString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Stored data from what an A or W caller passed: A strings become UTF-16.
template <class C>
std::string StoredData(DWORD type, const BYTE* data, DWORD size) {
  // `size` counts bytes in both forms; null data gives an empty string.
  std::string bytes(reinterpret_cast<const char*>(data), data ? size : 0);
  if constexpr (sizeof(C) == 1) {
    if (IsString(type)) {
      // The stored size differs from the caller's: two ASCII letters, 2 bytes from an A caller,
      // are kept as 4. Types other than strings are stored byte for byte.
      std::u16string wide = AnsiToUtf16(bytes);
      bytes.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t));
    }
  }
  return bytes;
}

// Stored data for an A or W caller: A strings in the ANSI code page.
template <class C>
std::string DataAs(DWORD type, std::string bytes) {
  if constexpr (sizeof(C) == 1) {
    if (IsString(type)) {
      // Copied into a real UTF-16 string, as the bytes need not be aligned for char16_t. An odd
      // last byte is dropped: 5 bytes give 2 characters. W callers get all bytes unchanged.
      std::u16string wide(bytes.size() / sizeof(char16_t), u'\0');
      std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(char16_t));
      return Utf16ToAnsi(wide);
    }
  }
  return bytes;
}

// Hands data out: the size alone without a buffer, ERROR_MORE_DATA with
// the size needed when the buffer is short.
LONG PutData(std::string_view bytes, LPBYTE data, LPDWORD size) {
  // Without `size` there is no telling how large the buffer is, so a buffer alone is refused; with
  // neither, the caller wanted only the type or the mere existence.
  if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  auto needed = static_cast<DWORD>(bytes.size());
  // With 6 bytes to give and *size 4, *size becomes 6 and the buffer stays untouched, so the
  // caller can enlarge it and ask again.
  if (data && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data && needed) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

// Hands a name out: *size is the buffer's characters in and the name's
// characters without the NUL out; a short buffer gives ERROR_MORE_DATA.
// Without a buffer, only the length.
template <class C>
LONG PutName(std::u16string_view name, C* buffer, LPDWORD size) {
  if (!size) return ERROR_SUCCESS;
  auto text = TextAs<C>(name);
  if (buffer) {
    // The NUL needs room too: "abc" fits a buffer of 4 characters, not of 3. Unlike PutData, a
    // short buffer leaves *size as it was.
    if (*size <= text.size()) return ERROR_MORE_DATA;
    CopyTruncated<C>(text, buffer, *size);
  }
  *size = static_cast<DWORD>(text.size());
  return ERROR_SUCCESS;
}

// ---- The functions, for both forms ----

template <class C>
LONG OpenKey(HKEY key, const C* subKey, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = HKEY{};
  // Opening needs no right of the parent handle; the new handle gets its access from `access`
  // alone.
  KeyCall call(key, 0, Mode::Read);
  if (call.status()) return call.status();
  std::int64_t id = call.id();
  if (LONG e = Walk(call.tx(), Wide(subKey), &id)) return e;
  // Ends the read transaction before the handle is made; a failure during the walk would show here
  // as well.
  if (LONG e = Finish(call.tx())) return e;
  return NewHandle(id, access, result);
}

// Walks down like Walk but makes the keys that are missing. All of it is one write transaction: no
// other process can make the same key between lookup and insert, and a failure halfway leaves no
// part of the path behind.
template <class C>
LONG CreateKey(HKEY key, const C* subKey, const C* keyClass, REGSAM access, PHKEY result, LPDWORD disposition) {
  if (!result || !subKey) return ERROR_INVALID_PARAMETER;
  *result = HKEY{};
  // Kept in a local because `parts` points into it until the end of the loop.
  std::u16string path = Wide(subKey);
  std::vector<std::u16string_view> parts;
  if (LONG e = SplitPath(path, &parts)) return e;
  KeyCall call(key, 0, Mode::Write);
  if (call.status()) return call.status();
  DbTransaction& tx = call.tx();
  std::int64_t id = call.id();
  bool created = false;
  // For A\B\C with only A there, A is found, B is made under A and C under B. An empty path makes
  // nothing and gives a second handle to the key itself, reported as REG_OPENED_EXISTING_KEY.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (auto child = FindChild(tx, id, parts[i])) {
      id = *child;
      continue;
    }
    // No child may also mean a failed lookup; without this check it could come out as
    // ERROR_ACCESS_DENIED below.
    if (!tx.ok()) return static_cast<LONG>(tx.error());
    // The right is asked for only when a key really has to be made, so an existing path opens
    // without it. Once one key is made, those below it need no further check.
    if (!created && !(call.access() & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    auto insert = tx.Prepare("INSERT INTO reg_key(parent, name, folded, class, written) VALUES(?1, ?2, ?3, ?4, ?5)");
    insert.Bind(1, id).Bind(2, parts[i]).Bind(3, FoldCase(parts[i]));
    // Only the last key of the path gets the caller's class; the ones made on the way get an empty
    // one.
    insert.Bind(4, i + 1 == parts.size() ? Wide(keyClass) : std::u16string()).Bind(5, NowFileTime()).Run();
    Touch(tx, id);
    // Still the inserted key although Touch ran in between: SQLite's last insert id is not changed
    // by an UPDATE.
    id = tx.LastInsertId();
    created = true;
  }
  // The outcome is told only after the commit, so a caller never hears of a new key that was
  // rolled back.
  if (LONG e = Finish(tx)) return e;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return NewHandle(id, access, result);
}

template <class C>
LONG QueryValue(HKEY key, const C* name, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  KeyCall call(key, KEY_QUERY_VALUE, Mode::Read);
  if (call.status()) return call.status();
  auto st = call.tx().Prepare("SELECT type, data FROM reg_value WHERE key=?1 AND folded=?2");
  st.Bind(1, call.id()).Bind(2, FoldCase(Wide(name)));
  if (!st.Step()) return Missing(call.tx(), ERROR_FILE_NOT_FOUND);
  auto valueType = static_cast<DWORD>(st.Int(0));
  // Given before PutData, so the type arrives with a size query and with ERROR_MORE_DATA too. The
  // read transaction has nothing to commit and simply ends with `call`.
  if (type) *type = valueType;
  return PutData(DataAs<C>(valueType, st.Blob(1)), data, size);
}

template <class C>
LONG RegistrySetValue(HKEY key, const C* name, DWORD type, const BYTE* data, DWORD size) {
  // Null data with size 0 is allowed and stores an empty value.
  if (!data && size) return ERROR_NOACCESS;
  KeyCall call(key, KEY_SET_VALUE, Mode::Write);
  if (call.status()) return call.status();
  std::u16string valueName = Wide(name);
  // One statement makes or replaces the value through the unique index on key and folded name. The
  // update leaves `name` alone: setting "MODE" after "Mode" changes the data, but the enumeration
  // still shows "Mode".
  auto st = call.tx().Prepare(
      "INSERT INTO reg_value(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(key, folded) DO UPDATE SET type=excluded.type, data=excluded.data");
  st.Bind(1, call.id()).Bind(2, valueName).Bind(3, FoldCase(valueName)).Bind(4, std::int64_t{type});
  st.BindBlob(5, StoredData<C>(type, data, size)).Run();
  Touch(call.tx(), call.id());
  return Finish(call.tx());
}

template <class C>
LONG EnumKey(HKEY key, DWORD index, C* name, LPDWORD nameSize, C* keyClass, LPDWORD classSize, PFILETIME lastWrite) {
  if (!name || !nameSize || (keyClass && !classSize)) return ERROR_INVALID_PARAMETER;
  KeyCall call(key, KEY_ENUMERATE_SUB_KEYS, Mode::Read);
  if (call.status()) return call.status();
  // Each call is a transaction of its own and `index` only a count of rows to skip, so changes
  // between calls shift the places: after key 0 is deleted, the former key 1 is key 0. A loop that
  // deletes as it goes has to ask for index 0 again.
  auto st =
      call.tx().Prepare("SELECT name, class, written FROM reg_key WHERE parent=?1 ORDER BY folded LIMIT 1 OFFSET ?2");
  st.Bind(1, call.id()).Bind(2, std::int64_t{index});
  if (!st.Step()) return Missing(call.tx(), ERROR_NO_MORE_ITEMS);
  if (LONG e = PutName<C>(st.Text(0), name, nameSize)) return e;
  // The name is already written when a short class buffer fails here, and *nameSize then holds the
  // name's length, not the buffer's.
  if (LONG e = PutName<C>(st.Text(1), keyClass, classSize)) return e;
  if (lastWrite) *lastWrite = ToFileTime(st.Int(2));
  return ERROR_SUCCESS;
}

template <class C>
LONG EnumValue(HKEY key, DWORD index, C* name, LPDWORD nameSize, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (!name || !nameSize || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  KeyCall call(key, KEY_QUERY_VALUE, Mode::Read);
  if (call.status()) return call.status();
  // Ordered by row id, so values come in the order they were first set, whereas EnumKey sorts by
  // folded name.
  auto st = call.tx().Prepare("SELECT name, type, data FROM reg_value WHERE key=?1 ORDER BY id LIMIT 1 OFFSET ?2");
  st.Bind(1, call.id()).Bind(2, std::int64_t{index});
  if (!st.Step()) return Missing(call.tx(), ERROR_NO_MORE_ITEMS);
  auto valueType = static_cast<DWORD>(st.Int(1));
  if (type) *type = valueType;
  // On success *nameSize shrinks to the name's length: for "Port" from 16 to 4. If the data buffer
  // then proves short, the caller has to set it back before asking again, as 4 leaves no room for
  // the NUL.
  if (LONG e = PutName<C>(st.Text(0), name, nameSize)) return e;
  return PutData(DataAs<C>(valueType, st.Blob(2)), data, dataSize);
}

template <class C>
LONG RegistryDeleteKey(HKEY key, const C* subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  KeyCall call(key, 0, Mode::Write);
  if (call.status()) return call.status();
  DbTransaction& tx = call.tx();
  std::int64_t id = call.id();
  // An empty path deletes the key behind the handle itself.
  if (LONG e = Walk(tx, Wide(subKey), &id)) return e;
  // Catches the roots, which an empty path on a predefined handle would reach.
  if (id <= kPredefinedKeys) return ERROR_ACCESS_DENIED;
  auto children = tx.Prepare("SELECT 1 FROM reg_key WHERE parent=?1 LIMIT 1");
  // A key with subkeys is refused, or they would be left without a parent. Step is false after an
  // error as well; the deletes then do nothing and Finish returns the error.
  if (children.Bind(1, id).Step()) return ERROR_ACCESS_DENIED;
  auto parent = tx.Prepare("SELECT parent FROM reg_key WHERE id=?1");
  // Before the delete, as the row is what names the parent.
  if (parent.Bind(1, id).Step()) Touch(tx, parent.Int(0));
  // The tables have no foreign key, so nothing else removes the values along with their key.
  tx.Prepare("DELETE FROM reg_value WHERE key=?1").Bind(1, id).Run();
  tx.Prepare("DELETE FROM reg_key WHERE id=?1").Bind(1, id).Run();
  return Finish(tx);
}

template <class C>
LONG DeleteValue(HKEY key, const C* name) {
  KeyCall call(key, KEY_SET_VALUE, Mode::Write);
  if (call.status()) return call.status();
  DbTransaction& tx = call.tx();
  tx.Prepare("DELETE FROM reg_value WHERE key=?1 AND folded=?2").Bind(1, call.id()).Bind(2, FoldCase(Wide(name))).Run();
  // Read before Touch, whose own UPDATE would replace the count. Zero rows can mean a failure or
  // no such value, which Missing tells apart.
  if (tx.Changes() == 0) return Missing(tx, ERROR_FILE_NOT_FOUND);
  Touch(tx, call.id());
  return Finish(tx);
}

// Counts and measures in the caller's form: name lengths are characters without the NUL, data
// sizes are bytes after conversion, so an A caller may see smaller sizes than a W caller for the
// same key.
template <class C>
LONG QueryInfo(HKEY key, C* keyClass, LPDWORD classSize, LPDWORD subKeys, LPDWORD maxSubKeyLength,
               LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength, LPDWORD maxValueLength,
               LPDWORD securityDescriptorSize, PFILETIME lastWrite) {
  if (keyClass && !classSize) return ERROR_INVALID_PARAMETER;
  KeyCall call(key, KEY_QUERY_VALUE, Mode::Read);
  if (call.status()) return call.status();
  DbTransaction& tx = call.tx();
  auto self = tx.Prepare("SELECT class, written FROM reg_key WHERE id=?1");
  if (!self.Bind(1, call.id()).Step()) return Missing(tx, ERROR_KEY_DELETED);
  DWORD keyCount = 0, longestKey = 0, longestClass = 0, valueCount = 0, longestName = 0, largestData = 0;
  auto keys = tx.Prepare("SELECT name, class FROM reg_key WHERE parent=?1");
  for (keys.Bind(1, call.id()); keys.Step(); ++keyCount) {
    longestKey = std::max(longestKey, static_cast<DWORD>(TextAs<C>(keys.Text(0)).size()));
    longestClass = std::max(longestClass, static_cast<DWORD>(TextAs<C>(keys.Text(1)).size()));
  }
  auto vals = tx.Prepare("SELECT name, type, data FROM reg_value WHERE key=?1");
  for (vals.Bind(1, call.id()); vals.Step(); ++valueCount) {
    longestName = std::max(longestName, static_cast<DWORD>(TextAs<C>(vals.Text(0)).size()));
    // The data itself is read, not just its stored length, because a string's size in the ANSI
    // code page is known only after converting it.
    auto bytes = DataAs<C>(static_cast<DWORD>(vals.Int(1)), vals.Blob(2));
    largestData = std::max(largestData, static_cast<DWORD>(bytes.size()));
  }
  // An error ends the loops just like the last row, so this keeps half-made counts from being
  // handed out.
  if (!tx.ok()) return static_cast<LONG>(tx.error());
  // Comes before the counts: a class buffer that is too short returns with none of them written.
  if (LONG e = PutName<C>(self.Text(0), keyClass, classSize)) return e;
  // Each result is optional. The security descriptor size is a fixed 0, as the tables hold no
  // descriptors.
  for (auto [out, value] : {std::pair{subKeys, keyCount}, {maxSubKeyLength, longestKey}, {maxClassLength, longestClass},
                            {values, valueCount}, {maxValueNameLength, longestName}, {maxValueLength, largestData},
                            {securityDescriptorSize, DWORD{0}}}) {
    if (out) *out = value;
  }
  if (lastWrite) *lastWrite = ToFileTime(self.Int(1));
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace mfp::platform

using namespace mfp::platform;

extern "C" {

// The A and W functions differ only in the character type, from which the template is chosen;
// their unnamed parameters are ignored.
LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
  return OpenKey(key, subKey, access, result);
}
LONG WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
  return OpenKey(key, subKey, access, result);
}
// The options and security attributes are ignored too: a key asked for with REG_OPTION_VOLATILE is
// stored like any other.
LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR keyClass, DWORD, REGSAM access,
                            const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
  return CreateKey<char>(key, subKey, keyClass, access, result, disposition);
}
LONG WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR keyClass, DWORD, REGSAM access,
                            const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
  return CreateKey<char16_t>(key, subKey, keyClass, access, result, disposition);
}
LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  return QueryValue(key, name, type, data, size);
}
LONG WINAPI RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  return QueryValue(key, name, type, data, size);
}
LONG WINAPI RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  return RegistrySetValue(key, name, type, data, size);
}
LONG WINAPI RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  return RegistrySetValue(key, name, type, data, size);
}
LONG WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR keyClass,
                          LPDWORD classSize, PFILETIME lastWrite) {
  return EnumKey(key, index, name, nameSize, keyClass, classSize, lastWrite);
}
LONG WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD, LPWSTR keyClass,
                          LPDWORD classSize, PFILETIME lastWrite) {
  return EnumKey(key, index, name, nameSize, keyClass, classSize, lastWrite);
}
LONG WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type, LPBYTE data,
                          LPDWORD dataSize) {
  return EnumValue(key, index, name, nameSize, type, data, dataSize);
}
LONG WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type, LPBYTE data,
                          LPDWORD dataSize) {
  return EnumValue(key, index, name, nameSize, type, data, dataSize);
}
LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey) { return RegistryDeleteKey(key, subKey); }
LONG WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey) { return RegistryDeleteKey(key, subKey); }
LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR name) { return DeleteValue(key, name); }
LONG WINAPI RegDeleteValueW(HKEY key, LPCWSTR name) { return DeleteValue(key, name); }
LONG WINAPI RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD, LPDWORD subKeys,
                             LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                             LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptorSize,
                             PFILETIME lastWrite) {
  return QueryInfo(key, keyClass, classSize, subKeys, maxSubKeyLength, maxClassLength, values, maxValueNameLength,
                   maxValueLength, securityDescriptorSize, lastWrite);
}
LONG WINAPI RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD, LPDWORD subKeys,
                             LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                             LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptorSize,
                             PFILETIME lastWrite) {
  return QueryInfo(key, keyClass, classSize, subKeys, maxSubKeyLength, maxClassLength, values, maxValueNameLength,
                   maxValueLength, securityDescriptorSize, lastWrite);
}

LONG WINAPI RegCloseKey(HKEY key) {
  // Predefined keys have no entry in the handle table, so closing one succeeds and changes
  // nothing; it can still be used afterwards.
  if (IsPredefined(key)) return ERROR_SUCCESS;
  auto& table = HandleTable::Get();
  // The kind is checked before Remove, so a handle to some other object is refused and stays open.
  // The key's row is not touched.
  if (!table.FindAs<KeyObject>(key.value, ObjectKind::RegistryKey)) return ERROR_INVALID_HANDLE;
  table.Remove(key.value);
  return ERROR_SUCCESS;
}

// There is nothing to write out, since each change is committed before its function returns. Only
// the handle is checked, so a key deleted meanwhile still gives ERROR_SUCCESS.
LONG WINAPI RegFlushKey(HKEY key) {
  KeyRef ref;
  return ResolveKey(key, 0, &ref);
}

}  // extern "C"
