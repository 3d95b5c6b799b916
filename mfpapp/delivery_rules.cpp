/*
 * Turns the settings in the registry and source.dat, and the values of an image, into decisions on
 * delivery, naming and printing. ReadDestination fills a Destination, whose id then steers KindOf,
 * WantsOcr and TemporaryExtension. WriteStoredSource, ReadStoredSource and ChooseSource form a
 * round trip for the source's name, and PlanPage cuts a page with the help of RowBytes and
 * BandLimit. Nothing is kept in memory between calls.
 */
#include "mfpapp/delivery_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/machine/registry.h"

namespace mfp::mfpapp {
namespace {

constexpr DWORD kValueBytes = 260;

// A string value of at most 259 bytes; an oversized or missing one is
// missing.
bool QueryString(HKEY key, const char* name, std::string* out) {
  char buffer[kValueBytes] = {};
  DWORD size = sizeof buffer;
  if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS) {
    return false;
  }
  // A registry string may be stored without its terminator; one is set after the bytes read, at
  // index 259 at the latest.
  buffer[std::min<DWORD>(size, kValueBytes - 1)] = '\0';
  *out = buffer;
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool ReadDestination(Destination* out) {
  *out = Destination{};
  HKEY settings{};
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &settings) != ERROR_SUCCESS) return false;
  std::string id;
  // An empty id (the settings interface clears it when it closes) is no id.
  const bool haveId = QueryString(settings, "DstID", &id) && !id.empty();
  if (haveId) {
    out->id = id;
    if (IdNumber(id) >= 32) {
      HKEY dest{};
      if (RegOpenKeyExA(settings, ("Dest" + id).c_str(), 0, KEY_READ, &dest) == ERROR_SUCCESS) {
        std::string needOcr;
        // A missing NeedOCR counts as no; a present one counts as yes unless it spells FALSE, in
        // any mix of cases.
        out->needOcr = QueryString(dest, "NeedOCR", &needOcr) && Upper(needOcr) != "FALSE" ? 1 : 0;
        QueryString(dest, "Path", &out->path);
        RegCloseKey(dest);
      }
    }
  }
  RegCloseKey(settings);
  return haveId;
}

// Text without a leading number gives 0, and the cast keeps the low 16 bits: "65537" becomes 1.
std::uint16_t IdNumber(const std::string& id) { return static_cast<std::uint16_t>(std::atoi(id.c_str())); }

DeliveryKind KindOf(const std::string& id) {
  if (id == "1") return DeliveryKind::File;
  if (id == "2") return DeliveryKind::Print;
  switch (IdNumber(id)) {
    case 1: return DeliveryKind::File;
    case 2: return DeliveryKind::Print;
    default: return DeliveryKind::Application;
  }
}

bool WantsOcr(const Destination& d) { return IdNumber(d.id) >= 32 && d.needOcr != 0; }

bool PathIsOcrProgram(const Destination& d) {
  return d.needOcr == 1 && Upper(d.path).find("SPRINT.EXE") != std::string::npos;
}

std::string TemporaryExtension(const Destination& d, int bitCount) {
  const std::string path = Upper(d.path);
  const bool browser = path.find("IEXPLORE") != std::string::npos || path.find("NETSCAPE") != std::string::npos;
  if (!WantsOcr(d) && browser && bitCount != 1) return ".jpg";
  return bitCount == 16 || bitCount == 48 ? ".tif" : ".bmp";
}

// Until the caller makes the file, a second call with the same arguments returns the same name.
std::string MakeTempFileName(const std::string& folder, const std::string& prefix, const std::string& ext) {
  for (std::uint32_t n = 1; n != 0; ++n) {
    std::string name = folder + prefix + std::to_string(n) + ext;
    if (GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES) return name;
  }
  return {};
}

std::string SaveTarget(const std::string& chosen, bool is48) {
  const auto slash = chosen.rfind('\\');
  const std::string folder = slash == std::string::npos ? std::string() : chosen.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
  const auto dot = file.find('.');
  const std::string base = Trimmed(file.substr(0, dot));
  if (is48) return folder + base + ".tif";
  if (dot == std::string::npos) return folder + base;
  return folder + base + "." + file.substr(dot + 1);
}

