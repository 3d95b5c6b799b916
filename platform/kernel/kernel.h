// Kernel services of the platform layer: errors, handles, files and paths,
// folders, INI files, memory, modules and string resources, threads and
// synchronisation, the clock, processes and version information.
//
// Every function has its A and W forms where it takes or returns text; the
// un-suffixed name is an overload on the string arguments (or, where there
// are none, follows TCHAR).
#pragma once

#include "platform/kernel/wintypes.h"

extern "C" {

// ---- Last error ----
MFP_PLATFORM_API DWORD WINAPI GetLastError();
// GetPrivateProfileString sets ERROR_FILE_NOT_FOUND when it falls back on the default, and its
// length alone cannot tell that default from a stored value. A caller who needs the difference
// sets the code to 0 here first and reads it right after the call.
MFP_PLATFORM_API void WINAPI SetLastError(DWORD code);

// ---- Handles ----
MFP_PLATFORM_API BOOL WINAPI CloseHandle(HANDLE handle);

struct SECURITY_ATTRIBUTES {
  // Take this from sizeof and do not add up the fields: on a 64-bit build the padding around the
  // pointer makes the struct 24 bytes, not 16.
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// ---- Files ----
#define GENERIC_READ 0x80000000u
// The INI writer opens its target with GENERIC_READ and GENERIC_WRITE (0xC0000000) before it
// changes a line, so a file that refuses such an open makes the write return FALSE with the open's
// error.
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define DELETE 0x00010000u
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
// The share bits say what other opens of the file may do while this handle lives, not what this
// handle may do. Without FILE_SHARE_WRITE the holder blocks WritePrivateProfile* on the same file,
// since those calls open it for writing first.
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
// The five dispositions are plain numbers and cannot be combined: CREATE_NEW | CREATE_ALWAYS is 1
// | 2 = 3, which reads as OPEN_EXISTING.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
// Attributes travel in the same DWORD of CreateFile as the FILE_FLAG_ values. The two sets do not
// overlap: the attributes here end at 0x00000100 and the flags start at 0x00200000.
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
// This has the same value as GENERIC_READ, and the next flag the same as GENERIC_WRITE. They
// belong to different parameters of CreateFile (flags and access), and the compiler will not
// notice a swap because both are DWORDs.
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
// Opens no file through a symbolic link: a link anywhere below the machine
// root on the file's path fails the open with ERROR_ACCESS_DENIED.
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
// The start point for SetFilePointer and SetFilePointerEx. The distance is signed, so a negative
// one moves back from FILE_CURRENT or FILE_END.
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
// This is also a legal low half of a 64-bit position, for instance at 4 GiB - 1. A caller who
// works with large files has to look at the last error too before taking it as a failure; the same
// holds for INVALID_FILE_SIZE.
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u
#define FILE_TYPE_CHAR 0x0002u
#define FILE_TYPE_PIPE 0x0003u
// A selector for GetStdHandle, not a handle: the cast turns -10 into 0xFFFFFFF6, and the next two
// into 0xFFFFFFF5 and 0xFFFFFFF4.
#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

// The caller owns this block and must keep it at its address, unshared with other requests, until
// the request has ended, because the status of a pending request is kept in it. A local variable
// must not go out of scope while ERROR_IO_PENDING stands.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  // Low half of the 64-bit file position, with OffsetHigh above it: position 0x100000010 is Offset
  // 0x10 and OffsetHigh 1.
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

// The two halves and QuadPart share the same eight bytes. LowPart comes first, which matches
// QuadPart on a little-endian host; a big-endian one would need the halves the other way round.
union LARGE_INTEGER {
  // The struct has a name, so the halves are reached as value.u.LowPart and not as value.LowPart.
  struct {
    DWORD LowPart;
    // Signed, since it carries the sign of the whole: QuadPart -1 reads as HighPart -1 and LowPart
    // 0xFFFFFFFF.
    LONG HighPart;
  } u;
  // For example 5 GiB, 0x140000000, is HighPart 1 and LowPart 0x40000000.
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

// A failed open gives INVALID_HANDLE_VALUE, not null, unlike CreateThread, CreateEvent and
// CreateMutex, so a test against null misses the failure.
MFP_PLATFORM_API HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                           DWORD disposition, DWORD flags, HANDLE templateFile);
MFP_PLATFORM_API HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                           DWORD disposition, DWORD flags, HANDLE templateFile);
MFP_PLATFORM_API BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
MFP_PLATFORM_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                                       LPOVERLAPPED overlapped);
// Device handles: a request that cannot complete at once returns FALSE with
// ERROR_IO_PENDING on an overlapped handle; its OVERLAPPED holds the status
// until GetOverlappedResult reports it. CancelIo cancels the calling
// thread's requests on the handle (they end with ERROR_OPERATION_ABORTED).
MFP_PLATFORM_API BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                             DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped);
// With wait TRUE the call blocks until the request has ended. With FALSE a request still under way
// gives FALSE with ERROR_IO_INCOMPLETE, which means ask again and not that the request failed.
MFP_PLATFORM_API BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD done, BOOL wait);
MFP_PLATFORM_API BOOL WINAPI CancelIo(HANDLE file);
// distanceHigh is both input and output: it holds the high half of the distance going in and of
// the new position coming out. To move 5 GiB from the start, pass 1 through it and 0x40000000 as
// distance. When it is null, distance alone is a signed 32-bit number and reaches just under 2
// GiB.
MFP_PLATFORM_API DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
// Takes the distance whole and reports success apart from the position, so it has none of the
// doubt that INVALID_SET_FILE_POINTER leaves.
MFP_PLATFORM_API BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                                              DWORD method);
// Returns the low half of the size and puts the high half in sizeHigh. Without sizeHigh a file of
// 4 GiB + 10 bytes looks like one of 10 bytes.
MFP_PLATFORM_API DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh);
MFP_PLATFORM_API BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
MFP_PLATFORM_API BOOL WINAPI SetEndOfFile(HANDLE file);
MFP_PLATFORM_API BOOL WINAPI FlushFileBuffers(HANDLE file);
MFP_PLATFORM_API DWORD WINAPI GetFileType(HANDLE file);
MFP_PLATFORM_API HANDLE WINAPI GetStdHandle(DWORD which);
// The read end comes first and the write end second. Both are separate handles for the caller to
// close, and a reader sees the end of the data once the write end has no open handles left.
MFP_PLATFORM_API BOOL WINAPI CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES security,
                                        DWORD size);
