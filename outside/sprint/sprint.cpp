// sprint.exe: the OCR program the MFP application runs on a scanned image,
//   sprint IMAGE -out FILE
// Recognises the image's English text and writes it to FILE: RTF when FILE
// ends in ".rtf", plain text otherwise. Exit codes: 0 done, 1 bad
// arguments, 2 the image cannot be read, 3 FILE cannot be written, 4 the
// recogniser cannot start. Every failure writes one line to stderr; FILE is
// only opened once the text is ready.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "outside/sprint/ocr.h"
#include "platform/kernel/errors.h"
#include "platform/kernel/kernel.h"

namespace {

using mfp::outside::sprint::OcrError;
using mfp::outside::sprint::OcrFailure;

// These values leave the process as exit codes through Fail and main, so renumbering one changes
// what the calling program sees.
constexpr int kBadArguments = 1;
constexpr int kUnreadableImage = 2;
constexpr int kUnwritableOutput = 3;
constexpr int kNoRecogniser = 4;
// Far more than a legal-size page at 600 dpi in 48 bits.
constexpr std::uint64_t kLargestImageFile = 1ull << 30;

// Owns one Win32 handle and closes it on whichever return path leaves the scope. Copying is
// deleted because two copies would close the same handle twice.
class File {
 public:
  explicit File(HANDLE h) : h_(h) {}
  ~File() {
    // CreateFileA reports failure as INVALID_HANDLE_VALUE, not null, so that is the value that
    // must not be closed.
    if (ok()) CloseHandle(h_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// Hands the code back so that a caller can report and leave in one return statement.
int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "sprint: %s\n", message.c_str());
  return code;
}

int Usage(const std::string& why) { return Fail(kBadArguments, why + "; usage: sprint IMAGE -out FILE"); }

// The error code has to be fetched directly after the failed open, since a later Win32 call may
// replace it.
std::string OpenError(const std::string& path, DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return path + ": no such file";
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) return path + ": access denied";
  return path + ": cannot be opened (" + mfp::platform::DescribeError(error) + ")";
}

// On false, *error holds the message. An empty file is no failure here: the loop is skipped and
// the recogniser gets an empty vector.
bool ReadWhole(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error) {
  // Sharing for writing lets the open succeed while another program still has the image open for
  // writing, so the size read below may change.
  File file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) {
    *error = OpenError(path, GetLastError());
    return false;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) {
    *error = path + ": its size cannot be read";
    return false;
  }
  // Checked before the resize, so a huge file costs no allocation. A file of exactly 1 GiB still
  // passes.
  if (static_cast<std::uint64_t>(size.QuadPart) > kLargestImageFile) {
    *error = path + ": too large for an image file";
    return false;
  }
  bytes->resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t done = 0;
  while (done < bytes->size()) {
    DWORD got = 0;
    // The minimum is taken in size_t before narrowing to DWORD. A 40 MiB file is asked for in
    // pieces of 16, 16 and 8 MiB, and a shorter read merely advances done by less.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes->size() - done, 1u << 24));
    if (!ReadFile(file.get(), bytes->data() + done, want, &got, nullptr)) {
      *error = path + ": read error " + std::to_string(GetLastError());
      return false;
    }
    if (got == 0) break;  // the file shrank while being read
    done += got;
  }
  // Cuts off the zero bytes that the first resize left behind a short read.
  bytes->resize(done);
  return true;
}

bool WriteWhole(const std::string& path, const std::string& text, std::string* error) {
  // CREATE_ALWAYS empties an existing file at once, so the caller must have the complete text in
  // hand.
  File file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                        nullptr));
  if (!file.ok()) {
    *error = OpenError(path, GetLastError());
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD wrote = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 24));
    // A write that succeeds with no bytes counts as a failure, since the loop would otherwise
    // never advance.
    if (!WriteFile(file.get(), text.data() + done, want, &wrote, nullptr) || wrote == 0) {
      *error = path + ": write error " + std::to_string(GetLastError());
      return false;
    }
    done += wrote;
  }
  return true;
}

bool IsOutOption(const std::string& arg) {
  // Setting bit 0x20 turns an ASCII capital into its small letter ('O' 0x4F becomes 0x6F), so -OUT
  // and -Out match too. The length test comes first and keeps the indexing in range.
  return arg.size() == 4 && arg[0] == '-' && (arg[1] | 0x20) == 'o' && (arg[2] | 0x20) == 'u' &&
         (arg[3] | 0x20) == 't';
}

}  // namespace

int main(int argc, char** argv) {
  std::string image, output;
  bool haveOutput = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (IsOutOption(arg)) {
      // Tested before the ++i below, which would otherwise step past the last argument. The next
      // argument is taken as the file even if it starts with a dash.
      if (i + 1 >= argc) return Usage("-out needs a file");
      if (haveOutput) return Usage("-out given twice");
      output = argv[++i];
      haveOutput = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is too short for this branch and is taken as an image name.
      return Usage("unknown option " + arg);
    } else if (!image.empty()) {
      return Usage("more than one image");
    } else {
      image = arg;
    }
  }
  // An empty argument also ends up here, as it leaves image empty.
  if (image.empty()) return Usage("no image");
  if (!haveOutput || output.empty()) return Usage("no output file");

  std::string error;
  std::vector<std::uint8_t> bytes;
  if (!ReadWhole(image, &bytes, &error)) return Fail(kUnreadableImage, error);
  OcrError ocrError{};
  auto text = mfp::outside::sprint::RecognizeText(bytes, &ocrError);
  if (!text) {
    // NotAnImage is the one failure blamed on the input; the others share the recogniser's code.
    return Fail(ocrError.failure == OcrFailure::NotAnImage ? kUnreadableImage : kNoRecogniser,
                image + ": " + ocrError.message);
  }
  const std::string document = mfp::outside::sprint::WantsRtf(output) ? mfp::outside::sprint::RtfDocument(*text)
                                                                       : mfp::outside::sprint::PlainTextFile(*text);
  if (!WriteWhole(output, document, &error)) return Fail(kUnwritableOutput, error);
  return 0;
}
