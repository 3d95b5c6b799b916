// Basic types, handles and constants of the platform layer, with the widths
// and values the system's records and callers rely on.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>

// Calling conventions mean nothing on x86-64; the names stay for readability.
#define WINAPI
#define CALLBACK
#define APIENTRY
#define PASCAL
#define FAR
#define NEAR
#define CONST const

// Marks an export of a deliverable: undecorated C name, visible in the ELF
// dynamic symbol table (everything else of a deliverable is hidden).
#define MFP_EXPORT extern "C" __attribute__((visibility("default")))
// A platform layer function (libplatform.so).
#define MFP_PLATFORM_API __attribute__((visibility("default")))

using BOOL = std::int32_t;
using BOOLEAN = std::uint8_t;
using BYTE = std::uint8_t;
using UCHAR = std::uint8_t;
using CHAR = char;
using WCHAR = char16_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using WORD = std::uint16_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORD64 = std::uint64_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using PDWORD_PTR = DWORD_PTR*;
using SIZE_T = std::size_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using HRESULT = std::int32_t;
using ATOM = WORD;
using COLORREF = DWORD;
using LCID = DWORD;
using LANGID = WORD;

using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPBYTE = BYTE*;
using PBYTE = BYTE*;
using LPBOOL = BOOL*;
using LPWORD = WORD*;
using LPDWORD = DWORD*;
using PDWORD = DWORD*;
using PUINT = UINT*;
using LPLONG = LONG*;
using PLONG = LONG*;
using LPINT = INT*;
using LPSTR = CHAR*;
using LPCSTR = const CHAR*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using PSTR = CHAR*;
using PCSTR = const CHAR*;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;

// A module built with UNICODE defined is a wide-character build: TCHAR and
// the un-suffixed structure names follow it. Functions need no macros: the
// A and W forms are overloaded on their string arguments.
#ifdef UNICODE
using TCHAR = WCHAR;
// The u prefix makes a char16_t literal, the type WCHAR stands for; an L literal would hold
// wchar_t, which is 32 bits wide on Linux.
#define MFP_TEXT(s) u##s
#else
using TCHAR = CHAR;
#define MFP_TEXT(s) s
#endif
// The extra step through MFP_TEXT lets a macro argument expand before the paste. With NAME defined
// as "abc", TEXT(NAME) gives u"abc" in a wide build; pasting here directly would give the unknown
// name uNAME.
#define TEXT(s) MFP_TEXT(s)
#define _T(s) MFP_TEXT(s)
using LPTSTR = TCHAR*;
using LPCTSTR = const TCHAR*;

#ifndef TRUE
// BOOL is a 32-bit integer and any nonzero value counts as true, so test a result against zero or
// FALSE, not for equality with TRUE.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The first argument becomes the low byte: MAKEWORD(0x34, 0x12) is 0x1234. Higher bits of both
// arguments are dropped.
#define MAKEWORD(a, b) ((WORD)(((BYTE)((DWORD_PTR)(a) & 0xff)) | ((WORD)((BYTE)((DWORD_PTR)(b) & 0xff))) << 8))
// The high half is widened to DWORD before the shift, because a WORD would be promoted to signed
// int and could overflow. MAKELONG(0x5678, 0x1234) is 0x12345678; a high half of 0x8000 or more
// makes the result negative.
#define MAKELONG(a, b) ((LONG)(((WORD)((DWORD_PTR)(a) & 0xffff)) | ((DWORD)((WORD)((DWORD_PTR)(b) & 0xffff))) << 16))
#define LOWORD(l) ((WORD)((DWORD_PTR)(l) & 0xffff))
// The final cast keeps bits 16 to 31 only, so the sign extension of a negative LONG to 64 bits
// does no harm: HIWORD(-1) is 0xFFFF.
#define HIWORD(l) ((WORD)((DWORD_PTR)(l) >> 16))
#define LOBYTE(w) ((BYTE)((DWORD_PTR)(w) & 0xff))
#define HIBYTE(w) ((BYTE)((DWORD_PTR)(w) >> 8))
// Carries a 16-bit resource id in a pointer argument. The WORD cast clears all higher bits, which
// is how IS_INTRESOURCE tells an id from a string; the result must not be dereferenced.
#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)((WORD)(i)))
#define MAKEINTRESOURCEW(i) ((LPWSTR)(ULONG_PTR)((WORD)(i)))
// A null pointer passes this test too, as id 0.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
// Red sits in the lowest byte: RGB(0x11, 0x22, 0x33) is 0x00332211. Each component is cut to 8
// bits rather than clamped, so 256 becomes 0.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) (LOBYTE(c))
#define GetGValue(c) (LOBYTE(((WORD)(c)) >> 8))
#define GetBValue(c) (LOBYTE((c) >> 16))