MFP_PLATFORM_API BOOL WINAPI DeleteFileA(LPCSTR path);
MFP_PLATFORM_API BOOL WINAPI DeleteFileW(LPCWSTR path);
// Note the sense of the last argument: TRUE keeps an existing target and fails, FALSE overwrites
// it.
MFP_PLATFORM_API BOOL WINAPI CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists);
MFP_PLATFORM_API BOOL WINAPI CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
MFP_PLATFORM_API BOOL WINAPI MoveFileA(LPCSTR from, LPCSTR to);
MFP_PLATFORM_API BOOL WINAPI MoveFileW(LPCWSTR from, LPCWSTR to);
MFP_PLATFORM_API BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
MFP_PLATFORM_API BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
MFP_PLATFORM_API BOOL WINAPI RemoveDirectoryA(LPCSTR path);
MFP_PLATFORM_API BOOL WINAPI RemoveDirectoryW(LPCWSTR path);
MFP_PLATFORM_API DWORD WINAPI GetFileAttributesA(LPCSTR path);
MFP_PLATFORM_API DWORD WINAPI GetFileAttributesW(LPCWSTR path);
// filePart receives a pointer into buffer, at the last component, so it is of use no longer than
// the buffer is.
MFP_PLATFORM_API DWORD WINAPI GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* filePart);
MFP_PLATFORM_API DWORD WINAPI GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart);
MFP_PLATFORM_API DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer);
MFP_PLATFORM_API DWORD WINAPI GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
MFP_PLATFORM_API BOOL WINAPI SetCurrentDirectoryA(LPCSTR path);
MFP_PLATFORM_API BOOL WINAPI SetCurrentDirectoryW(LPCWSTR path);
MFP_PLATFORM_API BOOL WINAPI SetFileAttributesA(LPCSTR path, DWORD attributes);
MFP_PLATFORM_API BOOL WINAPI SetFileAttributesW(LPCWSTR path, DWORD attributes);
// Last-write (and the other) times of an open disk file; the platform keeps
// one time per file, so creation and access times are the last write.
MFP_PLATFORM_API BOOL WINAPI GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write);
// -1, 0 or 1 as a is earlier than, equal to or later than b.
MFP_PLATFORM_API LONG WINAPI CompareFileTime(const FILETIME* a, const FILETIME* b);

// The 16-bit file calls. OF_EXIST tells whether a file can be opened (the
// result is not a handle); OF_READ opens it for reading. HFILE_ERROR on
// failure, with nErrCode set.
using HFILE = int;
// An HFILE is a plain int and fails with -1, so test against this constant and not against 0.
#define HFILE_ERROR ((HFILE)-1)
// OF_READ is zero and cannot be found with a bit test: a style means reading when no other bit
// asks for something else.
#define OF_READ 0x0000u
#define OF_EXIST 0x4000u
#define OFS_MAXPATHNAME 128
struct OFSTRUCT {
  // The size of the struct in one byte: 1 + 1 + 2 + 2 + 2 + 128 = 136, which fits. Raising
  // OFS_MAXPATHNAME beyond 247 would push the size past 255.
  BYTE cBytes;
  BYTE fFixedDisk;
  WORD nErrCode;
  WORD Reserved1;
  WORD Reserved2;
  // Room for 127 bytes and the NUL.
  CHAR szPathName[OFS_MAXPATHNAME];
};
using LPOFSTRUCT = OFSTRUCT*;
MFP_PLATFORM_API HFILE WINAPI OpenFile(LPCSTR path, LPOFSTRUCT info, UINT style);

// ---- Drives ----
// C: is the fixed disk; CD-ROM drives are the machine's settings (see
// platform/machine/control.h); a letter whose folder exists under the machine root
// is a fixed disk too.
#define DRIVE_UNKNOWN 0u
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_REMOVABLE 2u
#define DRIVE_FIXED 3u
#define DRIVE_REMOTE 4u
#define DRIVE_CDROM 5u
#define DRIVE_RAMDISK 6u
// "C:\<NUL>D:\<NUL><NUL>": the characters written without the last NUL, or
// the size needed (with it) when the buffer is too small.
MFP_PLATFORM_API DWORD WINAPI GetLogicalDriveStringsA(DWORD size, LPSTR buffer);
// With C: and D: present the list is 4 + 4 = 8 characters plus the closing NUL, so success returns
// 8 and a buffer that is too small returns 9. A result larger than size is the sign to try again.
MFP_PLATFORM_API DWORD WINAPI GetLogicalDriveStringsW(DWORD size, LPWSTR buffer);
MFP_PLATFORM_API UINT WINAPI GetDriveTypeA(LPCSTR root);
MFP_PLATFORM_API UINT WINAPI GetDriveTypeW(LPCWSTR root);

// ---- Folders ----
MFP_PLATFORM_API UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size);
// The buffer comes before the size here and in GetWindowsDirectory; GetTempPath,
// GetCurrentDirectory and GetLogicalDriveStrings take the size first.
MFP_PLATFORM_API UINT WINAPI GetSystemDirectoryW(LPWSTR buffer, UINT size);
MFP_PLATFORM_API UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size);
MFP_PLATFORM_API UINT WINAPI GetWindowsDirectoryW(LPWSTR buffer, UINT size);
MFP_PLATFORM_API DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer);
MFP_PLATFORM_API DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer);
// Sizes in bytes; `needed` receives the bytes the path takes with its NUL.
MFP_PLATFORM_API BOOL WINAPI GetPrinterDriverDirectoryA(LPSTR server, LPSTR environment, DWORD level, LPBYTE buffer,
                                                        DWORD size, LPDWORD needed);
// The wide form counts bytes too, not characters: a path of 10 characters needs 22, two for each
// character and two for the NUL.
MFP_PLATFORM_API BOOL WINAPI GetPrinterDriverDirectoryW(LPWSTR server, LPWSTR environment, DWORD level,
                                                        LPBYTE buffer, DWORD size, LPDWORD needed);

