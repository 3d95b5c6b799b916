// Brennas.dll: the scanner-control DLL over the simulated scanner. Its one
// entry "Brenna" takes a command block, turns it into a request of the
// scanner model and writes the answer back. The model's set-up comes from
// the machine (device/scanner_store.h) at every find command, so mfp
// scanner and tests in other processes choose the scanner; statuses queued
// there fail the next command of their number. Every command lands in the
// machine's scanner log, and the tone table of each start beside it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/scanner_model.h"
#include "device/scanner_store.h"
#include "platform/kernel/pointer_tokens.h"
#include "platform/kernel/win32.h"
#include "platform/machine/private_files.h"
#include "scanner/brenna.h"

namespace {

using mfp::device::SimulatedScanner;
using mfp::scanner::DeviceInfoBlock;
using mfp::scanner::ReadRequest;
using mfp::scanner::ScanLayoutBlock;
using mfp::scanner::ScannerCommandBlock;
using mfp::scanner::ScanSetupBlock;

// Answered by the DLL itself when a needed operand gives no pointer or the command number is
// unknown. In these cases the scanner model is not asked to run the command.
constexpr std::uint32_t kStatusBadBlock = 0xFFFF0030u;

// The state all callers in the process share. `scanner` stays null until the first command, and
// Brenna holds `lock` for the whole command, so the helpers below touch the model without locking.
struct Session {
  std::mutex lock;
  std::unique_ptr<SimulatedScanner> scanner;
};
// Destroyed when the library is let go; nothing outlives it.
Session& TheSession() {
  static Session s;
  return s;
}

// The command block carries 32-bit tokens in place of pointers. A caller has to test the result
// for null before it uses an operand that it needs.
template <class T>
T* Operand(std::uint32_t token) {
  return mfp::platform::PointerFromToken<T>(token);
}

// Cuts the text to 15 characters, so the last byte stays zero and the field always ends in a
// terminator. A 20-character model name keeps its first 15. Clearing the field first also leaves
// no old bytes behind a short text.
void CopyText(char (&to)[16], const std::string& from) {
  std::memset(to, 0, sizeof to);
  std::memcpy(to, from.data(), std::min(from.size(), sizeof to - 1));
}

void Log(const std::string& line) { mfp::platform::AppendPrivateFile(mfp::device::ScannerLogFile(), line + "\n"); }

void KeepToneTable(const std::vector<std::uint8_t>& table) {
  mfp::platform::WritePrivateFile(mfp::device::ScannerToneFile(),
                                  std::string_view(reinterpret_cast<const char*>(table.data()), table.size()));
}

// Eight upper-case digits with leading zeros, such as 0xFFFF0030. That is ten characters and the
// terminator, well within the buffer.
std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
  return text;
}

// A new scanner from the machine's set-up (the driver parameters it was
// given survive).
void Reload(Session& s) {
  // A set-up that cannot be read is only logged. The scanner is then built from whatever `setup`
  // holds, so the command still gets an answer from a model.
  mfp::device::ScannerSetup setup;
  std::string error;
  if (!mfp::device::ReadScannerSetup(&setup, &error)) Log("setup: " + error);
  std::uint8_t params[77] = {};
  bool keep = s.scanner != nullptr;
  // The parameters must be fetched before the next assignment destroys the old scanner. They hold
  // the progress callback's token, so without this a find command would silently drop the caller's
  // callback.
  if (keep) s.scanner->GetParameters(params);
  s.scanner = std::make_unique<SimulatedScanner>(setup.config);
  if (keep) s.scanner->SetParameters(params);
  s.scanner->SetHolder(setup.holder);
  mfp::device::ScannerImage image;
  if (!mfp::device::LoadScannerImage(setup, &image, &error)) Log("image: " + error);
  s.scanner->SetImage(std::move(image));
}

