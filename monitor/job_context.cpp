/*
 * Turns one document's job settings into the context fields the command processor works from. The
 * two refusal checks come first, so a refused job leaves the settings, the context and the start
 * data as they were. After them the job's own values are laid down, and printer data of the queue
 * replaces some of them. The order matters: plane count and effective resolution must be final
 * before the values derived from them, and the settings' margins are read before they are zeroed.
 */
#include "monitor/job_context.h"

#include <algorithm>

namespace mfp::monitor {
namespace {

// Paper codes the device knows and their index on it; every other code
// keeps index 0 and the margins as they came.
std::optional<std::uint8_t> PaperIndex(std::uint16_t paperSize) {
  struct Entry {
    std::uint16_t code;
    std::uint8_t index;
  };
  // Code 1 maps to index 0, the same index an unknown code ends with, so the optional and not the
  // index tells whether the margins get adjusted.
  static constexpr Entry kPapers[] = {{1, 0},   {9, 6},   {11, 4},  {13, 2},  {27, 12},
                                      {28, 13}, {31, 15}, {34, 14}, {70, 22}, {256, 255}};
  for (const auto& e : kPapers) {
    if (e.code == paperSize) return e.index;
  }
  return std::nullopt;
}

std::int16_t Clamped(std::int32_t v) { return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, 0, 32767)); }

std::uint8_t Low(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

}  // namespace

// Meant for one call per job: a second call on the same settings would find the left and top
// margins already 0.
bool FillJobContext(journal::JobSettings& settings, const PrinterDword& data, vemodpp::FCJobContext& context,
                    DocumentStart* start, std::string* problem) {
  const std::uint16_t jobResolution = settings.resolution;
  // A resolution outside the three the device prints would divide the band
  // width by zero below, and a page of no lines has no band percentage.
  if (jobResolution != 300 && jobResolution != 600 && jobResolution != 1200) {
    *problem = "the job's resolution of " + std::to_string(jobResolution) + " dpi is not 300, 600 or 1200";
    return false;
  }
  if (settings.pageWidth == 0 || settings.pageHeight == 0 || settings.bandWidth == 0) {
    *problem = "the job's page has a side of 0 dots";
    return false;
  }
  std::uint16_t resolution = jobResolution;
  if (settings.highResolution != 0) resolution = 1200;
  // When present, this value outranks highResolution and the job: a stored 0 gives 600 even for a
  // 300 dpi job.
  if (auto v = data(u"b1200dpi")) resolution = *v ? 1200 : 600;

  // Scaled by the job's own resolution, not the effective one: 4810 dots at 600 dpi become 2405,
  // and the row width rounds up to 2416.
  const std::uint32_t bandWidth300 = settings.bandWidth / (jobResolution / 300u);
  context.idleValue = 0;
  context.rowWidth = static_cast<std::uint16_t>((bandWidth300 + 15) / 16 * 16);
  context.leftMargin = static_cast<std::int16_t>(std::uint16_t{settings.leftMargin});
  context.topMargin = static_cast<std::int16_t>(std::uint16_t{settings.topMargin});
  context.reserved18 = {};
  context.planeVariant = 1;
  context.planeCount = Low(settings.planeCount);
  context.compression = 1;
  context.reserved33 = 3;
  context.sheetFeeder = settings.sheetFeeder == 1 ? 1 : 0;
  context.quality = Low(settings.mediaIndex);
  context.resolutionCode = resolution == 600 ? 2 : resolution == 1200 ? 4 : 0;
  context.shinglePercent = Low(settings.deviceOption);
  context.reserved41 = {};
  context.keepMono = 1;
  context.skipJobEnd = 0;
  context.reserved46 = {};
  context.reserved50 = {};
  context.reserved68 = 0;

  if (auto mono = data(u"Mono"); mono && *mono) context.planeCount = 1;

  if (data(u"ALIGN_MANUAL").value_or(0)) {
    context.alignA = 15, context.alignB = 8, context.alignC = 15, context.alignD = 15;
    // The draft value is chosen by the effective resolution, so a 300 dpi job raised to 600 reads
    // HoriAlign.
    if (auto v = data(resolution == 300 ? u"HoriAlignDraft" : u"HoriAlign")) context.alignA = Low(*v);
    if (auto v = data(u"VertAlign")) context.alignB = Low(*v);
    if (auto v = data(u"BlkBdAlign")) context.alignC = Low(*v);
    if (auto v = data(u"ClrBdAlign")) context.alignD = Low(*v);
  } else {
    context.alignA = Low(settings.alignA);
    context.alignB = Low(settings.alignB);
    context.alignC = Low(settings.alignC);
    context.alignD = Low(settings.alignD);
  }

  context.paperIndex = 0;
  if (auto index = PaperIndex(settings.paperSize)) {
    context.paperIndex = *index;
    const std::int32_t l = std::uint16_t{settings.leftMargin}, t = std::uint16_t{settings.topMargin};
    // At 600, a left margin of 100 becomes 64 and a top margin of 10 becomes 0, as -14 is clamped.
    switch (resolution) {
      case 300: context.leftMargin = Clamped(l - 24), context.topMargin = Clamped(2 * t - 24); break;
      case 600: context.leftMargin = Clamped(l - 36), context.topMargin = Clamped(t - 24); break;
      default: context.leftMargin = Clamped(2 * l - 84), context.topMargin = Clamped(t - 24); break;
    }
  }

  // Right and bottom take in the old left and top before those are zeroed: left 100 with right
  // 2500 becomes 0 and 2600.
  settings.rightMargin = static_cast<std::uint16_t>(settings.rightMargin + settings.leftMargin);
  settings.bottomMargin = static_cast<std::uint16_t>(settings.bottomMargin + settings.topMargin);
  settings.leftMargin = 0;
  settings.topMargin = 0;

  std::uint8_t mode;
  switch (context.planeCount) {
    case 1: mode = 0, context.reserved38 = 1; break;
    case 3: mode = 1, context.reserved38 = 1; break;
    case 6: mode = 3, context.reserved38 = 2; break;
    default: mode = 2, context.reserved38 = 1; break;
  }
  context.passHint = context.planeCount == 1 ? 1 : 2;

  // Applied last and without clamping, so a stored value replaces the paper's adjustment and
  // 0xFFFF gives -1.
  if (auto v = data(u"LeftMargin")) context.leftMargin = static_cast<std::int16_t>(*v & 0xFFFF);
  if (auto v = data(u"TopMargin")) context.topMargin = static_cast<std::int16_t>(*v & 0xFFFF);

  start->resolution = resolution;
  start->colourMode = mode;
  return true;
}

}  // namespace mfp::monitor