// ---- INI files ----
MFP_PLATFORM_API DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer,
                                                       DWORD size, LPCSTR file);
// Null arguments choose the mode: a null section lists the section names, a null key lists the
// keys of the section, both as NUL-separated lists ended by a second NUL. Otherwise the value
// comes back without one matching pair of quotes around it. If the file, section or key is not
// there, the default is copied without its trailing blanks. A single string is cut to size - 1
// characters, a list to size - 2. A key line without '=' counts as found, with an empty value.
MFP_PLATFORM_API DWORD WINAPI GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue,
                                                       LPWSTR buffer, DWORD size, LPCWSTR file);
// Reads the value as text into 64 characters and takes the decimal digits after an optional sign:
// "12abc" gives 12, "-5" gives 0xFFFFFFFB, and "abc" and "0x10" both give 0. The default is used
// when the text is empty or the section or key is null or not found, not when the text is no
// number. Larger numbers wrap at 32 bits, so "4294967297" gives 1.
MFP_PLATFORM_API UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR file);
MFP_PLATFORM_API UINT WINAPI GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR file);
// Lines "a = 1" and "; x" come back as "a=1", NUL, "; x", NUL, NUL: the result is 8 and the buffer
// needs 9. With a size of 8 the first 6 characters are kept, two NULs follow and the result is 6,
// so size - 2 is the sign of a cut list. Comments are part of the list. A null or unknown section
// gives an empty list.
MFP_PLATFORM_API DWORD WINAPI GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file);
MFP_PLATFORM_API DWORD WINAPI GetPrivateProfileSectionW(LPCWSTR section, LPWSTR buffer, DWORD size, LPCWSTR file);
// The same path as GetPrivateProfileString with a null section. A name that occurs twice, in
// whatever case, is listed once in its first spelling, and a section with an empty name is left
// out because an empty item would end the list.
MFP_PLATFORM_API DWORD WINAPI GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR file);
MFP_PLATFORM_API DWORD WINAPI GetPrivateProfileSectionNamesW(LPWSTR buffer, DWORD size, LPCWSTR file);
// A null key deletes the whole section, header included, and a null value deletes the key. A null
// section fails with ERROR_INVALID_PARAMETER unless key and value are null too, which does nothing
// and succeeds. Deleting what is not there returns TRUE and does not create a file. A new key goes
// after the last non-blank line of its section; an existing one keeps its place and spelling.
MFP_PLATFORM_API BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
// A call that changes something rewrites the whole file under the writer lock. A value equal to
// the stored one, blanks around it aside, leaves the file as it was.
MFP_PLATFORM_API BOOL WINAPI WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file);
// lines is a run of NUL-terminated strings ended by an empty one, so the caller's text needs two
// NULs at its end or the scan runs past it. The list replaces the section's old lines, comments
// included, while the header and the blank lines before the next section stay. An empty list
// empties the section but keeps its header; a null lines deletes the section with its header.
MFP_PLATFORM_API BOOL WINAPI WritePrivateProfileSectionA(LPCSTR section, LPCSTR lines, LPCSTR file);
MFP_PLATFORM_API BOOL WINAPI WritePrivateProfileSectionW(LPCWSTR section, LPCWSTR lines, LPCWSTR file);

// ---- Memory ----
#define MEM_COMMIT 0x00001000u
// Reserving sets aside addresses and committing gives them memory, so touching a range that is
// reserved but not committed faults. The two flags can be combined in one call.
#define MEM_RESERVE 0x00002000u
#define MEM_DECOMMIT 0x00004000u
// Releasing undoes the whole reservation: VirtualFree then wants the address that VirtualAlloc
// returned and a size of 0. MEM_DECOMMIT keeps the addresses reserved.
#define MEM_RELEASE 0x00008000u
#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define GMEM_FIXED 0x0000u
// The handle of a moveable block is not its address: go through GlobalLock to reach the bytes.
// GMEM_FIXED is 0, so a fixed block is known by this bit being clear.
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
// 0x0040, a fixed zeroed block; GHND is 0x0042, the moveable one. The LMEM_ values below are the
// same numbers.
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define LMEM_FIXED 0x0000u
#define LMEM_MOVEABLE 0x0002u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
MFP_PLATFORM_API LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect);
MFP_PLATFORM_API BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD type);
MFP_PLATFORM_API HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
// Pair each lock with one GlobalUnlock, and do not use the pointer after the last unlock or after
// GlobalFree.
MFP_PLATFORM_API LPVOID WINAPI GlobalLock(HGLOBAL memory);
MFP_PLATFORM_API BOOL WINAPI GlobalUnlock(HGLOBAL memory);
MFP_PLATFORM_API SIZE_T WINAPI GlobalSize(HGLOBAL memory);
// Success returns null and failure returns the handle, the reverse of the allocating call;
// LocalFree follows the same rule.
MFP_PLATFORM_API HGLOBAL WINAPI GlobalFree(HGLOBAL memory);
MFP_PLATFORM_API HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
MFP_PLATFORM_API LPVOID WINAPI LocalLock(HLOCAL memory);
MFP_PLATFORM_API BOOL WINAPI LocalUnlock(HLOCAL memory);
// C linkage allows one function of this name, so the overload for a plain pointer is declared
// after the extern "C" block. The two can stand side by side because HLOCAL and LPVOID are
// different types.
MFP_PLATFORM_API HLOCAL WINAPI LocalFree(HLOCAL memory);

// ---- File mappings, memory status and system messages ----
#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
// Contains the copy, write and read bits together (0x1F covers 1, 2 and 4), so a test of
// FILE_MAP_COPY alone is also true for full access.
#define FILE_MAP_ALL_ACCESS 0x000F001Fu
// A mapping of a disk file (grown to the mapping's size, so new bytes read
// as zero) or, with INVALID_HANDLE_VALUE, of fresh zeroed memory. Names are
// the process's own: a second create of a name returns the same mapping
// with ERROR_ALREADY_EXISTS. A view keeps its mapping alive until unmapped.
MFP_PLATFORM_API HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect,
                                                  DWORD sizeHigh, DWORD sizeLow, LPCSTR name);