// Builds the progress function from the driver parameters the caller stored earlier with the
// set-parameters command. Start and Read call it afresh each time, so a changed callback takes
// effect at the next command. Without a callback the result is an empty function.
SimulatedScanner::Progress ProgressOf(SimulatedScanner& scanner) {
  std::uint8_t params[77] = {};
  scanner.GetParameters(params);
  std::uint32_t token = 0;
  // Copied bytewise because the token lies inside a plain byte array, where its offset need not be
  // aligned for a 32-bit read.
  std::memcpy(&token, params + mfp::scanner::kDebugParamCallback, sizeof token);
  auto callback = reinterpret_cast<mfp::scanner::ScanProgressProc>(mfp::platform::PointerForToken(token));
  if (!callback) return {};
  // The pointer is captured by value, so the returned function does not depend on the local
  // parameter buffer.
  return [callback](std::uint16_t kind, std::uint16_t value) { return callback(kind, value); };
}

void FillDeviceInfo(const mfp::device::ScannerConfig& c, DeviceInfoBlock* info) {
  std::memset(info, 0, sizeof *info);
  CopyText(info->model, c.model);
  info->opticalDpi = c.opticalDpi;
  info->bedWidth = c.bedWidth;
  info->bedHeight = c.bedHeight;
  info->bitsPerSample = c.bitsPerSample;
  info->outputBits = c.outputBits;
  info->option = c.packedOption;
  // Pointers to the seven text fields in the order of the configuration's `texts`. The position in
  // this list alone decides which text goes into which field, so both orders must change together.
  char(*texts[7])[16] = {&info->text38, &info->text54, &info->text75, &info->text91,
                         &info->text107, &info->text123, &info->text139};
  for (std::size_t i = 0; i < 7; ++i) CopyText(*texts[i], c.texts[i]);
}

// Operand 5 receives the device information. The block is filled only when the model reports
// success, so a failed find leaves the caller's memory as it was.
std::uint32_t Find(Session& s, const ScannerCommandBlock& block) {
  auto* info = Operand<DeviceInfoBlock>(block.operand5);
  if (!info) return kStatusBadBlock;
  std::uint32_t status = s.scanner->Find();
  if (status == 0) FillDeviceInfo(s.scanner->config(), info);
  return status;
}

std::uint32_t Start(Session& s, const ScannerCommandBlock& block, std::string* note) {
  auto* layout = Operand<ScanLayoutBlock>(block.operand5);
  const auto* setup = Operand<const ScanSetupBlock>(block.operand13);
  // The layout and the set-up are both required, while the tone table further down is optional.
  if (!layout || !setup) return kStatusBadBlock;
  mfp::device::ScanRequest r;
  r.xDpi = setup->xDpi;
  r.yDpi = setup->yDpi;
  r.left = setup->left;
  r.top = setup->top;
  r.width = setup->width;
  r.height = setup->height;
  r.light = setup->light;
  r.mode = setup->mode;
  r.threshold = setup->threshold;
  // Values other than the wide setting fall back to 8 bits here and in the next line: 10
  // processing bits become 8, and so do 12 output bits. The log shows the values after this step.
  r.processingBits = setup->processingBits == 12 ? 12 : 8;
  r.outputBits = setup->outputBits == 16 ? 16 : 8;
  r.extraRows = setup->extraRows;
  // The packed mode (0x80) changes nothing: rows are always whole samples.
  if (const auto* table = Operand<const std::uint8_t>(setup->toneTable)) {
    // The table's size is not in the block but follows from the scanner's sample depth and the
    // processing bits, so the caller's memory must hold that many bytes. With 8-bit samples it is
    // 4 << 8 = 1024 bytes, and 2048 for 12-bit processing.
    std::size_t bytes = (std::size_t{4} << s.scanner->config().bitsPerSample) * (r.processingBits == 12 ? 2 : 1);
    r.toneTable.assign(table, table + bytes);
  }
  // Done before the model is started, so a start that the model refuses has its table kept too.
  // Without a tone table the stored content is empty.
  KeepToneTable(r.toneTable);
  *note = " dpi=" + std::to_string(r.xDpi) + "x" + std::to_string(r.yDpi) + " area=" + std::to_string(r.left) +
          "," + std::to_string(r.top) + "," + std::to_string(r.width) + "x" + std::to_string(r.height) +
          " light=" + std::to_string(r.light) + " mode=" + std::to_string(r.mode) +
          " bits=" + std::to_string(r.processingBits) + "/" + std::to_string(r.outputBits) +
          (r.toneTable.empty() ? "" : " tones") + (r.extraRows ? " extra=" + std::to_string(r.extraRows) : "");
  mfp::device::ScanLayout out;
  std::uint32_t status = s.scanner->Start(r, ProgressOf(*s.scanner), &out);
  // The caller's layout is written only after a successful start.
  if (status == 0) {
    *layout = ScanLayoutBlock{out.pixelsPerLine, out.bytesPerRawLine, out.lines, out.lineOffsets[0],
                              out.lineOffsets[1]};
  }
  return status;
}

