// The class library's shared half: CWinApp defaults, CString helpers, CFile.
#include "platform/afx/afx.h"

#include <vector>

#include "platform/kernel/errors.h"
#include "platform/kernel/format.h"
#include "platform/kernel/text.h"
#include "platform/module/modules.h"

namespace mfp::platform::detail {

std::u16string ToWide(std::string_view ansi) { return AnsiToUtf16(ansi); }
std::string ToAnsi(std::u16string_view wide) { return Utf16ToAnsi(wide); }

std::string FormatV(const char* format, va_list args) { return FormatText(FormatDialect::kPrintf, format, args); }
std::u16string FormatV(const char16_t* format, va_list args) {
  return FormatText(FormatDialect::kPrintf, format, args);
}

}  // namespace mfp::platform::detail

CWinApp::~CWinApp() = default;
// The TRUE default lets AfxWinMain go on to Run when a program does not override this.
BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }

// The previous-instance argument is ignored. The instance, command line and show mode are stored
// before InitInstance so that an override can read them. When InitInstance answers FALSE, Run is
// skipped and ExitInstance supplies the exit code; without an application object the result is -1.
int AfxWinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int show) {
  CWinApp* app = mfp::platform::ModuleAppOfProgram();
  if (!app) return -1;
  app->m_hInstance = instance;
  app->m_lpCmdLine = commandLine;
  app->m_nCmdShow = show;
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}

// Several system codes share one cause, and unlisted codes become genericException, so callers
// that need the exact reason must keep the system code as well.
int CFileException::OsErrorToException(LONG osError) {
  switch (osError) {
    case ERROR_SUCCESS: return none;
    case ERROR_FILE_NOT_FOUND: return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return badPath;
    case ERROR_TOO_MANY_OPEN_FILES: return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED: return accessDenied;
    case ERROR_INVALID_HANDLE: return invalidFile;
    case ERROR_NEGATIVE_SEEK: return badSeek;
    case ERROR_SHARING_VIOLATION: return sharingViolation;
    case ERROR_LOCK_VIOLATION: return lockViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return diskFull;
    case ERROR_HANDLE_EOF: return endOfFile;
    default: return genericException;
  }
}

namespace {
// Must be called straight after the failing call, since another API call in between could replace
// the thread's last error.
[[noreturn]] void ThrowLast() {
  LONG error = static_cast<LONG>(GetLastError());
  throw CFileException(CFileException::OsErrorToException(error), error);
}
}  // namespace

// Throws where Open would return FALSE. A failed Open stores no handle, so nothing is left to
// release although the destructor does not run.
CFile::CFile(const char* path, UINT flags) {
  CFileException error;
  if (!Open(path, flags, &error)) throw error;
}
CFile::CFile(const char16_t* path, UINT flags) {
  CFileException error;
  if (!Open(path, flags, &error)) throw error;
}
// Uses Abort rather than Close, because Close can throw and an exception leaving a destructor ends
// the program.
CFile::~CFile() {
  if (m_hFile != INVALID_HANDLE_VALUE) Abort();
}

// A null path is passed on as an empty one, so it fails through the normal error route.
BOOL CFile::Open(const char* path, UINT flags, CFileException* error) {
  return OpenWide(path ? mfp::platform::AnsiToUtf16(path) : std::u16string(), flags, error);
}
BOOL CFile::Open(const char16_t* path, UINT flags, CFileException* error) {
  return OpenWide(path ? std::u16string(path) : std::u16string(), flags, error);
}

// An earlier handle is closed before the new open is tried, so a failed call leaves the object
// closed, not on its old file.
BOOL CFile::OpenWide(std::u16string path, UINT flags, CFileException* error) {
  if (m_hFile != INVALID_HANDLE_VALUE) Abort();
  DWORD access = 0;
  switch (flags & 3) {
    case modeRead: access = GENERIC_READ; break;
    case modeWrite: access = GENERIC_WRITE; break;
    default: access = GENERIC_READ | GENERIC_WRITE; break;
  }
  DWORD share = 0;
  // These flags name what others are denied while Win32 names what they are allowed, hence the
  // inversion: shareDenyWrite becomes FILE_SHARE_READ.
  switch (flags & 0x70) {
    case shareDenyWrite: share = FILE_SHARE_READ; break;
    case shareDenyRead: share = FILE_SHARE_WRITE; break;
    case shareDenyNone: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    default: share = 0; break;  // compatibility and exclusive modes share nothing
  }
  DWORD disposition = OPEN_EXISTING;
  // modeNoTruncate counts only together with modeCreate; without modeCreate the file must already
  // exist.
  if (flags & modeCreate) disposition = (flags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
  HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, HANDLE{});
  if (h == INVALID_HANDLE_VALUE) {
    if (error) {
      error->m_lOsError = static_cast<LONG>(GetLastError());
      error->m_cause = CFileException::OsErrorToException(error->m_lOsError);
    }
    return FALSE;
  }
  m_hFile = h;
  m_path = std::move(path);
  return TRUE;
}

// A count shorter than asked is no error; at the end of a file the result is 0.
UINT CFile::Read(void* buffer, UINT count) {
  DWORD got = 0;
  if (!ReadFile(m_hFile, buffer, count, &got, nullptr)) ThrowLast();
  return got;
}

// A short write can come with a successful WriteFile, which leaves no error code to fetch, so disk
// full is supplied by hand.
void CFile::Write(const void* buffer, UINT count) {
  DWORD put = 0;
  if (!WriteFile(m_hFile, buffer, count, &put, nullptr)) ThrowLast();
  if (put != count) throw CFileException(CFileException::diskFull, ERROR_DISK_FULL);
}

// The origin goes to SetFilePointerEx unmapped, so it must have the Win32 values: 0 start, 1
// current, 2 end.
ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
  LARGE_INTEGER distance, position;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(m_hFile, distance, &position, from)) ThrowLast();
  return static_cast<ULONGLONG>(position.QuadPart);
}

ULONGLONG CFile::GetLength() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(m_hFile, &size)) ThrowLast();
  return static_cast<ULONGLONG>(size.QuadPart);
}

ULONGLONG CFile::GetPosition() const {
  LARGE_INTEGER zero, position;
  zero.QuadPart = 0;
  // Moving by zero from the current position reports it without changing it.
  if (!SetFilePointerEx(m_hFile, zero, &position, FILE_CURRENT)) ThrowLast();
  return static_cast<ULONGLONG>(position.QuadPart);
}

void CFile::Flush() {
  if (!FlushFileBuffers(m_hFile)) ThrowLast();
}

void CFile::Close() {
  if (m_hFile == INVALID_HANDLE_VALUE) return;
  HANDLE h = m_hFile;
  // Cleared before CloseHandle so that, if this throws, the destructor does not close the same
  // handle again.
  m_hFile = INVALID_HANDLE_VALUE;
  if (!CloseHandle(h)) ThrowLast();
}

// Ignores a CloseHandle failure and never throws, unlike Close; repeated calls do nothing.
void CFile::Abort() {
  if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
}