std::string ChooseSource(const std::string& storedName, const std::string& sessionName) {
  // The last character is the marker WriteStoredSource appends: "Scan A*" gives "Scan A". At most
  // 33 characters are kept, which leaves room for a terminator in kSourceNameBytes.
  if (storedName.size() >= 2) return storedName.substr(0, std::min(storedName.size() - 1, kSourceNameBytes - 1));
  if (storedName.size() == 1) return sessionName;
  return kDefaultSource;
}

std::string SourceFilePath() {
  char temp[MAX_PATH] = {};
  const DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp) return {};
  return std::string(temp) + "source.dat";
}

std::string ReadStoredSource() {
  const std::string path = SourceFilePath();
  if (path.empty()) return {};
  char value[64] = {};
  GetPrivateProfileStringA("Default", "DS", "", value, sizeof value, path.c_str());
  return value;
}

bool WriteStoredSource(const std::string& name) {
  const std::string path = SourceFilePath();
  if (path.empty()) return false;
  const std::string text = "[Default]\r\nDS=" + name.substr(0, kSourceNameBytes - 1) + "*\r\n";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == text.size();
}

// Rounds the row's bits up to whole 32-bit units: 10 pixels of 24 bits are 240 bits, (240 + 31) /
// 32 gives 8 units, hence 32 bytes.
std::int64_t RowBytes(std::int64_t width, int bitCount) { return (width * bitCount + 31) / 32 * 4; }

std::int64_t BandLimit(int bitCount) {
  switch (bitCount) {
    case 1: return 2'000'000;
    case 8: return 5'000'000;
    case 24: return 10'000'000;
    default: return 0;
  }
}

bool PlanPage(const BITMAPINFOHEADER& header, const PrinterMetrics& printer, PagePlan* plan) {
  *plan = PagePlan{};
  const std::int64_t limit = BandLimit(header.biBitCount);
  // A top-down DIB, whose biHeight is negative, is refused here as well; the band arithmetic below
  // counts rows from the bottom up.
  if (limit == 0 || header.biWidth <= 0 || header.biHeight <= 0 || printer.pageWidth <= 0 ||
      printer.pageHeight <= 0) {
    return false;
  }
  // Pixels per metre times 0.0254 metres per inch gives the image's dpi; scaling by printer dpi
  // over image dpi keeps the image's physical size.
  const double ix = header.biXPelsPerMeter * 0.0254;
  const double iy = header.biYPelsPerMeter * 0.0254;
  double w = ix > 0 ? header.biWidth * static_cast<double>(printer.dpiX) / ix : header.biWidth;
  double h = iy > 0 ? header.biHeight * static_cast<double>(printer.dpiY) / iy : header.biHeight;
  w = static_cast<int>(w);
  h = static_cast<int>(h);
  if (w > printer.pageWidth || h > printer.pageHeight) {
    const double ratio = std::max(w / printer.pageWidth, h / printer.pageHeight);
    w = static_cast<int>(w / ratio);
    h = static_cast<int>(h / ratio);
  }
  plan->width = static_cast<int>(w);
  plan->height = static_cast<int>(h);
  if (plan->width <= 0 || plan->height <= 0) return false;
  const std::int64_t rows = header.biHeight;
  // A 24-bit image of 2480 x 3508 has rows of 7440 bytes, 26,099,520 bytes in all; divided by
  // 10,000,000 that is 2, and 1 more makes 3 bands.
  std::int64_t bands = rows * RowBytes(header.biWidth, header.biBitCount) / limit + 1;
  // There are no more bands than image rows or page rows, so both divisions below give at least 1
  // and no band is empty.
  bands = std::min<std::int64_t>({bands, rows, plan->height});
  const int n = static_cast<int>(bands);
  const int bh = plan->height / n;
  const int sh = static_cast<int>(rows / n);
  // Band 1 is the image's bottom (the DIB's first rows) at the page's
  // bottom; the last band, the top, takes the rows the division left over.
  for (int i = 1; i <= n; ++i) {
    // With a height of 1000 in 3 bands, bh is 333: the bands start at 667, 334 and 0, and the last
    // is 334 high, so they meet without a gap.
    Band b{};
    b.srcY = (i - 1) * sh;
    b.srcHeight = i == n ? static_cast<int>(rows) - (n - 1) * sh : sh;
    b.destY = i == n ? 0 : plan->height - i * bh;
    b.destHeight = i == n ? plan->height - (n - 1) * bh : bh;
    plan->bands.push_back(b);
  }
  return true;
}

std::string Quoted(const std::string& item) { return "\"" + item + "\""; }

}  // namespace mfp::mfpapp