std::uint32_t Read(Session& s, const ScannerCommandBlock& block, std::string* note) {
  auto* spool = Operand<std::uint8_t>(block.operand5);
  auto* request = Operand<ReadRequest>(block.operand21);
  if (!request) return kStatusBadBlock;
  std::uint32_t delivered = 0;
  std::uint32_t status = s.scanner->Read(spool, block.operand9, request->wanted, ProgressOf(*s.scanner), &delivered);
  // Written whatever the status is, so the caller also learns how much arrived before a read
  // failed.
  request->delivered = delivered;
  *note = " wanted=" + std::to_string(request->wanted) + " delivered=" + std::to_string(delivered);
  return status;
}

}  // namespace

// Returns 1 for success and 0 for failure. The block's status field is written only on failure, so
// a caller should look at it only after a 0. A null block gives 0 without a log line.
MFP_EXPORT int WINAPI Brenna(ScannerCommandBlock* block) {
  if (!block) return 0;
  auto& s = TheSession();
  std::lock_guard lock(s.lock);
  const std::uint8_t command = block->command;
  // A first command other than find also gets a scanner. This has to come before the queued status
  // is injected, since a reload would replace the model that holds it.
  if (command == mfp::scanner::kFindScanner || !s.scanner) Reload(s);
  if (auto queued = mfp::device::TakeQueuedStatus(command)) s.scanner->InjectStatus(command, *queued);
  std::uint32_t status = 0;
  std::string note;
  std::uint8_t params[77];
  switch (command) {
    case mfp::scanner::kFindScanner:
      status = Find(s, *block);
      break;
    case mfp::scanner::kStartScan:
      status = Start(s, *block, &note);
      break;
    case mfp::scanner::kRead:
      status = Read(s, *block, &note);
      break;
    case mfp::scanner::kGetParameters:
      if (auto* out = Operand<std::uint8_t>(block->operand5)) {
        // Fetched into the local buffer first, so the caller's 77 bytes change only when the model
        // succeeds.
        status = s.scanner->GetParameters(params);
        if (status == 0) std::memcpy(out, params, sizeof params);
      } else {
        status = kStatusBadBlock;
      }
      break;
    case mfp::scanner::kSetParameters:
      if (const auto* in = Operand<const std::uint8_t>(block->operand13)) {
        std::memcpy(params, in, sizeof params);
        status = s.scanner->SetParameters(params);
        // The transfer size is taken out for the log line only. It is noted even when the model
        // refuses the parameters.
        std::uint32_t transfer = 0;
        std::memcpy(&transfer, params + mfp::scanner::kDebugParamTransferSize, sizeof transfer);
        note = " transfer=" + std::to_string(transfer);
      } else {
        status = kStatusBadBlock;
      }
      break;
    case mfp::scanner::kEndScan:
      status = s.scanner->End();
      break;
    default:
      status = kStatusBadBlock;
      break;
  }
  // The line is the command number, then "ok" or "failed" with the status in hex, then the details
  // Start, Read or the set-parameters case left in `note`.
  Log(std::to_string(command) + (status ? " failed " + Hex(status) : std::string(" ok")) + note);
  if (status == 0) return 1;
  block->status = status;
  return 0;
}
