// The command processor's own part of a job's page state: the band buffers
// with their per-row tables, the swath bookkeeping, the swath buffers, the
// command state and the output, and the operations of the job interface,
// swath assembly and swath emission that work on them.
//
// Rows are numbered on the page's row grid: 600 per inch in print modes 1
// and 2 (print mode 1 stores each 300-dpi row twice), 1200 per inch in print
// mode 4. Columns are counted at the print resolution; factor() turns them
// into positions of the 1200-per-inch carriage grid.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>

#include "platform/machine/control.h"
#include "printcmd/command_buffer.h"
#include "printcmd/vemodpp.h"

namespace mfp::vemodpp {

inline constexpr int kMaxPlanes = 6;
inline constexpr std::uint8_t kDone = 24;  // pass state of a finished row (and of an empty slot)

// Heads as the swath loop names them: the colour head (planes 0 to 2), the
// photo head (planes 3 to 5) and the black head (plane 3 of a four-plane
// job, plane 0 of a one-plane job).
enum class SwathHead : std::uint8_t { Colour = 0, Photo = 1, Black = 3 };

// The direction sources of FCGetDirectionMode.
inline constexpr std::uint8_t kChoosePerSwath = 0;
inline constexpr std::uint8_t kForwardOnly = 1;
inline constexpr std::uint8_t kReverseOnly = 2;
inline constexpr std::uint8_t kKeepDirection = 3;

// A zero-filled array, or null when the allocation fails (also when the
// platform is told to fail allocations).
template <class T>
std::unique_ptr<T[]> AllocZeroed(std::size_t count) {
  if (!platform::AllocationAllowed()) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

// One plane's circular band buffer, in blocks of at most rowsPerBlock rows,
// with the bytes each slot may hold non-zero (the rest is zero).
struct PlaneBand {
  std::unique_ptr<std::unique_ptr<std::uint8_t[]>[]> blocks;
  std::uint32_t blockCount = 0;
  std::uint32_t rows = 0;
  std::uint32_t rowsPerBlock = 1;
  std::uint16_t rowBytes = 0;
  std::unique_ptr<std::uint16_t[]> dirtyFirst;
  std::unique_ptr<std::uint16_t[]> dirtyEnd;

  std::uint32_t SlotOf(std::int64_t row) const { return static_cast<std::uint32_t>(row % rows); }
  std::uint8_t* Slot(std::uint32_t slot) const {
    return blocks[slot / rowsPerBlock].get() + std::size_t{slot % rowsPerBlock} * rowBytes;
  }
};

// Per-row tables of one plane, indexed by row modulo tableRows.
struct PlaneRowTables {
  std::unique_ptr<std::uint16_t[]> firstByte;  // rowBytes when blank
  std::unique_ptr<std::uint16_t[]> endByte;    // 0 when blank
  std::unique_ptr<std::uint16_t[]> passCounter;
  std::unique_ptr<std::uint8_t[]> passState;
};

// Swath bookkeeping of one plane.
struct PlaneSwath {
  std::int64_t rowCursor = 0;  // one past the newest stored row
  std::int64_t headRow = 0;    // the oldest row that still needs a pass
  std::int32_t rowOffset = 0;  // the nozzle group's distance from the head's newest row, 600-dpi rows
  std::uint16_t nozzles = 0;   // nozzleHeight + extra nozzles
  std::uint8_t offsetTable = 0;  // 0: pass offsets of b = 64, 1: b = 208, 2: b = 192
  // The rows under the plane's nozzles in the current pass: `count` rows
  // ending at the newest, verticalMultiplier rows apart, the oldest at
  // nozzle `firstNozzle`.
  std::int32_t rowsUnderHead = 0;
  std::int32_t firstNozzle = 0;
};

// The swath that was built last and waits to be sent until the swath after
// it is known.
struct WaitingSwath {
  SwathHead head = SwathHead::Colour;
  std::uint8_t directionSource = 0;
  std::uint8_t columnBytes = 24;
  bool halved = false;  // every second column (split or half columns)
  std::uint32_t columnCount = 0;
  std::int32_t startColumn = 0;  // first and last fired column
  std::int32_t endColumn = 0;
  std::uint16_t leftByte = 0;  // its own byte extent
  std::uint16_t rightByte = 0;
};

// The page-level swath bookkeeping.
struct SwathBook {
  std::int64_t lastStoredRow = -1;
  std::int64_t floorRow = 0;     // rows below it belong to before the last restart
  std::int64_t headTopRow = -1;  // the row under the newest nozzle of a group with offset 0
  std::uint32_t rowsSinceSwath = 0;
  std::uint32_t swathInterval = 1;
  std::uint32_t advanceBefore = 0;  // grid rows
  std::uint32_t advanceAfter = 0;
  bool swathPending = false;
  WaitingSwath waiting;
  // The extent of the swath about to be built (the following swath of the
  // waiting one), its head and direction source.
  std::uint16_t swathLeftByte = 0;
  std::uint16_t swathRightByte = 0;
  SwathHead nextHead = SwathHead::Colour;
  std::uint8_t nextDirectionSource = 0;
  std::uint8_t lastDirectionSource = kChoosePerSwath;
  std::uint8_t selector = 4;  // 4, or 5 and 6 alternating on the 1200-per-inch grid
  std::array<std::array<std::uint8_t, 2>, 3> interlace{};  // split column phase per head and selector
  std::array<std::uint8_t, 3> interleave{};                // half column phase per head
  std::array<std::uint8_t, 2> pacing{};                    // black head of four-plane jobs, per selector
  bool blackPaced = false;  // the black head sits out the current pass
  std::uint8_t fadeCounter = 0;
  bool halfColumns = false;   // print mode 2 with shingle mode 1
  bool splitColumns = false;  // print modes 4 and 5
};

// Receives every byte the job produces, in place of the device writer.
using FCOutputSink = std::function<bool(std::span<const std::uint8_t>)>;

struct FCPageEngine {
  std::array<PlaneBand, kMaxPlanes> bands;
  std::array<PlaneRowTables, kMaxPlanes> tables;
  std::uint32_t tableRows = 257;
  std::array<PlaneSwath, kMaxPlanes> planes;
  SwathBook book;

  // Swath, split and compression buffers of swathCapacity columns of up to
  // 26 bytes.
  std::unique_ptr<std::uint8_t[]> swath;
  std::unique_ptr<std::uint8_t[]> split;
  std::unique_ptr<std::uint8_t[]> compressed;
  std::uint32_t swathCapacity = 0;
  std::size_t swathBytes = 0;

  FCCommandState command;
  std::array<std::uint32_t, kMaxPlanes> accountedDots{};

  std::int32_t colourShift = 0;  // rows the colour head's planes are delayed by
  std::int32_t rightShift = 0;   // rows the black or photo head's planes are delayed by
  bool pageOpen = false;
  FCOutputSink sink;
};

// ---- Job interface ----

std::uint8_t FCSelectPrintMode(FCJobContext& context, FCPageState& page);
void FCEnablePlanes(FCPageState& page);
void FCResetPlaneFlags(FCPageState& page);
bool FCAllocBandBuffers(FCJobContext& context, FCPageState& page);
void FCFreeBandBuffers(FCPageState& page);
void FCClampAlignment(FCJobContext& context, FCPageState& page);
std::uint8_t FCSelectShingleMode(const FCJobContext& context, const FCPageState& page);
std::uint8_t FCGetDirectionMode(const FCJobContext& context, const FCPageState& page, SwathHead head);
std::uint32_t FCGetInitialAdvance(const FCJobContext& context, const FCPageState& page);
std::int32_t FCGetLeftOffset(const FCJobContext& context, const FCPageState& page);
void FCFillCommandState(const FCJobContext& context, const FCPageState& page, FCCommandState& state);
// Page length (300-dpi rows x 4) and eject flag of a paper code.
struct FCPaperLength {
  std::uint16_t pageLength;
  bool ejectFlag;
};
FCPaperLength FCPageLengthOf(std::uint8_t paperIndex);

// Routes the memory sink of a job (set after FCStartDoc).
void FCSetOutputSink(FCJobContext& context, FCOutputSink sink);
// Writes bytes of the job: to its memory sink, else to its debug file; a job
// with neither fails its writes.
bool FCWriteDevice(FCJobContext& context, std::span<const std::uint8_t> bytes);

// ---- Swath assembly ----

// Horizontal factor to the 1200-per-inch grid: 4, 2 or 1.
int FCColumnFactor(const FCPageState& page);
std::int64_t FCRowPhase(const FCPageState& page, std::int64_t row);
void FCResetSwathState(FCPageState& page, std::int64_t row);
// Stores one row of every plane, `rows` holding the planes rowBytes apart
// (null: a blank row). Only bytes [first, end) of each plane are read; the
// stored range is widened to even bounds with the added bytes taken as 0.
// False when emitting a swath failed.
bool FCStoreRow(FCJobContext& context, FCPageState& page, std::int64_t row, const std::uint8_t* rows,
                std::uint32_t first, std::uint32_t end);
// Prints every stored row; with `final` also sends the last waiting swath.
bool FCFlushSwaths(FCJobContext& context, FCPageState& page, bool final);
bool FCAnyRowsWaiting(const FCPageState& page);
std::uint16_t FCGetPassMask(const FCPageState& page, int plane, std::int64_t row);

// ---- Swath emission ----

bool FCSendSwath(FCJobContext& context, FCPageState& page);

// ---- The exports' bodies ----

std::uint8_t FCStartDoc(FCJobContext* context);
std::uint8_t FCStartPage(FCJobContext* context);
std::uint16_t FCOutputStrip(FCJobContext* context, const std::uint8_t* rows, std::int32_t row, std::int32_t first,
                            std::int32_t end);
std::uint16_t FCEndPage(FCJobContext* context);
void FCEndDoc(FCJobContext* context);
bool FCGetResolution(FCJobContext* context, std::uint8_t* printMode, std::uint16_t* dpi);
void SetResolutionAndShingle(FCJobContext* context, std::uint16_t dpi, std::uint16_t mode);
bool SetPortMonitorFunction(HANDLE port, const MONITOR* monitorTable);

}  // namespace mfp::vemodpp