// Names belong to the process, so this finds a mapping that the same process created and not one
// of another process.
MFP_PLATFORM_API HANDLE WINAPI OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name);
// The offset is split like a file position: 4 GiB + 64 KiB is offsetHigh 1 and offsetLow 0x10000.
// A bytes value of 0 asks for the rest of the mapping.
MFP_PLATFORM_API LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                                             SIZE_T bytes);
MFP_PLATFORM_API BOOL WINAPI UnmapViewOfFile(LPCVOID view);
struct MEMORY_BASIC_INFORMATION {
  LPVOID BaseAddress;
  LPVOID AllocationBase;
  DWORD AllocationProtect;
  // Counted from the address asked about and not from the start of the view: 0x3000 bytes into a
  // view of 0x10000 it is 0xD000.
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
};
using PMEMORY_BASIC_INFORMATION = MEMORY_BASIC_INFORMATION*;
// A value of the Type field, not a flag for VirtualAlloc, although it shares the MEM_ prefix.
#define MEM_MAPPED 0x00040000u
// Answers for the views of file mappings: RegionSize is what remains of the
// view from `address` on. Other addresses give 0 (ERROR_INVALID_ADDRESS).
MFP_PLATFORM_API SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length);
struct MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  SIZE_T dwTotalPhys;
  SIZE_T dwAvailPhys;
  SIZE_T dwTotalPageFile;
  SIZE_T dwAvailPageFile;
  SIZE_T dwTotalVirtual;
  SIZE_T dwAvailVirtual;
};
using LPMEMORYSTATUS = MEMORYSTATUS*;
// The figures of a 32-bit process: the host's memory capped at 4 GiB and a
// 2 GiB address space, unless mfp::platform::SetMemoryStatus set others.
MFP_PLATFORM_API void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS status);
#define ERROR_MR_MID_NOT_FOUND 317

// ---- Modules and string resources ----
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
// A module without an application object may export
//   BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
// which runs at its first load (FALSE refuses the load) and its last free.
MFP_PLATFORM_API HMODULE WINAPI LoadLibraryA(LPCSTR file);
MFP_PLATFORM_API HMODULE WINAPI LoadLibraryW(LPCWSTR file);
// Balances one LoadLibrary. DllMain gets its detach call at the last free, so a missing
// FreeLibrary keeps the module loaded and an extra one can unload it under another user.
MFP_PLATFORM_API BOOL WINAPI FreeLibrary(HMODULE module);
// Export names are byte strings, so there is no wide form. Cast the result to the exact type of
// the function, calling convention included, before calling it.
MFP_PLATFORM_API FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
MFP_PLATFORM_API DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
MFP_PLATFORM_API DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
// Finds a module that is already loaded and does not count as a load, so the result must not be
// passed to FreeLibrary.
MFP_PLATFORM_API HMODULE WINAPI GetModuleHandleA(LPCSTR name);
MFP_PLATFORM_API HMODULE WINAPI GetModuleHandleW(LPCWSTR name);
MFP_PLATFORM_API BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);
// size is in characters with the NUL, and the result leaves the NUL out; 0 means no such string or
// an empty one.
MFP_PLATFORM_API int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);
MFP_PLATFORM_API int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size);

// ---- Threads ----
#define CREATE_SUSPENDED 0x00000004u
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
// -1 cannot mark a failure here because it is THREAD_PRIORITY_BELOW_NORMAL, so the error value
// lies far outside the range of -15 to 15.
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF
using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID);
// parameter is passed on as a bare pointer, so what it points to must live until the new thread is
// done with it. Closing the returned handle does not stop the thread.
MFP_PLATFORM_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize,
                                            LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                                            LPDWORD threadId);
// Control does not come back, so do not rely on cleanup written after the call.
[[noreturn]] MFP_PLATFORM_API void WINAPI ExitThread(DWORD exitCode);
MFP_PLATFORM_API BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
MFP_PLATFORM_API DWORD WINAPI ResumeThread(HANDLE thread);
MFP_PLATFORM_API BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
MFP_PLATFORM_API int WINAPI GetThreadPriority(HANDLE thread);
// Gives the fixed value -2, which means the calling thread wherever it is used. Handed to another
// thread it names that other thread, not the one that asked for it.
MFP_PLATFORM_API HANDLE WINAPI GetCurrentThread();
MFP_PLATFORM_API DWORD WINAPI GetCurrentThreadId();

// ---- Synchronisation ----
MFP_PLATFORM_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                                            LPCSTR name);
// With manualReset TRUE the event stays set and lets waiters through until ResetEvent; with FALSE
// one released waiter resets it.
MFP_PLATFORM_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                                            LPCWSTR name);
MFP_PLATFORM_API BOOL WINAPI SetEvent(HANDLE event);
MFP_PLATFORM_API BOOL WINAPI ResetEvent(HANDLE event);
// Named mutexes are machine-wide: every process of the machine root that
// names the same mutex shares it.
MFP_PLATFORM_API HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name);
// If the name exists already, the call returns that mutex with ERROR_ALREADY_EXISTS and
// initialOwner is ignored. The caller does not own it then and has to wait for it.
MFP_PLATFORM_API HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR name);
#define SYNCHRONIZE 0x00100000u
#define MUTEX_ALL_ACCESS 0x001F0001u
// Includes SYNCHRONIZE (0x00100000) and EVENT_MODIFY_STATE (0x0002), so a handle opened with it
// may both wait and set.
#define EVENT_ALL_ACCESS 0x001F0003u
#define EVENT_MODIFY_STATE 0x0002u
MFP_PLATFORM_API HANDLE WINAPI OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
MFP_PLATFORM_API HANDLE WINAPI OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name);
// Must come from the thread that owns the mutex, once for each wait that took it.
MFP_PLATFORM_API BOOL WINAPI ReleaseMutex(HANDLE mutex);
MFP_PLATFORM_API HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES security, LONG initialCount, LONG maximumCount,
                                                LPCSTR name);
MFP_PLATFORM_API HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES security, LONG initialCount, LONG maximumCount,
                                                LPCWSTR name);
