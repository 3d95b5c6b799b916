/*
 * Exercises the registry functions against a simulated machine, mostly through the W forms, with
 * one test for the A forms. Small helpers create, open, set, query and enumerate; those that open
 * a key hand the caller a handle to close, and those that set a value return the raw error code so
 * a test can expect a particular failure. The tests go from naming, conversion and enumeration to
 * deletion, access rights and handle lifetime. The last ones cover what outlives or separates
 * processes: shared changes, concurrent writers, a writer killed while at work, and separate
 * machine roots.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/win32.h"
#include "platform/testing/forked_child.h"
#include "platform/testing/machine_fixture.h"

namespace {

using namespace std::string_literals;
using mfp::testing::RunInChild;

// Relative to HKEY_LOCAL_MACHINE. The braces belong to the last key's name; only the backslashes
// separate keys.
constexpr const char16_t* kDeviceClasses =
    u"System\\CurrentControlSet\\Control\\DeviceClasses\\{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

// A failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value; the test then goes on with whatever handle the call left. The handle has every right, so
// a later refusal comes from something other than access.
HKEY Create(HKEY parent, const char16_t* path, DWORD* disposition = nullptr) {
  HKEY key{};
  EXPECT_EQ(RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                            disposition),
            ERROR_SUCCESS);
  return key;
}

// The default access has no KEY_SET_VALUE, so a test that writes through the handle must ask for
// more.
HKEY Open(HKEY parent, const char16_t* path, REGSAM access = KEY_READ) {
  HKEY key{};
  EXPECT_EQ(RegOpenKeyExW(parent, path, 0, access, &key), ERROR_SUCCESS);
  return key;
}

// A null name passes straight through and sets the key's default value.
LONG SetDword(HKEY key, const char16_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The size counts bytes and includes the terminator: "second" is (6 + 1) * 2 = 14. One unit past
// the view is therefore read, so the view must cover the whole of a NUL-terminated string, as
// literals and std::u16string do.
LONG SetString(HKEY key, const char16_t* name, std::u16string_view value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

// Every failure gives nullopt: a missing value, a deleted key, a handle without the right to
// query, or another type or size. Where the reason matters, a test must check the error code of a
// direct call.
std::optional<DWORD> QueryDword(HKEY key, const char16_t* name) {
  DWORD value = 0, type = 0, size = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != 4) {
    return std::nullopt;
  }
  return value;
}

std::u16string EnumKeyName(HKEY key, DWORD index) {
  char16_t name[256];
  DWORD size = 256;
  if (RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return u"<none>";
  return std::u16string(name, size);
}

class RegistryTest : public mfp::testing::MachineTest {};

TEST_F(RegistryTest, DevicePathsAreMadeOpenedAndReadWithoutRegardToCase) {
  DWORD disposition = 0;
  HKEY classes = Create(HKEY_LOCAL_MACHINE, kDeviceClasses, &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  // Same path in another case and with a trailing backslash: it must reach the existing key
  // instead of making a second one.
  HKEY again = Create(HKEY_LOCAL_MACHINE,
                      u"SYSTEM\\currentcontrolset\\CONTROL\\deviceclasses\\{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}\\",
                      &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(again);

  const std::u16string link = u"\\\\?\\USB#Vid_04a9&Pid_1091#5&2f3c&0&1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
  // Makes three nested keys at once: the device key, "#" below it and "Control" below that. Only
  // the device key is a direct subkey of `classes`, so the enumeration further down finds a single
  // entry.
  HKEY control = Create(classes, u"##?#USB#Vid_04a9&Pid_1091#5&2f3c&0&1\\#\\Control");
  ASSERT_EQ(SetDword(control, u"Linked", 1), ERROR_SUCCESS);
  // Opens the middle key, which existed only as a step of the path above. The different case here
  // must not change the stored spelling.
  HKEY hash = Open(classes, u"##?#usb#VID_04A9&PID_1091#5&2F3C&0&1\\#", KEY_ALL_ACCESS);
  ASSERT_EQ(SetString(hash, u"SymbolicLink", link), ERROR_SUCCESS);
  for (HKEY k : {classes, control, hash}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);

  // Read back as the print monitor does, with other spellings.
  HKEY root = Open(HKEY_LOCAL_MACHINE, u"system\\CurrentControlSet\\control\\DEVICECLASSES\\"
                                       u"{28d78fad-5a12-11d1-ae5b-0000f803a8c2}");
  EXPECT_EQ(EnumKeyName(root, 0), u"##?#USB#Vid_04a9&Pid_1091#5&2f3c&0&1");  // stored with its case
  EXPECT_EQ(EnumKeyName(root, 1), u"<none>");
  char16_t name[8];
  DWORD nameSize = 8;
  // The device key's name has 36 characters, far more than the 8 the buffer holds.
  EXPECT_EQ(RegEnumKeyExW(root, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(RegEnumKeyExW(root, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  std::u16string device = EnumKeyName(root, 0);
  HKEY linked = Open(root, (device + u"\\#\\Control").c_str());
  EXPECT_EQ(QueryDword(linked, u"LINKED"), 1u);
  HKEY symbolic = Open(root, (device + u"\\#").c_str());
  BYTE buffer[260];
  DWORD type = 0, size = sizeof buffer;
  // The link has 75 characters, so (75 + 1) * 2 = 152 bytes with the terminator.
  DWORD needed = static_cast<DWORD>((link.size() + 1) * 2);
  ASSERT_EQ(RegQueryValueExW(symbolic, u"symboliclink", nullptr, &type, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), link);
  // `size` is both input and output, so it is set again before each query. 16 bytes are too few,
  // and the call must answer with the 152 needed.
  size = 16;
  EXPECT_EQ(RegQueryValueExW(symbolic, u"SymbolicLink", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, needed);
  size = 0;
  EXPECT_EQ(RegQueryValueExW(symbolic, u"SymbolicLink", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(RegQueryValueExW(symbolic, u"Missing", nullptr, &type, buffer, &size), ERROR_FILE_NOT_FOUND);
  for (HKEY k : {root, linked, symbolic}) RegCloseKey(k);
}

TEST_F(RegistryTest, AnsiFormsConvertNamesAndStringsButNotBinaryData) {
  HKEY key{};
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Caf\xE9", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // Six ANSI bytes: five letters and the NUL. 0xE9 is the é of the names and strings read back
  // below, which takes one byte here and one UTF-16 unit there.
  ASSERT_EQ(RegSetValueExA(key, "Pr\xE9nom", 0, REG_SZ, reinterpret_cast<const BYTE*>("Z\xE9lie"), 6), ERROR_SUCCESS);
  // The literal's own terminator is the fifth byte and serves as the empty string that ends the
  // list: a, NUL, b, NUL, NUL.
  ASSERT_EQ(RegSetValueExA(key, "List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>("a\0b\0"), 5), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "Raw", 0, REG_BINARY, reinterpret_cast<const BYTE*>("\x01\xE9"), 2), ERROR_SUCCESS);
  RegCloseKey(key);

  // The capital É must find the key made with é, so case is ignored beyond ASCII too.
  HKEY wide = Open(HKEY_CURRENT_USER, u"SOFTWARE\\CAFÉ");
  BYTE buffer[32];
  DWORD size = sizeof buffer;
  ASSERT_EQ(RegQueryValueExW(wide, u"prénom", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
  // The length comes from `size`, so the stored terminator is part of the comparison; the list
  // below needs this as well, because of its inner NULs.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer), size / 2), u"Zélie"s + u'\0');
  size = sizeof buffer;
  ASSERT_EQ(RegQueryValueExW(wide, u"list", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer), size / 2), u"a\0b\0\0"s);
  size = sizeof buffer;
  ASSERT_EQ(RegQueryValueExW(wide, u"RAW", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
  // Still two bytes: REG_BINARY is not text, so 0xE9 must not be converted.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), size), "\x01\xE9");

  size = 0;
  EXPECT_EQ(RegQueryValueExA(wide, "PR\xC9NOM", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);  // ANSI bytes with the NUL
  char narrow[8];
  DWORD nameSize = 8;
  EXPECT_EQ(RegEnumValueA(wide, 0, narrow, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::string(narrow, nameSize), "Pr\xE9nom");
  RegCloseKey(wide);
}

TEST_F(RegistryTest, KeysEnumerateByNameAndValuesInTheOrderMade) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Order");
  // Made as beta, Alpha, gamma but expected as Alpha, beta, gamma, so the order cannot come from
  // creation.
  for (auto name : {u"beta", u"Alpha", u"gamma"}) RegCloseKey(Create(key, name));
  ASSERT_EQ(SetDword(key, u"one", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key, u"Two", u"second"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, u"three", 3), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, u"ONE", 11), ERROR_SUCCESS);  // an update keeps the place and the spelling

  EXPECT_EQ(EnumKeyName(key, 0), u"Alpha");
  EXPECT_EQ(EnumKeyName(key, 1), u"beta");
  EXPECT_EQ(EnumKeyName(key, 2), u"gamma");
  EXPECT_EQ(EnumKeyName(key, 3), u"<none>");

  const std::vector<std::pair<std::u16string, DWORD>> expected = {{u"one", REG_DWORD}, {u"Two", REG_SZ},
                                                                   {u"three", REG_DWORD}};
  for (DWORD i = 0; i < expected.size(); ++i) {
    char16_t name[16];
    DWORD nameSize = 16, type = 0;
    BYTE data[32];
    DWORD dataSize = sizeof data;
    ASSERT_EQ(RegEnumValueW(key, i, name, &nameSize, nullptr, &type, data, &dataSize), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, nameSize), expected[i].first);
    EXPECT_EQ(type, expected[i].second);
  }
  EXPECT_EQ(QueryDword(key, u"one"), 11u);
  char16_t name[4];
  // "three" has five characters and cannot fit in four.
  DWORD nameSize = 4;
  EXPECT_EQ(RegEnumValueW(key, 2, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // Here the name "Two" fits and the data does not: "second" takes 14 bytes against a buffer of 4.
  // The error is the same as for a short name, and `dataSize` tells the size needed.
  nameSize = 16;
  char16_t longName[16];
  BYTE small[4];
  DWORD dataSize = sizeof small;
  EXPECT_EQ(RegEnumValueW(key, 1, longName, &nameSize, nullptr, nullptr, small, &dataSize), ERROR_MORE_DATA);
  EXPECT_EQ(dataSize, 14u);
  nameSize = 16;
  EXPECT_EQ(RegEnumValueW(key, 3, longName, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxValueName,
                             &maxValue, nullptr, nullptr),
            ERROR_SUCCESS);
  // Updating "one" as "ONE" added no value, hence three. The longest names are "Alpha" or "gamma"
  // and "three", five characters each; the longest data is the 14 bytes of "second", counted with
  // its terminator.
  EXPECT_EQ(subKeys, 3u);
  EXPECT_EQ(maxSubKey, 5u);
  EXPECT_EQ(values, 3u);
  EXPECT_EQ(maxValueName, 5u);
  EXPECT_EQ(maxValue, 14u);
  RegCloseKey(key);
}

TEST_F(RegistryTest, DeletingRefusesKeysWithSubkeysAndInvalidatesHandles) {
  HKEY parent = Create(HKEY_LOCAL_MACHINE, u"Software\\Parent");
  HKEY child = Create(parent, u"Child");
  ASSERT_EQ(SetDword(parent, u"kept", 7), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(child, nullptr, 5), ERROR_SUCCESS);  // the default value
  // The value was set with a null name and is read with an empty one: both mean the default value.
  EXPECT_EQ(QueryDword(child, u""), 5u);

  // "Child" still exists, so the delete is refused, and the refusal must leave the parent's values
  // as they were.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"software\\parent"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(QueryDword(parent, u"kept"), 7u);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Parent\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);  // a predefined key stays

  // The `child` handle stays open across the delete. Each use of it must then report
  // ERROR_KEY_DELETED, while closing it still succeeds because the handle itself remains valid.
  EXPECT_EQ(RegDeleteKeyW(parent, u"CHILD"), ERROR_SUCCESS);
  HKEY stale{};
  EXPECT_EQ(SetDword(child, u"x", 1), ERROR_KEY_DELETED);
  EXPECT_EQ(QueryDword(child, u""), std::nullopt);
  // A null subkey means the key of the handle itself, which is gone.
  EXPECT_EQ(RegOpenKeyExW(child, nullptr, 0, KEY_READ, &stale), ERROR_KEY_DELETED);
  char16_t name[8];
  DWORD nameSize = 8;
  EXPECT_EQ(RegEnumKeyExW(child, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);

  // A key made again under the same name is a new key: no old values.
  HKEY fresh = Create(parent, u"child");
  // Starts at 9 so that the zero expected below can only come from the call.
  DWORD values = 9;
  ASSERT_EQ(RegQueryInfoKeyW(fresh, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 0u);
  RegCloseKey(fresh);

  EXPECT_EQ(RegDeleteValueW(parent, u"KEPT"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(parent, u"kept"), ERROR_FILE_NOT_FOUND);
  // The subkey has to go first, or deleting the parent would be refused again.
  EXPECT_EQ(RegDeleteKeyW(parent, u"child"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Parent"), ERROR_SUCCESS);
  EXPECT_EQ(QueryDword(parent, u"kept"), std::nullopt);
  RegCloseKey(parent);
}

TEST_F(RegistryTest, HandlesAreCheckedForValidityAndAccess) {
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Access"));
  HKEY reader = Open(HKEY_LOCAL_MACHINE, u"Software\\Access", KEY_READ);
  // KEY_READ (0x20019) lacks the KEY_SET_VALUE bit 0x2 and the KEY_CREATE_SUB_KEY bit 0x4 needed
  // next. KEY_WRITE (0x20006) has both but not KEY_QUERY_VALUE, 0x1.
  EXPECT_EQ(SetDword(reader, u"v", 1), ERROR_ACCESS_DENIED);
  HKEY sub{};
  EXPECT_EQ(RegCreateKeyExW(reader, u"New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
  HKEY writer = Open(HKEY_LOCAL_MACHINE, u"Software\\Access", KEY_WRITE);
  EXPECT_EQ(SetDword(writer, u"v", 1), ERROR_SUCCESS);
  EXPECT_EQ(QueryDword(writer, u"v"), std::nullopt);  // no KEY_QUERY_VALUE
  EXPECT_EQ(QueryDword(reader, u"v"), 1u);

  // Filled with a non-null value to show that a failed open clears the result.
  HKEY missing = HKEY(1234);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\None", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, HKEY{});
  // A leading backslash is a malformed path, unlike the trailing one accepted in the first test.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\Software", 0, KEY_READ, &missing), ERROR_BAD_PATHNAME);
  EXPECT_EQ(SetDword(HKEY(4000), u"v", 1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(reader), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(reader), ERROR_INVALID_HANDLE);
  // Closing a predefined key succeeds and changes nothing: the opens through it in other tests
  // need no matching step.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(writer), ERROR_SUCCESS);
  RegCloseKey(writer);
}

// The key holder: empty for a key that cannot be opened, and its handle
// closed when it goes.
TEST_F(RegistryTest, AKeyHolderClosesItsKey) {
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Held"));
  EXPECT_FALSE(mfp::platform::RegistryKey(HKEY_LOCAL_MACHINE, u"Software\\NotThere"));
  // The temporary holder lives until the end of the full expression, so its handle is still open
  // while SetDword runs.
  EXPECT_EQ(SetDword(mfp::platform::RegistryKey(HKEY_LOCAL_MACHINE, u"Software\\Held", KEY_WRITE).get(), u"v", 1),
            ERROR_SUCCESS);
  // Keeps the handle's number beyond the holder's scope. No key is opened in between, so the
  // number cannot have been given out again when it is closed below.
  HKEY seen{};
  {
    mfp::platform::RegistryKey held(HKEY_LOCAL_MACHINE, u"Software\\Held");
    ASSERT_TRUE(held);
    seen = held.get();
    EXPECT_EQ(SetDword(held.get(), u"v", 1), ERROR_ACCESS_DENIED);  // opened for reading
  }
  EXPECT_EQ(RegCloseKey(seen), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, ProcessesShareTheRegistry) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Shared");
  HKEY doomed = Create(key, u"Doomed");
  ASSERT_EQ(SetDword(key, u"FromParent", 41), ERROR_SUCCESS);
  // The child reports by exit code, a different one for each step, so a failing status tells which
  // step went wrong.
  int status = RunInChild([] {
    HKEY k{};
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\shared", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return 1;
    if (QueryDword(k, u"fromparent") != 41u) return 2;
    if (SetDword(k, u"FromChild", 42) != ERROR_SUCCESS) return 3;
    return RegDeleteKeyW(k, u"DOOMED") == ERROR_SUCCESS ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(QueryDword(key, u"FromChild"), 42u);
  // The handle was opened before the child deleted the key: a deletion in one process must show
  // through handles held by another.
  EXPECT_EQ(SetDword(doomed, u"x", 1), ERROR_KEY_DELETED);
  RegCloseKey(doomed);

  // Writers of two processes at once: every change lands.
  auto results = mfp::testing::RunInChildren(2, [key](int writer) {
    // Both children work through the parent's inherited `key` handle. The writer's number in each
    // name keeps the two sets apart, so no create can merely open the other's key.
    for (int i = 0; i < 100; ++i) {
      std::string name = "w" + std::to_string(writer) + "_" + std::to_string(i);
      HKEY made{};
      if (RegCreateKeyExA(key, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr)) return 1;
    }
    return 0;
  });
  EXPECT_EQ(results, std::vector<int>({0, 0}));
  DWORD subKeys = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // Two writers with 100 keys each; "Doomed" is already deleted and does not count.
  EXPECT_EQ(subKeys, 200u);
  RegCloseKey(key);
}

// Copies char by char, which is enough for the letter and ASCII digits: 12 gives u"v12".
std::u16string NumberedName(DWORD n) {
  std::string name = "v" + std::to_string(n);
  return std::u16string(name.begin(), name.end());
}

TEST_F(RegistryTest, AKilledWriterLosesNothingItCommitted) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Journal");
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // Empties the stdio buffers before the fork; otherwise the child would hold a copy of pending
  // output that could be printed twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipeFds[0]);
    // Runs until killed. The child leaves only through _exit on an error, so it never returns into
    // the test runner or runs the parent's exit handlers.
    for (DWORD i = 0;; ++i) {
      if (SetDword(key, NumberedName(i).c_str(), i) != ERROR_SUCCESS) ::_exit(1);
      if (::write(pipeFds[1], &i, sizeof i) != sizeof i) ::_exit(2);  // told only once committed
    }
  }
  ::close(pipeFds[1]);
  // The numbers the writer reported after their values were committed. The parent has closed its
  // own write end, so a read returns 0 if the writer stops early instead of blocking forever.
  // After the kill, what is still in the pipe is drained, as those values were committed too.
  std::set<DWORD> committed;
  DWORD i = 0;
  while (committed.size() < 300 && ::read(pipeFds[0], &i, sizeof i) == sizeof i) committed.insert(i);
  ::kill(pid, SIGKILL);  // most likely in the middle of a transaction
  int status = 0;
  ::waitpid(pid, &status, 0);
  while (::read(pipeFds[0], &i, sizeof i) == sizeof i) committed.insert(i);
  ::close(pipeFds[0]);
  // A writer that ended through _exit(1) or _exit(2) had a failed write, and the checks below
  // would no longer be about a killed process.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
  ASSERT_GE(committed.size(), 300u);

  // Only reported numbers are checked. One value may have been committed without its report being
  // sent, and its presence proves nothing either way.
  for (DWORD n : committed) ASSERT_EQ(QueryDword(key, NumberedName(n).c_str()), n) << n;
  // The dead writer's locks went with it: this process writes at once.
  EXPECT_EQ(SetDword(key, u"after", 1), ERROR_SUCCESS);
  EXPECT_EQ(QueryDword(key, u"after"), 1u);
  RegCloseKey(key);
}

TEST_F(RegistryTest, EachMachineRootHasItsOwnRegistry) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Here");
  ASSERT_EQ(SetDword(key, u"v", 1), ERROR_SUCCESS);
  RegCloseKey(key);
  {
    mfp::testing::MachineRoot other;  // becomes the current machine
    HKEY none{};
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Here", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\There"));
    // Must come before `other` goes out of scope: it is the current machine, and the checks below
    // need the fixture's root again.
    mfp::platform::SetMachineRoot(machine_.root());
  }
  HKEY back = Open(HKEY_LOCAL_MACHINE, u"software\\here");
  EXPECT_EQ(QueryDword(back, u"v"), 1u);
  HKEY none{};
  // The separation holds in the other direction too: a key made under the second root does not
  // appear in the first.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\There", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
  RegCloseKey(back);
}

}  // namespace