namespace mfp::win {

// Handle kinds. A kind that derives from another converts to it implicitly
// (HBRUSH to HGDIOBJ), the other way only by an explicit cast.
struct KernelTag {};
// The tags carry no data. They only make each handle kind a distinct type, so that passing an
// HMENU where an HWND is expected does not compile.
struct WindowTag {};
struct ModuleTag {};
struct KeyTag {};
struct MenuTag {};
struct IconTag {};
struct DcTag {};
struct GdiTag {};
struct BitmapTag : GdiTag {};
struct BrushTag : GdiTag {};
struct PenTag : GdiTag {};
struct FontTag : GdiTag {};
struct RegionTag : GdiTag {};
struct PaletteTag : GdiTag {};
struct GlobalTag {};

// A handle is a 32-bit id from one of the platform's tables, so records that
// hold handles keep their 32-bit layout. 0 is the null handle.
template <class Tag>
struct Handle {
  std::uint32_t value = 0;

  constexpr Handle() noexcept = default;
  // Implicit, so that nullptr can be assigned to, returned as or compared with any handle kind.
  constexpr Handle(std::nullptr_t) noexcept {}
  // Explicit, so that an integer variable does not turn into a handle unnoticed. Wider values lose
  // their upper 32 bits, and -1 becomes 0xFFFFFFFF.
  template <std::integral I>
  constexpr explicit Handle(I v) noexcept : value(static_cast<std::uint32_t>(v)) {}
  // Since derived_from also holds for a type and itself, the same tag is excluded here and left to
  // the ordinary copy constructor.
  template <class Other>
    requires(std::derived_from<Other, Tag> && !std::same_as<Other, Tag>)
  constexpr Handle(Handle<Other> other) noexcept : value(other.value) {}
  // The downward cast, HGDIOBJ to HBRUSH for instance, copies the id without checking what kind of
  // object it names.
  template <class Other>
    requires(std::derived_from<Tag, Other> && !std::same_as<Other, Tag>)
  constexpr explicit Handle(Handle<Other> other) noexcept : value(other.value) {}

  // Tests for the null handle only: INVALID_HANDLE_VALUE is nonzero and so counts as true.
  constexpr explicit operator bool() const noexcept { return value != 0; }
  template <std::integral I>
  constexpr explicit operator I() const noexcept {
    // The id is unsigned, so a wider type gets it zero-extended: INVALID_HANDLE_VALUE cast to
    // LONG_PTR is 0xFFFFFFFF, not -1, while a cast to LONG does give -1.
    return static_cast<I>(value);
  }
  // As a friend it accepts implicit conversions on both sides, so an HBRUSH compares directly with
  // an HGDIOBJ.
  friend constexpr bool operator==(Handle, Handle) noexcept = default;
  // Orders by numeric id, which is enough for keys of sorted containers.
  friend constexpr auto operator<=>(Handle, Handle) noexcept = default;
};

}  // namespace mfp::win

// Lets handles serve as keys of unordered containers; it hashes the same value that equality
// compares.
template <class Tag>
struct std::hash<mfp::win::Handle<Tag>> {
  std::size_t operator()(mfp::win::Handle<Tag> h) const noexcept { return std::hash<std::uint32_t>{}(h.value); }
};