// A release that would go past the maximum fails as a whole: with a maximum of 3 and a count of 2,
// releasing 2 returns FALSE and the count stays 2.
MFP_PLATFORM_API BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);
MFP_PLATFORM_API DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);
// With waitAll FALSE the result tells which object ended the wait by its index, so the order of
// the array decides which one is reported when several are ready.
MFP_PLATFORM_API DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll,
                                                     DWORD milliseconds);

// A critical section is a recursive lock owned by one thread; waiting for one
// counts as waiting for the platform clock, like every other wait.
struct CRITICAL_SECTION {
  // The struct holds a bare pointer, so a copy would refer to the same lock. Share the struct by
  // address, initialise it before the first Enter and delete it once, when no thread is inside.
  void* impl;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
MFP_PLATFORM_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
MFP_PLATFORM_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);
// A thread may enter again while it owns the section, but two Enters need two Leaves before
// another thread gets in.
MFP_PLATFORM_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
// Returns FALSE at once instead of waiting when another thread owns the section. Call Leave after
// TRUE and not after FALSE.
MFP_PLATFORM_API BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section);
MFP_PLATFORM_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);

// Increment and Decrement return the new value, while the Exchange calls below return the old one.
// From 5, InterlockedIncrement returns 6, but InterlockedExchangeAdd with 3 returns 5 and leaves
// 8.
MFP_PLATFORM_API LONG WINAPI InterlockedIncrement(LONG volatile* value);
MFP_PLATFORM_API LONG WINAPI InterlockedDecrement(LONG volatile* value);
MFP_PLATFORM_API LONG WINAPI InterlockedExchange(LONG volatile* target, LONG value);
MFP_PLATFORM_API LONG WINAPI InterlockedExchangeAdd(LONG volatile* target, LONG value);
// The new value comes before the expected one, the reverse of std::atomic's compare_exchange. The
// store took place exactly when the result equals comparand.
MFP_PLATFORM_API LONG WINAPI InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);

// ---- Clock ----
// Milliseconds of the platform clock; 32 bits, wraps after 49.7 days.
MFP_PLATFORM_API DWORD WINAPI GetTickCount();
// Does not wrap in practice. With the 32-bit GetTickCount, measure by unsigned subtraction: from
// 0xFFFFFFF0 to 0x00000010 gives 0x20, 32 ms, whereas comparing against start + timeout goes wrong
// at the wrap.
MFP_PLATFORM_API ULONGLONG WINAPI GetTickCount64();
MFP_PLATFORM_API void WINAPI Sleep(DWORD milliseconds);

struct SYSTEMTIME {
  WORD wYear;
  // Runs from 1 to 12, and wYear is the full year, unlike tm_mon and tm_year of the C library.
  WORD wMonth;
  // 0 is Sunday. The field sits between month and day, so comparing two of these structs byte by
  // byte does not order them by time.
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;
MFP_PLATFORM_API void WINAPI GetLocalTime(LPSYSTEMTIME time);

// ---- Processes ----
#define DEBUG_PROCESS 0x00000001u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
// The priority classes share the creation flags' DWORD. They have a bit each, but a process has
// one class, so pass at most one of them.
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define IDLE_PRIORITY_CLASS 0x00000040u
#define HIGH_PRIORITY_CLASS 0x00000080u
#define REALTIME_PRIORITY_CLASS 0x00000100u
#define CREATE_NO_WINDOW 0x08000000u
// wShowWindow counts when this bit is set in dwFlags. Likewise STARTF_USESTDHANDLES makes the
// three hStd fields count, and then all three should be filled in.
#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESTDHANDLES 0x00000100u
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
// The same number as SW_SHOWNORMAL, as SW_MAXIMIZE is the same as SW_SHOWMAXIMIZED. A switch that
// lists both names of a pair does not compile.
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

struct STARTUPINFOA {
  // The size of the struct, set by the caller. Zero the rest before filling in fields, so that
  // dwFlags does not switch on fields that were left unset.
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;
using LPSTARTUPINFOW = STARTUPINFOW*;
// On success both handles belong to the caller, who closes the two of them. Closing them does not
// end the process.
struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

MFP_PLATFORM_API BOOL WINAPI CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES processSa,
                                            LPSECURITY_ATTRIBUTES threadSa, BOOL inheritHandles, DWORD flags,
                                            LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startup,
                                            LPPROCESS_INFORMATION info);
// commandLine is a writable buffer, not a constant, because the call may change it while it
// parses; pass an array and not a string literal.
MFP_PLATFORM_API BOOL WINAPI CreateProcessW(LPCWSTR application, LPWSTR commandLine,
                                            LPSECURITY_ATTRIBUTES processSa, LPSECURITY_ATTRIBUTES threadSa,
                                            BOOL inheritHandles, DWORD flags, LPVOID environment,
                                            LPCWSTR currentDirectory, LPSTARTUPINFOW startup,
                                            LPPROCESS_INFORMATION info);
// Returns a value above 31 on success, else 0, ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND, as the original did.
MFP_PLATFORM_API UINT WINAPI WinExec(LPCSTR commandLine, UINT show);
MFP_PLATFORM_API BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
MFP_PLATFORM_API BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode);
[[noreturn]] MFP_PLATFORM_API void WINAPI ExitProcess(UINT exitCode);
// Gives the fixed value -1, which means the process that uses it and so cannot be handed to
// another one. INVALID_HANDLE_VALUE has the same bits.
MFP_PLATFORM_API HANDLE WINAPI GetCurrentProcess();
MFP_PLATFORM_API DWORD WINAPI GetProcessId(HANDLE process);
// The processors the process may run on (bit i: processor i, the first
// 64) and the machine's; this process's own only: another process's
// handle gives FALSE with ERROR_ACCESS_DENIED.
MFP_PLATFORM_API BOOL WINAPI GetProcessAffinityMask(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask);
MFP_PLATFORM_API DWORD WINAPI GetCurrentProcessId();
// The text belongs to the platform: do not free it.
MFP_PLATFORM_API LPSTR WINAPI GetCommandLineA();
MFP_PLATFORM_API LPWSTR WINAPI GetCommandLineW();
MFP_PLATFORM_API void WINAPI GetStartupInfoA(LPSTARTUPINFOA info);
MFP_PLATFORM_API void WINAPI GetStartupInfoW(LPSTARTUPINFOW info);
// On success the result leaves out the NUL; when the buffer is too small it is the size needed
// with the NUL. For the value "abc" a size of 4 returns 3 and a size of 3 returns 4. 0 stands for
// a missing variable.
MFP_PLATFORM_API DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
MFP_PLATFORM_API DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);

