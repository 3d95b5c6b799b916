// The Windows 98 journal behind the exports of Vemo32a.dll: the one current
// job of the process, the drawing calls as the renderers receive them, and
// the choice of renderer by orientation and pages per sheet.
//
// Each drawing export reads its argument slots once into a call record:
// small structures (DRAWMODE, rectangles, the BandWindow, the pen and the
// brush's record part) are copied, large ones (bitmaps, strings, point
// lists) are read-only views. So a renderer can change what it computes
// with without touching its caller's memory, and a driver that passes the
// same call again for the next band gets the same result.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "journal/band_spool.h"
#include "journal/image_library.h"
#include "journal/source_bitmaps.h"
#include "journal/vemo32a.h"

namespace mfp::journal {

// ---- The current job ----

class Win98Job {
 public:
  Win98Job(const JobSettings& settings, std::string_view docName);

  JournalJob& spool() { return spool_; }
  const JournalJob& spool() const { return spool_; }
  const ImageLibrary& images() const { return images_; }
  JobSettings& settings() { return spool_.settings(); }
  const JobSettings& settings() const { return spool_.settings(); }
  // Document pages per sheet; a 0 from the driver counts as 1.
  unsigned pagesPerSheet() const;

 private:
  JournalJob spool_;
  ImageLibrary images_;
};

// ---- Drawing calls ----

struct BitBltCall {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  std::optional<DeviceBitmapHeader> source;  // none: no source image
  const std::uint8_t* sourceBits = nullptr;
  std::int32_t sourceX = 0, sourceY = 0;
  std::uint32_t rop3 = 0;
  std::optional<PhysicalBrushCopy> brush;
  DrawMode drawMode{};
  BandWindow band{};
};

struct OutputCall {
  std::uint32_t style = 0;  // 4 scan lines, 5 poly-scan-line, 18 polyline
  std::int32_t count = 0;   // points, or scans of style 5
  const std::uint8_t* points = nullptr;  // Point16 pairs, or the scans of style 5
  std::optional<PenCopy> pen;
  std::optional<PhysicalBrushCopy> brush;
  DrawMode drawMode{};
  std::optional<Rect16> clip;
  BandWindow band{};
};

struct TextCall {
  std::int32_t x = 0, y = 0;
  Rect16 clip{};  // the call's, or the BandWindow's when it gave none
  const std::uint8_t* string = nullptr;  // count characters (or 16-bit glyph numbers)
  std::int32_t count = 0;
  FontView font;
  DrawMode drawMode{};
  std::int32_t cellHeight = 0;  // from the TEXTXFORM
  const LeI16* widths = nullptr;  // count advances, or none
  std::optional<Rect16> opaque;
  std::uint32_t options = 0;
  BandWindow band{};
};

struct DibCall {
  std::int32_t x = 0, y = 0;
  std::int32_t firstScan = 0, scanCount = 0;
  DibSource dib;  // holds only the scan lines the call supplied
  Rect16 clip{};
  DrawMode drawMode{};
  ArgSlot colourTranslation = 0;
};

struct StretchDibCall {
  SizeRect16 destination{}, source{};
  DibSource dib;
  std::uint32_t rop3 = 0;
  DrawMode drawMode{};
  Rect16 clip{};
};

struct DevStretchBltCall {
  SizeRect16 destination{}, source{};
  DeviceBitmapHeader bitmap{};
  const std::uint8_t* bits = nullptr;
  std::uint32_t rop3 = 0;
  std::optional<PhysicalBrushCopy> brush;
  DrawMode drawMode{};
  Rect16 clip{};
};

// ---- Renderers ----

// A renderer records one call into the job: 1 when it was handled (also
// when nothing of it falls on the sheet), 0 when it failed. `layout` is 1
// for the 1-up and poster renderers, 2, 4 or 6 for the N-up ones.
template <class Call>
using Renderer = DWORD (*)(Win98Job& job, const Call& call, unsigned layout);

// The renderers of one call, by orientation and layout. A call whose
// renderer is missing is accepted and records nothing.
template <class Call>
struct RendererSet {
  Renderer<Call> portrait = nullptr;   // 1-up and poster
  Renderer<Call> landscape = nullptr;
  Renderer<Call> portrait26Up = nullptr;  // 2 or 6 per sheet
  Renderer<Call> portrait4Up = nullptr;
  Renderer<Call> landscape26Up = nullptr;
  Renderer<Call> landscape4Up = nullptr;
};

struct Renderers {
  RendererSet<BitBltCall> bitBlt;
  RendererSet<OutputCall> output;
  RendererSet<TextCall> text;
  RendererSet<DibCall> dibitsToDevice;
  RendererSet<StretchDibCall> stretchDib;
  // One renderer per orientation, whatever the layout.
  Renderer<DevStretchBltCall> devStretchBltPortrait = nullptr;
  Renderer<DevStretchBltCall> devStretchBltLandscape = nullptr;
};

// The journal's own renderers.
const Renderers& Win98Renderers();

// The renderer a job's settings pick and its layout: portrait for
// orientation 1, landscape for any other; 1-up and poster for 1 page a
// sheet, N-up for 2, 4 and 6; none for any other count.
template <class Call>
Renderer<Call> PickRenderer(const RendererSet<Call>& set, const Win98Job& job, unsigned* layout) {
  const bool portrait = job.settings().orientation == 1;
  *layout = job.pagesPerSheet();
  switch (*layout) {
    case 1:
      return portrait ? set.portrait : set.landscape;
    case 2:
    case 6:
      return portrait ? set.portrait26Up : set.landscape26Up;
    case 4:
      return portrait ? set.portrait4Up : set.landscape4Up;
    default:
      return nullptr;
  }
}

// ---- The exports ----

using ArgSlots = std::array<ArgSlot, 12>;

// The journal of one process: what the exports of Vemo32a.dll do, on the
// current job. Drawing calls and page ends without a current job are
// accepted and record nothing; a drawing call that lacks a structure it
// needs is refused with 0.
class Win98Journal {
 public:
  explicit Win98Journal(const Renderers& renderers = Win98Renderers()) : renderers_(&renderers) {}

  DWORD StartDoc(const ArgSlots& a);
  DWORD EndDoc(ArgSlot block);
  DWORD OnePageDump();
  DWORD BitBlt(const ArgSlots& a);
  DWORD Output(const ArgSlots& a);
  DWORD ExtTextOut(const ArgSlots& a);
  DWORD DIBitsToDevice(const ArgSlots& a);
  DWORD StretchDIB(const ArgSlots& a);
  DWORD DevStretchBlt(const ArgSlots& a);
  DWORD SetToLandscape();
  DWORD SetToPortrait();
  DWORD DeviceSelectBitmap();

  Win98Job* job() { return job_.get(); }
  // Gives the current job up unspooled; its spool document is deleted.
  void Abandon() { job_.reset(); }

 private:
  template <class Call>
  DWORD Render(Renderer<Call> renderer, const Call& call, unsigned layout);
  template <class Call>
  DWORD Render(const RendererSet<Call>& set, const Call& call);

  std::unique_ptr<Win98Job> job_;
  const Renderers* renderers_;
};

// Orientation switches of the settings: the margins turn one step and the
// page sides follow (landscape: the width is the longer side). Each acts
// only on the other orientation.
void TurnToLandscape(JobSettings& settings);
void TurnToPortrait(JobSettings& settings);

}  // namespace mfp::journal
