// The registry of the simulated machine: keys and values kept in the machine
// database, shared by every process of the machine root.
//
// The functions return a Win32 error code (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
// ERROR_MORE_DATA, ...) and leave the last error alone. Key and value names
// compare without regard to case and keep the case they were made with;
// subkey paths separate their keys with backslashes. The A forms convert
// names and string data through the machine's ANSI code page; strings are
// stored as UTF-16. The four predefined keys need no open and are never
// closed; every other HKEY is a handle of the process's handle table.
#pragma once

#include <cstddef>

#include "platform/kernel/kernel.h"
#include "platform/kernel/wintypes.h"

using REGSAM = DWORD;
using LSTATUS = LONG;


#define HKEY_CLASSES_ROOT ((HKEY)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)0x80000002u)
#define HKEY_USERS ((HKEY)0x80000003u)

// ---- Access ----
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x00020019u
#define KEY_WRITE 0x00020006u
#define KEY_EXECUTE 0x00020019u
#define KEY_ALL_ACCESS 0x000F003Fu
#define MAXIMUM_ALLOWED 0x02000000u

// ---- Value types ----
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_RESOURCE_LIST 8u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

// ---- Options and dispositions ----
// Every key is kept in the machine database: a volatile key lives on.
#define REG_OPTION_RESERVED 0x0u
#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_OPTION_VOLATILE 0x1u
#define REG_OPTION_CREATE_LINK 0x2u
#define REG_OPTION_BACKUP_RESTORE 0x4u
#define REG_OPTION_OPEN_LINK 0x8u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

extern "C" {

MFP_PLATFORM_API LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
MFP_PLATFORM_API LONG WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
// Makes the missing keys of the path; `disposition` receives
// REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
MFP_PLATFORM_API LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                                             REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
                                             LPDWORD disposition);
MFP_PLATFORM_API LONG WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass,
                                             DWORD options, REGSAM access, const SECURITY_ATTRIBUTES* security,
                                             PHKEY result, LPDWORD disposition);
// A null or empty name is the key's default value. With a null `data` the
// size alone is reported; a short buffer gives ERROR_MORE_DATA with the
// size needed in *size. Sizes are bytes of the function's own form.
MFP_PLATFORM_API LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                              LPDWORD size);
MFP_PLATFORM_API LONG WINAPI RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                              LPDWORD size);
MFP_PLATFORM_API LONG WINAPI RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                                            DWORD size);
MFP_PLATFORM_API LONG WINAPI RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                                            DWORD size);
// Subkeys by index, in the order of their names without regard to case,
// until ERROR_NO_MORE_ITEMS. *nameSize: the buffer's characters in, the
// name's characters without the NUL out.
MFP_PLATFORM_API LONG WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                                           LPSTR keyClass, LPDWORD classSize, PFILETIME lastWrite);
MFP_PLATFORM_API LONG WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                                           LPWSTR keyClass, LPDWORD classSize, PFILETIME lastWrite);
// Values by index, in the order they were made (a new value for an old
// name keeps its place).
MFP_PLATFORM_API LONG WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                                           LPDWORD type, LPBYTE data, LPDWORD dataSize);
MFP_PLATFORM_API LONG WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                                           LPDWORD type, LPBYTE data, LPDWORD dataSize);
// A key with subkeys is refused (ERROR_ACCESS_DENIED); its values go with it.
MFP_PLATFORM_API LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey);
MFP_PLATFORM_API LONG WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey);
MFP_PLATFORM_API LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR name);
MFP_PLATFORM_API LONG WINAPI RegDeleteValueW(HKEY key, LPCWSTR name);
// Counts, and lengths in characters without the NUL (the longest value in
// bytes); any of the outputs may be null.
MFP_PLATFORM_API LONG WINAPI RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved,
                                              LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClassLength,
                                              LPDWORD values, LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                                              LPDWORD securityDescriptorSize, PFILETIME lastWrite);
MFP_PLATFORM_API LONG WINAPI RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD reserved,
                                              LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClassLength,
                                              LPDWORD values, LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                                              LPDWORD securityDescriptorSize, PFILETIME lastWrite);
