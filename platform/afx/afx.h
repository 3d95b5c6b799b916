// The class library: application objects per module, strings and files.
// Only what the deliverables use.
#pragma once

#include <cstdarg>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/kernel/kernel.h"
#include "platform/module/module.h"

class CWinApp;
class CWnd;

namespace mfp::platform::detail {
// The module's stub records its application object (one per module).
void AttachApp(CWinApp* app);
MFP_PLATFORM_API std::u16string ToWide(std::string_view ansi);
MFP_PLATFORM_API std::string ToAnsi(std::u16string_view wide);
MFP_PLATFORM_API std::u16string FormatV(const char16_t* format, va_list args);
MFP_PLATFORM_API std::string FormatV(const char* format, va_list args);
MFP_PLATFORM_API bool LoadModuleString(HINSTANCE module, UINT id, std::u16string* text);
}  // namespace mfp::platform::detail

// The application object of a module. A shared library's object runs
// InitInstance when the library is first loaded (FALSE refuses the load)
// and ExitInstance when it is last freed or the process ends; a program's
// runs InitInstance, Run and ExitInstance from its WinMain.
class MFP_PLATFORM_API CWinApp {
 public:
  explicit CWinApp(const char* appName = nullptr) : m_appName(appName ? mfp::platform::detail::ToWide(appName) : u"") {
    mfp::platform::detail::AttachApp(this);
  }
  explicit CWinApp(const char16_t* appName) : m_appName(appName ? appName : u"") {
    mfp::platform::detail::AttachApp(this);
  }
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  virtual BOOL InitInstance();
  virtual int ExitInstance();
  virtual int Run();

  void Enable3dControls() {}
  void Enable3dControlsStatic() {}

  HINSTANCE m_hInstance{};
  CWnd* m_pMainWnd = nullptr;
  std::u16string m_appName;
  LPSTR m_lpCmdLine = nullptr;
  int m_nCmdShow = SW_SHOWDEFAULT;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
inline BOOL AfxEnableControlContainer() { return TRUE; }
// The WinMain of a program with an application object.
MFP_PLATFORM_API int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

// A string of the module's character width (CStringA, CStringW; CString
// follows TCHAR). Text of the other width converts through the ANSI code
// page.
template <class C>
class CStringT {
 public:
  using String = std::basic_string<C>;
  using View = std::basic_string_view<C>;

  CStringT() = default;
  CStringT(const C* s) : s_(s ? s : Nul()) {}
  CStringT(const C* s, int length) : s_(s, static_cast<std::size_t>(length)) {}
  CStringT(View v) : s_(v) {}
  CStringT(C c, int repeat = 1) : s_(static_cast<std::size_t>(repeat), c) {}
  template <class O>
    requires(!std::is_same_v<O, C> && (std::is_same_v<O, char> || std::is_same_v<O, char16_t>))
  CStringT(const O* s) : s_(Convert(s ? std::basic_string_view<O>(s) : std::basic_string_view<O>())) {}

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  operator const C*() const { return s_.c_str(); }
  const C* GetString() const { return s_.c_str(); }
  const String& str() const { return s_; }
  C GetAt(int i) const { return s_.at(static_cast<std::size_t>(i)); }
  void SetAt(int i, C c) { s_.at(static_cast<std::size_t>(i)) = c; }
  C operator[](int i) const { return GetAt(i); }

  CStringT& operator=(const C* s) {
    s_ = s ? s : Nul();
    return *this;
  }
  CStringT& operator+=(const CStringT& o) {
    s_ += o.s_;
    return *this;
  }
  CStringT& operator+=(const C* s) {
    if (s) s_ += s;
    return *this;
  }
  CStringT& operator+=(C c) {
    s_ += c;
    return *this;
  }
  friend CStringT operator+(CStringT a, const CStringT& b) { return a += b; }
  friend CStringT operator+(CStringT a, const C* b) { return a += b; }
  friend CStringT operator+(const C* a, const CStringT& b) { return CStringT(a) += b; }
  friend CStringT operator+(CStringT a, C b) { return a += b; }
  friend bool operator==(const CStringT& a, const CStringT& b) { return a.s_ == b.s_; }
  friend bool operator==(const CStringT& a, const C* b) { return a.s_ == (b ? b : Nul()); }
  friend auto operator<=>(const CStringT& a, const CStringT& b) { return a.s_ <=> b.s_; }

