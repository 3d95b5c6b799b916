// Profiles, transforms and bitmap translation over LittleCMS 2. A profile
// handle keeps the profile's bytes; a transform keeps the profiles it was
// made from and one LittleCMS transform per pair of bitmap formats, made
// when a translation first asks for that pair.
#include <lcms2.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/icm/icm.h"
#include "platform/kernel/errors.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/kernel.h"

namespace mfp::platform {
namespace {

// Profile bytes, read from a file or copied from the caller's memory, must open once in LittleCMS
// before they are kept behind a handle. Creating a transform opens fresh LittleCMS profiles from
// such bytes, and translating a bitmap asks that transform for the format pair and runs the rows
// through it. Handles of both kinds live in the shared HandleTable and are resolved through Find,
// which also rejects a handle of the wrong kind. The exported functions report failure as FALSE or
// a null handle.
constexpr const char* kStandardProfileName = "sRGB Color Space Profile.icm";
constexpr std::size_t kHeaderBytes = 128;

// The area's own LittleCMS context, whose messages are dropped: failures
// reach the callers as the last error only, and other users of LittleCMS
// in the process keep their own handler.
void QuietErrors(cmsContext, cmsUInt32Number, const char*) {}
// The function-local static is initialised once even when threads race here. The context is never
// deleted, so profiles and transforms can still use it whenever they are closed.
cmsContext Context() {
  static const cmsContext context = [] {
    cmsContext c = cmsCreateContext(nullptr, nullptr);
    cmsSetLogErrorHandlerTHR(c, QuietErrors);
    return c;
  }();
  return context;
}

// A unique_ptr to void has no usable default deleter, so closing has to be spelled out.
struct ProfileCloser {
  void operator()(void* p) const {
    if (p) cmsCloseProfile(p);
  }
};
using LcmsProfile = std::unique_ptr<void, ProfileCloser>;

// Null when LittleCMS cannot read the bytes. LittleCMS copies a block opened for reading, so the
// result may outlive `bytes`.
LcmsProfile OpenBytes(const std::vector<std::uint8_t>& bytes) {
  return LcmsProfile(cmsOpenProfileFromMemTHR(Context(), bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

class ProfileObject : public KernelObject {
 public:
  explicit ProfileObject(std::vector<std::uint8_t> bytes) : KernelObject(ObjectKind::Other), bytes(std::move(bytes)) {}
  std::vector<std::uint8_t> bytes;
};

class TransformObject : public KernelObject {
 public:
  TransformObject() : KernelObject(ObjectKind::Other) {}
  // The map holds raw LittleCMS handles that nothing else releases. The profiles are members and
  // close themselves after this body has run.
  ~TransformObject() override {
    for (auto& [formats, t] : transforms) cmsDeleteTransform(t);
  }
  // The LittleCMS transform for these formats, made on first use; null
  // when it cannot be made.
  cmsHTRANSFORM For(cmsUInt32Number in, cmsUInt32Number out) {
    // Held over both lookup and creation, so two threads asking for the same pair get one
    // transform instead of each making their own.
    std::lock_guard hold(lock);
    auto it = transforms.find({in, out});
    if (it != transforms.end()) return it->second;
    // With a proof profile, `intent` governs the step from source to proof, and relative
    // colorimetric the step from proof to destination. LittleCMS ignores the proof profile unless
    // the soft-proofing flag is set.
    cmsHTRANSFORM t = proof ? cmsCreateProofingTransform(source.get(), in, dest.get(), out, proof.get(), intent,
                                                          INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_SOFTPROOFING)
                            : cmsCreateTransform(source.get(), in, dest.get(), out, intent, 0);
    // A failure is not remembered; the next request for the pair tries again.
    if (t) transforms.emplace(std::pair{in, out}, t);
    return t;
  }

  LcmsProfile source, dest, proof;
  cmsUInt32Number intent = INTENT_PERCEPTUAL;
  std::mutex lock;
  std::map<std::pair<cmsUInt32Number, cmsUInt32Number>, cmsHTRANSFORM> transforms;
};

// Both object classes carry ObjectKind::Other, so the dynamic cast is what tells a profile from a
// transform. The returned shared_ptr keeps the object alive for the caller even if another thread
// closes the handle meanwhile.
template <class T, class H>
std::shared_ptr<T> Find(H handle) {
  auto object = std::dynamic_pointer_cast<T>(HandleTable::Get().Find(handle.value));
  if (!object) SetError(ERROR_INVALID_HANDLE);
  return object;
}

std::string ColorDirectory() {
  char folder[MAX_PATH] = {};
  DWORD size = sizeof folder;
  return GetColorDirectoryA(nullptr, folder, &size) ? std::string(folder) : std::string();
}

// A name without a folder is a profile of the colour directory.
std::string ProfilePath(const char* name) {
  std::string path = name;
  if (path.find('\\') == std::string::npos && path.find('/') == std::string::npos &&
      path.find(':') == std::string::npos) {
    path = ColorDirectory() + "\\" + path;
  }
  return path;
}

// Files over 64 MiB are refused, and a nonzero high size word means 4 GiB or more. When opening
// fails, the last error is left as CreateFileA set it; later failures become ERROR_INVALID_DATA,
// set after CloseHandle so that closing cannot replace it.
bool ReadWhole(const std::string& path, std::vector<std::uint8_t>* bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, HANDLE{});
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  const DWORD size = GetFileSize(file, &high);
  bool ok = high == 0 && size != INVALID_FILE_SIZE && size <= (64u << 20);
  if (ok) {
    bytes->resize(size);
    DWORD got = 0;
    ok = ReadFile(file, bytes->data(), size, &got, nullptr) && got == size;
  }
  CloseHandle(file);
  if (!ok) SetError(ERROR_INVALID_DATA);
  return ok;
}

// Replaces an existing file; storing fewer than `size` bytes counts as failure.
bool WriteWhole(const std::string& path, const void* bytes, DWORD size) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, HANDLE{});
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool ok = WriteFile(file, bytes, size, &put, nullptr) && put == size;
  CloseHandle(file);
  return ok;
}

bool WriteStandardProfile(const std::string& path) {
  LcmsProfile profile(cmsCreate_sRGBProfileTHR(Context()));
  cmsUInt32Number size = 0;
  // The first save, with no buffer, only asks for the size; the second fills the buffer.
  if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return false;
  std::vector<std::uint8_t> bytes(size);
  return cmsSaveProfileToMem(profile.get(), bytes.data(), &size) && WriteWhole(path, bytes.data(), size);
}

// Bytes 61 63 73 70 (hex) give 0x61637370, the same number IcmSignature makes of "acsp". Widening
// before the shift keeps a high first byte out of a signed int's sign bit.
DWORD BigEndian32(const std::uint8_t* p) {
  return DWORD{p[0]} << 24 | DWORD{p[1]} << 16 | DWORD{p[2]} << 8 | DWORD{p[3]};
}

// LCS_GM_IMAGES and unknown values fall to perceptual.
cmsUInt32Number LcmsIntent(LONG intent) {
  switch (intent) {
    case LCS_GM_GRAPHICS: return INTENT_RELATIVE_COLORIMETRIC;
    case LCS_GM_BUSINESS: return INTENT_SATURATION;
    case LCS_GM_ABS_COLORIMETRIC: return INTENT_ABSOLUTE_COLORIMETRIC;
    default: return INTENT_PERCEPTUAL;
  }
}

// The LittleCMS layout of a bitmap format; 0 for one not served.
cmsUInt32Number LcmsFormat(BMFORMAT format) {
  switch (format) {
    case BM_RGBTRIPLETS: return TYPE_RGB_8;
    case BM_BGRTRIPLETS: return TYPE_BGR_8;
    default: return 0;
  }
}

}  // namespace
}  // namespace mfp::platform