MFP_PLATFORM_API LONG WINAPI RegCloseKey(HKEY key);
// Every change is committed when its function returns: nothing to flush.
MFP_PLATFORM_API LONG WINAPI RegFlushKey(HKEY key);

}  // extern "C"

// ---- Un-suffixed names ----
inline LONG RegOpenKeyEx(HKEY k, LPCSTR s, DWORD o, REGSAM a, PHKEY r) { return RegOpenKeyExA(k, s, o, a, r); }
inline LONG RegOpenKeyEx(HKEY k, LPCWSTR s, DWORD o, REGSAM a, PHKEY r) { return RegOpenKeyExW(k, s, o, a, r); }
inline LONG RegCreateKeyEx(HKEY k, LPCSTR s, DWORD z, LPSTR c, DWORD o, REGSAM a, const SECURITY_ATTRIBUTES* sa,
                           PHKEY r, LPDWORD d) {
  return RegCreateKeyExA(k, s, z, c, o, a, sa, r, d);
}
inline LONG RegCreateKeyEx(HKEY k, LPCWSTR s, DWORD z, LPWSTR c, DWORD o, REGSAM a, const SECURITY_ATTRIBUTES* sa,
                           PHKEY r, LPDWORD d) {
  return RegCreateKeyExW(k, s, z, c, o, a, sa, r, d);
}
inline LONG RegCreateKeyEx(HKEY k, LPCSTR s, DWORD z, std::nullptr_t, DWORD o, REGSAM a,
                           const SECURITY_ATTRIBUTES* sa, PHKEY r, LPDWORD d) {
  return RegCreateKeyExA(k, s, z, nullptr, o, a, sa, r, d);
}
inline LONG RegCreateKeyEx(HKEY k, LPCWSTR s, DWORD z, std::nullptr_t, DWORD o, REGSAM a,
                           const SECURITY_ATTRIBUTES* sa, PHKEY r, LPDWORD d) {
  return RegCreateKeyExW(k, s, z, nullptr, o, a, sa, r, d);
}
inline LONG RegQueryValueEx(HKEY k, LPCSTR n, LPDWORD z, LPDWORD t, LPBYTE d, LPDWORD s) {
  return RegQueryValueExA(k, n, z, t, d, s);
}
inline LONG RegQueryValueEx(HKEY k, LPCWSTR n, LPDWORD z, LPDWORD t, LPBYTE d, LPDWORD s) {
  return RegQueryValueExW(k, n, z, t, d, s);
}
inline LONG RegSetValueEx(HKEY k, LPCSTR n, DWORD z, DWORD t, const BYTE* d, DWORD s) {
  return RegSetValueExA(k, n, z, t, d, s);
}
inline LONG RegSetValueEx(HKEY k, LPCWSTR n, DWORD z, DWORD t, const BYTE* d, DWORD s) {
  return RegSetValueExW(k, n, z, t, d, s);
}
inline LONG RegEnumKeyEx(HKEY k, DWORD i, LPSTR n, LPDWORD ns, LPDWORD z, LPSTR c, LPDWORD cs, PFILETIME w) {
  return RegEnumKeyExA(k, i, n, ns, z, c, cs, w);
}
inline LONG RegEnumKeyEx(HKEY k, DWORD i, LPWSTR n, LPDWORD ns, LPDWORD z, LPWSTR c, LPDWORD cs, PFILETIME w) {
  return RegEnumKeyExW(k, i, n, ns, z, c, cs, w);
}
inline LONG RegEnumKeyEx(HKEY k, DWORD i, LPSTR n, LPDWORD ns, LPDWORD z, std::nullptr_t, LPDWORD cs, PFILETIME w) {
  return RegEnumKeyExA(k, i, n, ns, z, nullptr, cs, w);
}
inline LONG RegEnumKeyEx(HKEY k, DWORD i, LPWSTR n, LPDWORD ns, LPDWORD z, std::nullptr_t, LPDWORD cs, PFILETIME w) {
  return RegEnumKeyExW(k, i, n, ns, z, nullptr, cs, w);
}
inline LONG RegEnumValue(HKEY k, DWORD i, LPSTR n, LPDWORD ns, LPDWORD z, LPDWORD t, LPBYTE d, LPDWORD ds) {
  return RegEnumValueA(k, i, n, ns, z, t, d, ds);
}
inline LONG RegEnumValue(HKEY k, DWORD i, LPWSTR n, LPDWORD ns, LPDWORD z, LPDWORD t, LPBYTE d, LPDWORD ds) {
  return RegEnumValueW(k, i, n, ns, z, t, d, ds);
}
inline LONG RegDeleteKey(HKEY k, LPCSTR s) { return RegDeleteKeyA(k, s); }
inline LONG RegDeleteKey(HKEY k, LPCWSTR s) { return RegDeleteKeyW(k, s); }
inline LONG RegDeleteValue(HKEY k, LPCSTR n) { return RegDeleteValueA(k, n); }
inline LONG RegDeleteValue(HKEY k, LPCWSTR n) { return RegDeleteValueW(k, n); }
inline LONG RegQueryInfoKey(HKEY k, LPSTR c, LPDWORD cs, LPDWORD z, LPDWORD sk, LPDWORD msk, LPDWORD mc, LPDWORD v,
                            LPDWORD mvn, LPDWORD mv, LPDWORD sd, PFILETIME w) {
  return RegQueryInfoKeyA(k, c, cs, z, sk, msk, mc, v, mvn, mv, sd, w);
}
inline LONG RegQueryInfoKey(HKEY k, LPWSTR c, LPDWORD cs, LPDWORD z, LPDWORD sk, LPDWORD msk, LPDWORD mc, LPDWORD v,
                            LPDWORD mvn, LPDWORD mv, LPDWORD sd, PFILETIME w) {
  return RegQueryInfoKeyW(k, c, cs, z, sk, msk, mc, v, mvn, mv, sd, w);
}
// Without a class buffer the call follows TCHAR: the lengths are of that form.
inline LONG RegQueryInfoKey(HKEY k, std::nullptr_t, LPDWORD cs, LPDWORD z, LPDWORD sk, LPDWORD msk, LPDWORD mc,
                            LPDWORD v, LPDWORD mvn, LPDWORD mv, LPDWORD sd, PFILETIME w) {
  return RegQueryInfoKey(k, static_cast<LPTSTR>(nullptr), cs, z, sk, msk, mc, v, mvn, mv, sd, w);
}
inline LONG RegOpenKeyEx(HKEY k, std::nullptr_t, DWORD o, REGSAM a, PHKEY r) {
  return RegOpenKeyExA(k, nullptr, o, a, r);
}
inline LONG RegQueryValueEx(HKEY k, std::nullptr_t, LPDWORD z, LPDWORD t, LPBYTE d, LPDWORD s) {
  return RegQueryValueEx(k, static_cast<LPCTSTR>(nullptr), z, t, d, s);
}
inline LONG RegSetValueEx(HKEY k, std::nullptr_t, DWORD z, DWORD t, const BYTE* d, DWORD s) {
  return RegSetValueEx(k, static_cast<LPCTSTR>(nullptr), z, t, d, s);
}
inline LONG RegDeleteValue(HKEY k, std::nullptr_t) { return RegDeleteValue(k, static_cast<LPCTSTR>(nullptr)); }

namespace mfp::platform {

// A key opened with RegOpenKeyExW, closed when the holder goes; false when
// the key could not be opened.
class RegistryKey {
 public:
  RegistryKey(HKEY parent, LPCWSTR subKey, REGSAM access = KEY_READ) {
    if (RegOpenKeyExW(parent, subKey, 0, access, &key_) != ERROR_SUCCESS) key_ = {};
  }
  ~RegistryKey() {
    if (key_) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  explicit operator bool() const { return static_cast<bool>(key_); }
  HKEY get() const { return key_; }

 private:
  HKEY key_{};
};

}  // namespace mfp::platform