  int Compare(const C* s) const { return s_.compare(s ? s : Nul()); }
  int Find(C c, int start = 0) const { return Pos(s_.find(c, Start(start))); }
  int Find(const C* s, int start = 0) const { return Pos(s_.find(s, Start(start))); }
  int ReverseFind(C c) const { return Pos(s_.rfind(c)); }
  CStringT Left(int n) const { return CStringT(View(s_).substr(0, Count(n))); }
  CStringT Right(int n) const {
    std::size_t k = Count(n) < s_.size() ? Count(n) : s_.size();
    return CStringT(View(s_).substr(s_.size() - k));
  }
  CStringT Mid(int first) const { return CStringT(View(s_).substr(Start(first))); }
  CStringT Mid(int first, int n) const { return CStringT(View(s_).substr(Start(first), Count(n))); }
  int Replace(const C* from, const C* to) {
    View f(from ? from : Nul()), t(to ? to : Nul());
    if (f.empty()) return 0;
    int n = 0;
    for (std::size_t p = s_.find(f); p != String::npos; p = s_.find(f, p + t.size())) {
      s_.replace(p, f.size(), t);
      ++n;
    }
    return n;
  }
  CStringT& TrimLeft() {
    std::size_t i = 0;
    while (i < s_.size() && IsBlank(s_[i])) ++i;
    s_.erase(0, i);
    return *this;
  }
  CStringT& TrimRight() {
    while (!s_.empty() && IsBlank(s_.back())) s_.pop_back();
    return *this;
  }
  CStringT& Trim() { return TrimRight().TrimLeft(); }
  CStringT& MakeUpper() {
    for (auto& c : s_) if (c >= 'a' && c <= 'z') c = static_cast<C>(c - 'a' + 'A');
    return *this;
  }
  CStringT& MakeLower() {
    for (auto& c : s_) if (c >= 'A' && c <= 'Z') c = static_cast<C>(c - 'A' + 'a');
    return *this;
  }

  // Room for at least n characters; ReleaseBuffer(-1) takes the text up to
  // its first NUL.
  C* GetBuffer(int n) {
    std::size_t need = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (s_.size() < need) s_.resize(need);
    return s_.data();
  }
  C* GetBufferSetLength(int n) {
    s_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return s_.data();
  }
  void ReleaseBuffer(int n = -1) {
    if (n < 0) {
      std::size_t end = s_.find(C(0));
      if (end != String::npos) s_.resize(end);
    } else if (static_cast<std::size_t>(n) <= s_.size()) {
      s_.resize(static_cast<std::size_t>(n));
    }
  }

  // printf-style, with the platform's formatter: %s and %c are this
  // string's width, %S and %C the other (converted through the ANSI code
  // page); integers, pointers and doubles as printf.
  void Format(const C* format, ...) {
    va_list args;
    va_start(args, format);
    s_ = mfp::platform::detail::FormatV(format, args);
    va_end(args);
  }
  // The module's string resource `id`; false (and empty) when it has none.
  BOOL LoadString(UINT id) {
    std::u16string text;
    bool found = mfp::platform::detail::LoadModuleString(AfxGetResourceHandle(), id, &text);
    s_ = Convert(std::u16string_view(text));
    return found;
  }

 private:
  static const C* Nul() {
    static const C nul = 0;
    return &nul;
  }
  static bool IsBlank(C c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  static std::size_t Start(int i) { return i > 0 ? static_cast<std::size_t>(i) : 0; }
  static std::size_t Count(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }
  static int Pos(std::size_t p) { return p == String::npos ? -1 : static_cast<int>(p); }
  template <class O>
  static String Convert(std::basic_string_view<O> v) {
    if constexpr (std::is_same_v<O, C>) {
      return String(v);
    } else if constexpr (std::is_same_v<C, char16_t>) {
      return mfp::platform::detail::ToWide(std::string_view(v.data(), v.size()));
    } else {
      return mfp::platform::detail::ToAnsi(std::u16string_view(v.data(), v.size()));
    }
  }

  String s_;
};

using CStringA = CStringT<char>;
using CStringW = CStringT<char16_t>;
using CString = CStringT<TCHAR>;

// A file error, as CFile throws it.
class MFP_PLATFORM_API CFileException : public std::runtime_error {
 public:
  enum {
    none = 0,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile
  };
  CFileException(int cause = none, LONG osError = 0)
      : std::runtime_error("file error"), m_cause(cause), m_lOsError(osError) {}
  static int OsErrorToException(LONG osError);
  int m_cause;
  LONG m_lOsError;
};

// A file handle with the class library's open flags. Open reports failure;
// Read, Write and Seek throw CFileException.
class MFP_PLATFORM_API CFile {
 public:
  enum OpenFlags : UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000,
  };
  enum SeekPosition { begin = 0, current = 1, end = 2 };

  CFile() = default;
  CFile(const char* path, UINT flags);
  CFile(const char16_t* path, UINT flags);
  virtual ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  virtual BOOL Open(const char* path, UINT flags, CFileException* error = nullptr);
  virtual BOOL Open(const char16_t* path, UINT flags, CFileException* error = nullptr);
  virtual UINT Read(void* buffer, UINT count);
  virtual void Write(const void* buffer, UINT count);
  virtual ULONGLONG Seek(LONGLONG offset, UINT from);
  void SeekToBegin() { Seek(0, begin); }
  ULONGLONG SeekToEnd() { return Seek(0, end); }
  virtual ULONGLONG GetLength() const;
  virtual ULONGLONG GetPosition() const;
  virtual void Flush();
  virtual void Close();
  // Closes without throwing.
  virtual void Abort();
  const std::u16string& GetFilePath() const { return m_path; }

  HANDLE m_hFile = INVALID_HANDLE_VALUE;

 private:
  BOOL OpenWide(std::u16string path, UINT flags, CFileException* error);
  std::u16string m_path;
};