using HANDLE = mfp::win::Handle<mfp::win::KernelTag>;
using HWND = mfp::win::Handle<mfp::win::WindowTag>;
using HINSTANCE = mfp::win::Handle<mfp::win::ModuleTag>;
using HMODULE = HINSTANCE;
using HKEY = mfp::win::Handle<mfp::win::KeyTag>;
using HMENU = mfp::win::Handle<mfp::win::MenuTag>;
using HICON = mfp::win::Handle<mfp::win::IconTag>;
using HCURSOR = HICON;
using HDC = mfp::win::Handle<mfp::win::DcTag>;
using HGDIOBJ = mfp::win::Handle<mfp::win::GdiTag>;
using HBITMAP = mfp::win::Handle<mfp::win::BitmapTag>;
using HBRUSH = mfp::win::Handle<mfp::win::BrushTag>;
using HPEN = mfp::win::Handle<mfp::win::PenTag>;
using HFONT = mfp::win::Handle<mfp::win::FontTag>;
using HRGN = mfp::win::Handle<mfp::win::RegionTag>;
using HPALETTE = mfp::win::Handle<mfp::win::PaletteTag>;
using HGLOBAL = mfp::win::Handle<mfp::win::GlobalTag>;
using HLOCAL = HGLOBAL;
using PHANDLE = HANDLE*;
using LPHANDLE = HANDLE*;
using PHKEY = HKEY*;
// Three kinds stand for all, because the size does not depend on the tag. A further data member or
// a virtual function in Handle would break the record layouts.
static_assert(sizeof(HANDLE) == 4 && sizeof(HWND) == 4 && sizeof(HKEY) == 4);

#define INVALID_HANDLE_VALUE ((HANDLE)-1)

