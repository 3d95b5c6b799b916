// The device command protocol: the short framed packets the host and the
// device exchange on the job's two handles beside the printer command
// stream (0xA5, a 16-bit big-endian count of the bytes that follow, the
// class: 0x50 host, 0x40 to 0x42 device), the transactions of the monitor
// with their time-outs and the device lock around them, the reactions to the
// device's states (ReportDeviceStatus) and the printer data that mirror the
// device's counters and alignment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/kernel/wintypes.h"
#include "printcmd/device_io.h"
#include "printcmd/vemodpp.h"

namespace mfp::monitor {

using vemodpp::FCJobContext;

// The status of the device as a status query reports it (the status byte in
// the top byte), kStatusOffline for any other byte, kStatusNoResponse without
// an answer.
using DeviceStatusCode = std::uint32_t;
DeviceStatusCode StatusCodeOf(std::uint8_t statusByte);

// Cartridge type codes and the device's ids for them.
enum CartridgeType : std::uint8_t {
  kCartNone = 0,
  kCartBlack = 1,
  kCartPhoto = 2,
  kCartColor = 3,
  kCartBlackHigh = 4,
  kCartColorHigh = 5,
  kCartInvalid = 10,
};
CartridgeType CartridgeTypeOf(std::uint8_t deviceId);
// Changed flags: 0 no value, 1 not changed, 2 changed.
std::uint8_t ChangedFlagOf(std::uint8_t deviceValue);

// A device variable (group, item); values are big-endian on the wire.
struct DeviceVariable {
  std::uint8_t group;
  std::uint8_t item;
};

// Head alignment: A horizontal, B vertical, C black and D colour
// bidirectional, H horizontal at 300 dpi.
struct [[gnu::packed]] AlignmentValues {
  std::uint8_t a = 15, b = 8, c = 15, d = 15, h = 15;
};
static_assert(sizeof(AlignmentValues) == 5);

// Dots printed per ink: C, M, Y, K, light cyan, light magenta.
struct [[gnu::packed]] DotCounts {
  std::uint32_t c = 0, m = 0, y = 0, k = 0, sc = 0, sm = 0;
};
static_assert(sizeof(DotCounts) == 24);
static_assert(offsetof(DotCounts, k) == 12 && offsetof(DotCounts, sm) == 20);

inline constexpr std::size_t kReplyBytes = 1024;
inline constexpr DWORD kPacketWriteTimeout = 10000;
inline constexpr DWORD kPacketReadTimeout = 5000;

// The handshake pattern the device echoes (a setting of the protocol).
inline constexpr std::uint8_t kHandshake[2] = {0x55, 0xAA};

// The index of a reply's last byte: its count byte (2) + 2, bounded to the
// reply buffer.
std::size_t LastByteIndex(std::span<const std::uint8_t> reply);
// A status event (class 0x42, F0 73 01, the event last): its event code, else 0.
std::uint8_t StatusEventOf(std::span<const std::uint8_t> reply, std::size_t received);
// Whether the reply is exactly the ready event, which the device sends of its
// own accord when it is ready again.
bool IsReadyEvent(std::span<const std::uint8_t> reply, std::size_t received);

// ---- Transactions (each takes the context's handles) ----
// The handshake, after the replies left from before are drained.
BOOL DevEcho(const FCJobContext& context);
BOOL DevWaitNotBusy(const FCJobContext& context);
BOOL DevIsReady(const FCJobContext& context);
// The job token (0: not yet); 0xFF without an answer.
std::uint8_t DevStartJob(const FCJobContext& context);
BOOL DevEndJob(const FCJobContext& context);
// 1 done, 0 not yet, 0xFF no device or no lock.
std::uint8_t DevPollJobEnd(const FCJobContext& context);
// Ends the device's job and polls for its end up to `polls` times, 500 ms
// apart; a device that cannot be asked is recovered.
void DevEndJobAndWait(const FCJobContext& context, unsigned polls);
BOOL DevReset(const FCJobContext& context);
// Reads and drops the replies the device still holds (100 ms a read, at
// most 16): a job or call given up mid-way leaves its device's answers
// unread, and the next transaction would take one of them for its own.
void DevDrainReplies(const FCJobContext& context);
BOOL DevReportPage(const FCJobContext& context, unsigned page, unsigned percent);
BOOL DevPrePrint(const FCJobContext& context);
BOOL DevQueryCartIds(const FCJobContext& context, std::uint8_t* left, std::uint8_t* right);
BOOL DevQueryCartChanged(const FCJobContext& context, std::uint8_t* left, std::uint8_t* right);
BOOL DevQueryDotCounts(const FCJobContext& context, DotCounts* counts);
BOOL DevSetDotCounts(const FCJobContext& context, const DotCounts& counts);
BOOL DevQueryAlignment(const FCJobContext& context, AlignmentValues* values);
BOOL DevSetAlignment(const FCJobContext& context, const AlignmentValues& values);
BOOL DevInstallCartStart(const FCJobContext& context);
BOOL DevInstallCartEnd(const FCJobContext& context);
BOOL DevClearCartIds(const FCJobContext& context, std::uint8_t leftType, std::uint8_t rightType);
BOOL DevClearCartChanged(const FCJobContext& context);
DeviceStatusCode DevQueryStatus(const FCJobContext& context);
DeviceStatusCode DevReadStatus(const FCJobContext& context);
// The paper feed of the printer data "FeedPaper" (millimetres, 110 when
// absent, 0: none) as a printer command, written only.
inline constexpr std::uint32_t kDefaultFeedMm = 110;
BOOL DevFeedPaper(const FCJobContext& context, HANDLE printer);
// The value of a variable from the last `size` bytes of the reply; false
// and `value` untouched without a reply.
bool DevGetVariable(const FCJobContext& context, DeviceVariable variable, int size, std::uint32_t* value);
// The device's status after a failure: go on (1) or stop (0, after a reset).
int DevRecover(const FCJobContext& context, DeviceStatusCode* seen = nullptr);

// 1 go on, 0 stop, after the box the status asks for.
int ReportDeviceStatus(DeviceStatusCode code);

// ---- Printer data of the job's queue ----
// A REG_DWORD value; nullopt when absent or of another type or size.
std::optional<std::uint32_t> ReadPrinterDword(HANDLE printer, const char16_t* name);
void WritePrinterDword(HANDLE printer, const char16_t* name, std::uint32_t value);
// The values that mirror the device.
void GetDotCountData(HANDLE printer, DotCounts* counts);
void SetDotCountData(HANDLE printer, const DotCounts& counts);
void GetAlignmentData(HANDLE printer, AlignmentValues* values);
void SetAlignmentData(HANDLE printer, const AlignmentValues& values);

// ---- The monitor's boxes, translated (the port functions' table) ----
int ErrorBox(UINT id);     // topmost error box, captioned "Error"
int QuestionBox(UINT id);  // topmost OK / Cancel box, captioned "Warning": IDOK or IDCANCEL
int InfoBox(UINT id);      // topmost information box, captioned "Warning"

}  // namespace mfp::monitor