// ---- Version ----
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
struct OSVERSIONINFOA {
  // Set by the caller before GetVersionExA, which tells the form of the struct by it: 5 * 4 + 128
  // = 148 bytes.
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
struct OSVERSIONINFOW {
  // 5 * 4 + 128 * 2 = 276 bytes here, so the size must come from the same form of the struct as
  // the call.
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
using LPOSVERSIONINFOW = OSVERSIONINFOW*;
MFP_PLATFORM_API BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info);
MFP_PLATFORM_API BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info);
// The major version is in the lowest byte and the minor in the next one, so raw values do not
// compare in order: the low word is 0x3303 for 3.51 and 0x0004 for 4.0. Take the bytes apart
// first.
MFP_PLATFORM_API DWORD WINAPI GetVersion();

// ---- Language ----
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
// The primary language takes the low 10 bits and the sublanguage the 6 above: MAKELANGID(9, 1) is
// 0x0400 | 0x0009 = 0x0409, and the two macros below give 9 and 1 back.
#define MAKELANGID(primary, sub) ((WORD)((((WORD)(sub)) << 10) | (WORD)(primary)))
#define PRIMARYLANGID(id) ((WORD)(id) & 0x3FF)
#define SUBLANGID(id) ((WORD)(id) >> 10)
MFP_PLATFORM_API LANGID WINAPI GetSystemDefaultLangID();
MFP_PLATFORM_API LANGID WINAPI GetUserDefaultLangID();

// ---- Messages ----
// From the system's own table of error texts (English, each ending in
// "\r\n"); 0 with ERROR_MR_MID_NOT_FOUND for a code it has no text for.
// With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` receives a LocalAlloc'd text.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
// Leaves marks such as %1 in the text as they are. Without it they are filled from arguments, so a
// caller who passes none for a text not his own needs this flag.
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
// With FORMAT_MESSAGE_ALLOCATE_BUFFER the caller passes the address of an LPSTR, cast to LPSTR,
// and frees the text it receives with the LocalFree overload that takes a pointer.
MFP_PLATFORM_API DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPSTR buffer,
                                             DWORD size, void* arguments);

// ---- Text ----
#define CP_ACP 0u
// CP_ACP and CP_OEMCP stand for whatever code pages are in force and are not code page numbers
// themselves; CP_UTF8 is a real number.
#define CP_OEMCP 1u
#define CP_UTF8 65001u
#define MB_PRECOMPOSED 0x00000001u
#define MB_ERR_INVALID_CHARS 0x00000008u
MFP_PLATFORM_API UINT WINAPI GetACP();
// Lead bytes of the double-byte code pages 932, 936, 949 and 950; a
// single-byte code page has none. CharNext steps over a whole character
// (a lead byte and its trail byte) and stops at the terminator.
MFP_PLATFORM_API BOOL WINAPI IsDBCSLeadByteEx(UINT codePage, BYTE c);
// The answer holds for a byte at the start of a character. A trail byte can have a value in the
// lead range too, so walk the text from its beginning with CharNext and do not test bytes from the
// middle.
MFP_PLATFORM_API BOOL WINAPI IsDBCSLeadByte(BYTE c);
MFP_PLATFORM_API LPSTR WINAPI CharNextExA(WORD codePage, LPCSTR text, DWORD flags);
MFP_PLATFORM_API LPSTR WINAPI CharNextA(LPCSTR text);
// length -1 means text up to its NUL, and the NUL is then converted and counted: "abc" gives 4.
// With length 3 it gives 3 and writes no NUL. A size of 0 writes nothing and returns the
// characters needed.
MFP_PLATFORM_API int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR buffer,
                                                int size);
// size and the result count bytes here, and one wide character may take several. With CP_UTF8,
// defaultChar and usedDefault have to be null.
MFP_PLATFORM_API int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR buffer,
                                                int size, LPCSTR defaultChar, LPBOOL usedDefault);
// a * b / c rounded to the nearest (halves away from zero), -1 when c is 0
// or the result does not fit.
MFP_PLATFORM_API int WINAPI MulDiv(int a, int b, int c);
// Counts bytes, so a double-byte character adds 2.
MFP_PLATFORM_API int WINAPI lstrlenA(LPCSTR text);
MFP_PLATFORM_API int WINAPI lstrlenW(LPCWSTR text);
// Takes no size: the target must have room for the whole text and its NUL.
MFP_PLATFORM_API LPSTR WINAPI lstrcpyA(LPSTR to, LPCSTR from);
MFP_PLATFORM_API LPWSTR WINAPI lstrcpyW(LPWSTR to, LPCWSTR from);
// size includes the NUL: copying "abcdef" with a size of 4 leaves "abc".
MFP_PLATFORM_API LPSTR WINAPI lstrcpynA(LPSTR to, LPCSTR from, int size);
MFP_PLATFORM_API LPWSTR WINAPI lstrcpynW(LPWSTR to, LPCWSTR from, int size);
MFP_PLATFORM_API int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b);
MFP_PLATFORM_API int WINAPI lstrcmpiW(LPCWSTR a, LPCWSTR b);
// wsprintf: %[-][0][width][.precision][h|l|I64]{d,i,u,x,X,c,C,s,S,%}; at
// most 1024 characters are written (with the NUL), as the original. The
// narrow form writes ANSI text of the machine's code page.
MFP_PLATFORM_API int wsprintfA(LPSTR buffer, LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
// The compiler's printf check reads narrow formats, so wrong arguments in this wide form go
// unreported. Neither form is marked WINAPI, because a variadic function needs the caller to clear
// its arguments.
MFP_PLATFORM_API int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);

}  // extern "C"