// ---- Points and rectangles (shared by the user and gdi areas) ----
struct POINT {
  LONG x;
  LONG y;
};
struct SIZE {
  LONG cx;
  LONG cy;
};
// Right and bottom are exclusive.
struct RECT {
  // Because of the exclusive edges, width is right - left: left 0 and right 10 cover columns 0 to
  // 9.
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
// The 16-bit form of POINT, both coordinates in 4 bytes; values outside -32768 to 32767 do not
// fit.
struct POINTS {
  SHORT x;
  SHORT y;
};
using PPOINT = POINT*;
using LPPOINT = POINT*;
using PSIZE = SIZE*;
using LPSIZE = SIZE*;
using PRECT = RECT*;
using LPRECT = RECT*;
using LPCRECT = const RECT*;
static_assert(sizeof(POINT) == 8 && sizeof(SIZE) == 8 && sizeof(RECT) == 16 && sizeof(POINTS) == 4);

// void (*)() converts to any function pointer type without a cast warning.
using FARPROC = void (*)();
using PROC = FARPROC;

// ---- Error codes (GetLastError) ----
#define ERROR_SUCCESS 0
#define NO_ERROR 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_BAD_FORMAT 11
#define ERROR_INVALID_ACCESS 12
#define ERROR_INVALID_DATA 13
#define ERROR_OUTOFMEMORY 14
#define ERROR_INVALID_DRIVE 15
#define ERROR_NO_MORE_FILES 18
#define ERROR_WRITE_PROTECT 19
#define ERROR_NOT_READY 21
#define ERROR_BAD_LENGTH 24
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_GEN_FAILURE 31
#define ERROR_SHARING_VIOLATION 32
#define ERROR_LOCK_VIOLATION 33
#define ERROR_HANDLE_EOF 38
#define ERROR_HANDLE_DISK_FULL 39
#define ERROR_NOT_SUPPORTED 50
#define ERROR_DEV_NOT_EXIST 55
#define ERROR_FILE_EXISTS 80
#define ERROR_CANNOT_MAKE 82
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BROKEN_PIPE 109
#define ERROR_DISK_FULL 112
#define ERROR_CALL_NOT_IMPLEMENTED 120
#define ERROR_SEM_TIMEOUT 121
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_NAME 123
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_NEGATIVE_SEEK 131
#define ERROR_DIR_NOT_EMPTY 145
#define ERROR_BAD_PATHNAME 161
#define ERROR_BUSY 170
#define ERROR_ALREADY_EXISTS 183
#define ERROR_BAD_EXE_FORMAT 193
#define ERROR_ENVVAR_NOT_FOUND 203
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_FILE_TOO_LARGE 223
#define ERROR_MORE_DATA 234
// Enumerations report this as their normal end, so a loop should tell it apart from real failures.
#define ERROR_NO_MORE_ITEMS 259
#define ERROR_DIRECTORY 267
#define ERROR_NOT_OWNER 288
#define ERROR_TOO_MANY_POSTS 298
#define ERROR_PARTIAL_COPY 299
#define ERROR_OPERATION_ABORTED 995
#define ERROR_IO_INCOMPLETE 996
// Not a failure: the overlapped operation has started and will complete later.
#define ERROR_IO_PENDING 997
#define ERROR_NOACCESS 998
#define ERROR_INVALID_FLAGS 1004
#define ERROR_INVALID_ADDRESS 487
#define ERROR_CANTOPEN 1011
#define ERROR_BAD_COMMAND 22
#define ERROR_CRC 23
#define ERROR_MR_MID_NOT_FOUND 317
#define ERROR_DEVICE_NOT_CONNECTED 1167
#define ERROR_NO_SYSTEM_RESOURCES 1450
#define ERROR_DEVICE_REMOVED 1617
#define ERROR_CANTREAD 1012
#define ERROR_CANTWRITE 1013
#define ERROR_REGISTRY_CORRUPT 1015
#define ERROR_REGISTRY_IO_FAILED 1016
#define ERROR_KEY_DELETED 1018
#define ERROR_DLL_INIT_FAILED 1114
#define ERROR_NO_UNICODE_TRANSLATION 1113
#define ERROR_NOT_FOUND 1168
#define ERROR_CANCELLED 1223
#define ERROR_INVALID_WINDOW_HANDLE 1400
#define ERROR_INVALID_MENU_HANDLE 1401
#define ERROR_TIMEOUT 1460
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814
#define ERROR_UNKNOWN_PRINTER_DRIVER 1797
#define ERROR_INVALID_PRINTER_NAME 1801
#define ERROR_PRINTER_ALREADY_EXISTS 1802
#define ERROR_INVALID_PRINTER_COMMAND 1803
#define ERROR_INVALID_DATATYPE 1804
#define ERROR_INVALID_ENVIRONMENT 1805
#define ERROR_INVALID_PRINTER_STATE 1906
#define ERROR_PRINT_MONITOR_ALREADY_INSTALLED 3006
#define ERROR_INVALID_LEVEL 124
#define ERROR_PRINTER_NOT_FOUND 3012

// ---- Waits ----
#define INFINITE 0xFFFFFFFFu
// Added to the index of the object that ended the wait. With at most 64 objects the results run
// from 0 to 0x3F, and the abandoned ones from 0x80 to 0xBF, so neither range reaches the other or
// WAIT_TIMEOUT.
#define WAIT_OBJECT_0 0x00000000u
// The waiter does own the mutex after this result, and must release it, but the previous owner
// ended without doing so and may have left the guarded data half changed.
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
// Has the same bits as INFINITE; one is a result, the other a time-out argument.
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
// Shares its value with ERROR_NO_MORE_ITEMS. A process that really exits with code 259 looks as if
// it were still running, so wait on its handle to be sure.
#define STILL_ACTIVE 259u

// ---- Paths ----
#define MAX_PATH 260

// ---- Times ----
// A time in 100-nanosecond steps since 1 January 1601 (UTC).
struct FILETIME {
  // The low half comes first, matching a little-endian 64-bit count, but the struct is only 4-byte
  // aligned: combine the halves by shifting instead of casting the pointer. One second is
  // 10,000,000 steps, so the low half wraps about every 429 seconds and comparisons must start
  // with the high half.
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;
using LPFILETIME = FILETIME*;