using namespace mfp::platform;

extern "C" {

BOOL WINAPI GetStandardColorSpaceProfileA(LPCSTR machine, DWORD space, LPSTR buffer, LPDWORD size) {
  if (!size || (machine && *machine)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (space != LCS_sRGB && space != LCS_WINDOWS_COLOR_SPACE) return Fail(ERROR_NOT_SUPPORTED, FALSE);
  const std::string folder = ColorDirectory();
  if (folder.empty()) return Fail(ERROR_PATH_NOT_FOUND, FALSE);
  const std::string path = folder + "\\" + kStandardProfileName;
  // An existing file is kept and its content is not examined. This runs before the buffer check,
  // so a call that only asks for the size already creates the profile.
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES && !WriteStandardProfile(path)) {
    return Fail(ERROR_WRITE_FAULT, FALSE);
  }
  const DWORD needed = static_cast<DWORD>(path.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  std::memcpy(buffer, path.c_str(), needed);
  *size = needed;
  return TRUE;
}

HPROFILE WINAPI OpenColorProfileA(PPROFILE profile, DWORD access, DWORD, DWORD creation) {
  if (!profile || !profile->pProfileData || access != PROFILE_READ ||
      (profile->dwType == PROFILE_FILENAME && creation != OPEN_EXISTING)) {
    return Fail(ERROR_INVALID_PARAMETER, HPROFILE{});
  }
  std::vector<std::uint8_t> bytes;
  if (profile->dwType == PROFILE_FILENAME) {
    // No Fail here, so the error set by ReadWhole reaches the caller.
    if (!ReadWhole(ProfilePath(static_cast<const char*>(profile->pProfileData)), &bytes)) return HPROFILE{};
  } else if (profile->dwType == PROFILE_MEMBUFFER) {
    const auto* p = static_cast<const std::uint8_t*>(profile->pProfileData);
    // Copied, so the caller may release its buffer after the call.
    bytes.assign(p, p + profile->cbDataSize);
  } else {
    return Fail(ERROR_INVALID_PARAMETER, HPROFILE{});
  }
  // Bytes that LittleCMS cannot read are no profile.
  if (bytes.size() < kHeaderBytes || !OpenBytes(bytes)) return Fail(ERROR_INVALID_DATA, HPROFILE{});
  return HPROFILE(HandleTable::Get().Insert(std::make_shared<ProfileObject>(std::move(bytes))));
}

BOOL WINAPI CloseColorProfile(HPROFILE profile) {
  if (!Find<ProfileObject>(profile)) return FALSE;
  HandleTable::Get().Remove(profile.value);
  return TRUE;
}

BOOL WINAPI GetColorProfileHeader(HPROFILE profile, PPROFILEHEADER header) {
  auto object = Find<ProfileObject>(profile);
  if (!object) return FALSE;
  if (!header) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const std::uint8_t* p = object->bytes.data();
  // 32 words less 11 leaves 21, or 84 bytes; with the 44 reserved bytes, copied unconverted, that
  // fills the 128. Reading them needs no length check because OpenColorProfileA refuses anything
  // shorter.
  DWORD words[kHeaderBytes / 4 - 11];  // the numbers before the reserved bytes
  for (std::size_t i = 0; i < std::size(words); ++i) words[i] = BigEndian32(p + 4 * i);
  std::memcpy(header, words, sizeof words);
  std::memcpy(header->phReserved, p + sizeof words, sizeof header->phReserved);
  return TRUE;
}

HTRANSFORM WINAPI CreateColorTransformA(LPLOGCOLORSPACEA space, HPROFILE dest, HPROFILE target, DWORD) {
  if (!space || space->lcsSignature != LCS_SIGNATURE) return Fail(ERROR_INVALID_PARAMETER, HTRANSFORM{});
  auto destination = Find<ProfileObject>(dest);
  if (!destination) return HTRANSFORM{};
  std::shared_ptr<ProfileObject> proof;
  if (target && !(proof = Find<ProfileObject>(target))) return HTRANSFORM{};
  // One byte longer than lcsFilename, so a name filling the whole field still ends in a zero.
  char name[MAX_PATH + 1] = {};
  std::memcpy(name, space->lcsFilename, MAX_PATH);
  std::vector<std::uint8_t> sourceBytes;
  // Whatever stopped the read, the caller sees ERROR_FILE_NOT_FOUND.
  if (!name[0] || !ReadWhole(ProfilePath(name), &sourceBytes)) return Fail(ERROR_FILE_NOT_FOUND, HTRANSFORM{});
  auto transform = std::make_shared<TransformObject>();
  transform->source = OpenBytes(sourceBytes);
  transform->dest = OpenBytes(destination->bytes);
  if (proof) transform->proof = OpenBytes(proof->bytes);
  transform->intent = LcmsIntent(space->lcsIntent);
  // Gamut checking is only prepared: no pixel is painted in an alarm colour.
  if (!transform->source || !transform->dest || (proof && !transform->proof) ||
      !transform->For(TYPE_RGB_8, TYPE_RGB_8)) {
    // The trial RGB transform exposes unsuitable profiles now instead of at the first translation:
    // a CMYK destination fails here, though CMYK can serve as the target. A success stays cached
    // for later use.
    return Fail(ERROR_INVALID_DATA, HTRANSFORM{});
  }
  return HTRANSFORM(HandleTable::Get().Insert(std::move(transform)));
}

BOOL WINAPI DeleteColorTransform(HTRANSFORM transform) {
  if (!Find<TransformObject>(transform)) return FALSE;
  HandleTable::Get().Remove(transform.value);
  return TRUE;
}

BOOL WINAPI TranslateBitmapBits(HTRANSFORM transform, PVOID src, BMFORMAT srcFormat, DWORD width, DWORD height,
                                DWORD srcStride, PVOID dst, BMFORMAT dstFormat, DWORD dstStride, PBMCALLBACKFN,
                                ULONG_PTR) {
  auto object = Find<TransformObject>(transform);
  if (!object) return FALSE;
  const cmsUInt32Number in = LcmsFormat(srcFormat), out = LcmsFormat(dstFormat);
  if (!src || !dst || !in || !out) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Computed in 64 bits so that a huge width cannot wrap; the next check ensures that the padded
  // row fits a DWORD.
  const std::uint64_t row = std::uint64_t{width} * 3;
  if (row + 3 > 0xFFFFFFFFu) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Width 2 gives 6 bytes, padded to 8; width 4 gives 12, which stays 12.
  const auto packed = static_cast<DWORD>((row + 3) & ~std::uint64_t{3});
  if (srcStride == 0) srcStride = packed;
  if (dstStride == 0) dstStride = packed;
  if (srcStride < row || dstStride < row) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  cmsHTRANSFORM t = object->For(in, out);
  if (!t) return Fail(ERROR_INVALID_DATA, FALSE);
  // An empty bitmap succeeds without touching either buffer. Only the pixels of each row are
  // written, so padding bytes in the destination keep their values.
  if (width && height) cmsDoTransformLineStride(t, src, dst, width, height, srcStride, dstStride, 0, 0);
  return TRUE;
}

}  // extern "C"