// Frees a text that FormatMessage allocated (FORMAT_MESSAGE_ALLOCATE_BUFFER)
// by its address, as LocalFree of a fixed block does.
MFP_PLATFORM_API HLOCAL LocalFree(LPVOID pointer);

// ---- Un-suffixed names ----
inline HANDLE CreateFile(LPCSTR p, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d, DWORD f, HANDLE t) {
  // The overloads below choose the A or W form by the pointer type of the text arguments and not
  // by UNICODE, so both kinds can be used in one source file.
  return CreateFileA(p, a, s, sa, d, f, t);
}
inline HANDLE CreateFile(LPCWSTR p, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d, DWORD f, HANDLE t) {
  return CreateFileW(p, a, s, sa, d, f, t);
}
inline BOOL DeleteFile(LPCSTR p) { return DeleteFileA(p); }
inline BOOL DeleteFile(LPCWSTR p) { return DeleteFileW(p); }
inline BOOL CopyFile(LPCSTR a, LPCSTR b, BOOL f) { return CopyFileA(a, b, f); }
inline BOOL CopyFile(LPCWSTR a, LPCWSTR b, BOOL f) { return CopyFileW(a, b, f); }
inline BOOL MoveFile(LPCSTR a, LPCSTR b) { return MoveFileA(a, b); }
inline BOOL MoveFile(LPCWSTR a, LPCWSTR b) { return MoveFileW(a, b); }
inline BOOL CreateDirectory(LPCSTR p, LPSECURITY_ATTRIBUTES s) { return CreateDirectoryA(p, s); }
inline BOOL CreateDirectory(LPCWSTR p, LPSECURITY_ATTRIBUTES s) { return CreateDirectoryW(p, s); }
inline BOOL RemoveDirectory(LPCSTR p) { return RemoveDirectoryA(p); }
inline BOOL RemoveDirectory(LPCWSTR p) { return RemoveDirectoryW(p); }
inline DWORD GetFileAttributes(LPCSTR p) { return GetFileAttributesA(p); }
inline DWORD GetFileAttributes(LPCWSTR p) { return GetFileAttributesW(p); }
inline UINT GetSystemDirectory(LPSTR b, UINT n) { return GetSystemDirectoryA(b, n); }
inline UINT GetSystemDirectory(LPWSTR b, UINT n) { return GetSystemDirectoryW(b, n); }
inline UINT GetWindowsDirectory(LPSTR b, UINT n) { return GetWindowsDirectoryA(b, n); }
inline UINT GetWindowsDirectory(LPWSTR b, UINT n) { return GetWindowsDirectoryW(b, n); }
inline DWORD GetTempPath(DWORD n, LPSTR b) { return GetTempPathA(n, b); }
inline DWORD GetTempPath(DWORD n, LPWSTR b) { return GetTempPathW(n, b); }
inline DWORD GetCurrentDirectory(DWORD n, LPSTR b) { return GetCurrentDirectoryA(n, b); }
inline DWORD GetCurrentDirectory(DWORD n, LPWSTR b) { return GetCurrentDirectoryW(n, b); }
inline BOOL SetCurrentDirectory(LPCSTR p) { return SetCurrentDirectoryA(p); }
inline BOOL SetCurrentDirectory(LPCWSTR p) { return SetCurrentDirectoryW(p); }
inline BOOL SetFileAttributes(LPCSTR p, DWORD a) { return SetFileAttributesA(p, a); }
inline BOOL SetFileAttributes(LPCWSTR p, DWORD a) { return SetFileAttributesW(p, a); }
inline UINT GetDriveType(LPCSTR r) { return GetDriveTypeA(r); }
inline UINT GetDriveType(LPCWSTR r) { return GetDriveTypeW(r); }
inline BOOL GetPrinterDriverDirectory(LPSTR s, LPSTR e, DWORD l, LPBYTE b, DWORD n, LPDWORD needed) {
  return GetPrinterDriverDirectoryA(s, e, l, b, n, needed);
}
inline BOOL GetPrinterDriverDirectory(LPWSTR s, LPWSTR e, DWORD l, LPBYTE b, DWORD n, LPDWORD needed) {
  return GetPrinterDriverDirectoryW(s, e, l, b, n, needed);
}
inline DWORD GetPrivateProfileString(LPCSTR s, LPCSTR k, LPCSTR d, LPSTR b, DWORD n, LPCSTR f) {
  // A nullptr section or key still finds its overload, because the type of the buffer settles
  // which form is meant.
  return GetPrivateProfileStringA(s, k, d, b, n, f);
}
inline DWORD GetPrivateProfileString(LPCWSTR s, LPCWSTR k, LPCWSTR d, LPWSTR b, DWORD n, LPCWSTR f) {
  return GetPrivateProfileStringW(s, k, d, b, n, f);
}
inline UINT GetPrivateProfileInt(LPCSTR s, LPCSTR k, INT d, LPCSTR f) { return GetPrivateProfileIntA(s, k, d, f); }
inline UINT GetPrivateProfileInt(LPCWSTR s, LPCWSTR k, INT d, LPCWSTR f) { return GetPrivateProfileIntW(s, k, d, f); }
inline DWORD GetPrivateProfileSection(LPCSTR s, LPSTR b, DWORD n, LPCSTR f) {
  return GetPrivateProfileSectionA(s, b, n, f);
}
inline DWORD GetPrivateProfileSection(LPCWSTR s, LPWSTR b, DWORD n, LPCWSTR f) {
  return GetPrivateProfileSectionW(s, b, n, f);
}
inline BOOL WritePrivateProfileString(LPCSTR s, LPCSTR k, LPCSTR v, LPCSTR f) {
  // There is no buffer to decide the form here, so at least one argument must be a typed string;
  // four bare nullptrs would be ambiguous.
  return WritePrivateProfileStringA(s, k, v, f);
}
inline BOOL WritePrivateProfileString(LPCWSTR s, LPCWSTR k, LPCWSTR v, LPCWSTR f) {
  return WritePrivateProfileStringW(s, k, v, f);
}
inline BOOL WritePrivateProfileSection(LPCSTR s, LPCSTR l, LPCSTR f) { return WritePrivateProfileSectionA(s, l, f); }
inline BOOL WritePrivateProfileSection(LPCWSTR s, LPCWSTR l, LPCWSTR f) {
  return WritePrivateProfileSectionW(s, l, f);
}
inline HMODULE LoadLibrary(LPCSTR f) { return LoadLibraryA(f); }
inline HMODULE LoadLibrary(LPCWSTR f) { return LoadLibraryW(f); }
inline DWORD GetModuleFileName(HMODULE m, LPSTR b, DWORD n) { return GetModuleFileNameA(m, b, n); }
inline DWORD GetModuleFileName(HMODULE m, LPWSTR b, DWORD n) { return GetModuleFileNameW(m, b, n); }
inline HMODULE GetModuleHandle(LPCSTR n) { return GetModuleHandleA(n); }
inline HMODULE GetModuleHandle(LPCWSTR n) { return GetModuleHandleW(n); }
// A bare nullptr fits the narrow and the wide overload equally well and would not compile without
// this third one. The unnamed forms of CreateEvent, CreateMutex and CreateSemaphore have one for
// the same reason.
inline HMODULE GetModuleHandle(std::nullptr_t) { return GetModuleHandleA(nullptr); }
inline int LoadString(HINSTANCE i, UINT id, LPSTR b, int n) { return LoadStringA(i, id, b, n); }
inline int LoadString(HINSTANCE i, UINT id, LPWSTR b, int n) { return LoadStringW(i, id, b, n); }
inline HANDLE CreateEvent(LPSECURITY_ATTRIBUTES s, BOOL m, BOOL i, LPCSTR n) { return CreateEventA(s, m, i, n); }
inline HANDLE CreateEvent(LPSECURITY_ATTRIBUTES s, BOOL m, BOOL i, LPCWSTR n) { return CreateEventW(s, m, i, n); }
inline HANDLE CreateEvent(LPSECURITY_ATTRIBUTES s, BOOL m, BOOL i, std::nullptr_t) {
  return CreateEventA(s, m, i, nullptr);
}
inline HANDLE CreateMutex(LPSECURITY_ATTRIBUTES s, BOOL o, LPCSTR n) { return CreateMutexA(s, o, n); }
inline HANDLE CreateMutex(LPSECURITY_ATTRIBUTES s, BOOL o, LPCWSTR n) { return CreateMutexW(s, o, n); }
inline HANDLE CreateMutex(LPSECURITY_ATTRIBUTES s, BOOL o, std::nullptr_t) { return CreateMutexA(s, o, nullptr); }
inline HANDLE OpenMutex(DWORD a, BOOL i, LPCSTR n) { return OpenMutexA(a, i, n); }
inline HANDLE OpenMutex(DWORD a, BOOL i, LPCWSTR n) { return OpenMutexW(a, i, n); }
inline HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES s, LONG i, LONG m, LPCSTR n) {
  return CreateSemaphoreA(s, i, m, n);
}
inline HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES s, LONG i, LONG m, LPCWSTR n) {
  return CreateSemaphoreW(s, i, m, n);
}
inline HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES s, LONG i, LONG m, std::nullptr_t) {
  return CreateSemaphoreA(s, i, m, nullptr);
}
inline BOOL CreateProcess(LPCSTR a, LPSTR c, LPSECURITY_ATTRIBUTES p, LPSECURITY_ATTRIBUTES t, BOOL i, DWORD f,
                          LPVOID e, LPCSTR d, LPSTARTUPINFOA s, LPPROCESS_INFORMATION info) {
  // c is a non-const pointer, so a string literal does not match either overload.
  return CreateProcessA(a, c, p, t, i, f, e, d, s, info);
}
inline BOOL CreateProcess(LPCWSTR a, LPWSTR c, LPSECURITY_ATTRIBUTES p, LPSECURITY_ATTRIBUTES t, BOOL i, DWORD f,
                          LPVOID e, LPCWSTR d, LPSTARTUPINFOW s, LPPROCESS_INFORMATION info) {
  return CreateProcessW(a, c, p, t, i, f, e, d, s, info);
}
inline void GetStartupInfo(LPSTARTUPINFOA i) { GetStartupInfoA(i); }
inline void GetStartupInfo(LPSTARTUPINFOW i) { GetStartupInfoW(i); }
inline BOOL GetVersionEx(LPOSVERSIONINFOA i) { return GetVersionExA(i); }
inline BOOL GetVersionEx(LPOSVERSIONINFOW i) { return GetVersionExW(i); }
inline int lstrlen(LPCSTR s) { return lstrlenA(s); }
inline int lstrlen(LPCWSTR s) { return lstrlenW(s); }
inline LPSTR lstrcpy(LPSTR a, LPCSTR b) { return lstrcpyA(a, b); }
inline LPWSTR lstrcpy(LPWSTR a, LPCWSTR b) { return lstrcpyW(a, b); }
inline LPSTR lstrcpyn(LPSTR a, LPCSTR b, int n) { return lstrcpynA(a, b, n); }
inline LPWSTR lstrcpyn(LPWSTR a, LPCWSTR b, int n) { return lstrcpynW(a, b, n); }
inline int lstrcmpi(LPCSTR a, LPCSTR b) { return lstrcmpiA(a, b); }
inline int lstrcmpi(LPCWSTR a, LPCWSTR b) { return lstrcmpiW(a, b); }
#ifdef UNICODE
using STARTUPINFO = STARTUPINFOW;
using OSVERSIONINFO = OSVERSIONINFOW;
// With no argument to overload on, and since functions cannot differ in their return type alone,
// this name follows UNICODE.
inline LPWSTR GetCommandLine() { return GetCommandLineW(); }
// A macro, because an inline function cannot pass on its variable arguments to another variadic
// function. It renames the token wsprintf wherever it appears after this header.
#define wsprintf wsprintfW
#else
using STARTUPINFO = STARTUPINFOA;
using OSVERSIONINFO = OSVERSIONINFOA;
inline LPSTR GetCommandLine() { return GetCommandLineA(); }
#define wsprintf wsprintfA
#endif
using LPSTARTUPINFO = STARTUPINFO*;
using LPOSVERSIONINFO = OSVERSIONINFO*;
