/*
 * Keeps the values a TWAIN data source negotiates with an application and answers the capability
 * messages about them. Triplet is the entry: it looks up the capability, then hands reads to Get
 * and changes to SetFrom. Values are held as doubles whatever their item type, and ReadItem and
 * WriteItem convert them at the edge to the application's global memory. The application's changes
 * pass the checks in SetFrom, while Set writes directly and checks nothing. Containers built here
 * are handed over unlocked, and the application frees them.
 */
#include "outside/dravel/capability_store.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/kernel/kernel.h"
#include "platform/kernel/little_endian.h"

namespace mfp::dravel {
namespace {

// The starting value serves as both current and default value, so a reset returns to it until Set
// changes the default.
Capability OneValue(TW_UINT16 id, TW_UINT16 type, double value, bool settable = false) {
  Capability c;
  c.id = id;
  c.itemType = type;
  c.container = TWON_ONEVALUE;
  c.settable = settable;
  c.current = c.defaultValue = value;
  return c;
}

// Settable only when there is a choice: {0, 1} can be set, while a list of one value, as for
// ICAP_UNITS, is read-only. The starting value should be in the list, because Get reports index 0
// for a value it cannot find there.
Capability Enumeration(TW_UINT16 id, TW_UINT16 type, double value, std::vector<double> allowed) {
  Capability c = OneValue(id, type, value, allowed.size() > 1);
  c.container = TWON_ENUMERATION;
  c.allowed = std::move(allowed);
  return c;
}

// A range is always settable. The step is only reported to the application, and SetFrom does not
// hold values to it.
Capability Range(TW_UINT16 id, TW_UINT16 type, double value, double minimum, double maximum, double step = 1) {
  Capability c = OneValue(id, type, value, true);
  c.container = TWON_RANGE;
  c.minimum = minimum;
  c.maximum = maximum;
  c.step = step;
  return c;
}

// A double holds every 32-bit integer exactly, so this limit loses nothing in the store.
constexpr double kU32Max = std::numeric_limits<std::uint32_t>::max();

// Global memory the application frees, holding `bytes` bytes.
HGLOBAL NewContainer(std::uint32_t bytes, std::uint8_t** at) {
  // GHND gives movable, zeroed memory, so fields that are not written read as zero. On success the
  // block comes back locked and the caller must unlock it before handing it over.
  HGLOBAL h = GlobalAlloc(GHND, bytes);
  *at = h ? static_cast<std::uint8_t*>(GlobalLock(h)) : nullptr;
  // A block that cannot be locked is freed here, so callers need to test only the handle.
  if (h && !*at) {
    GlobalFree(h);
    return HGLOBAL{};
  }
  return h;
}

using mfp::le::Get32;
using mfp::le::Put16;
using mfp::le::Put32;

}  // namespace

// Zero marks an item type the store does not handle. SetFrom relies on this to refuse such types.
std::uint32_t ItemSize(TW_UINT16 itemType) {
  switch (itemType) {
    case TWTY_INT8:
    case TWTY_UINT8:
      return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL:
      return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32:
      return 4;
    default:
      return 0;
  }
}

// Fractions are cut off for the integer types, and an unknown type writes nothing. The caller must
// provide room for ItemSize bytes.
void WriteItem(std::uint8_t* at, TW_UINT16 itemType, double value) {
  switch (itemType) {
    case TWTY_INT8:
    case TWTY_UINT8:
      // The step through a signed 32-bit integer keeps negative values defined, as converting a
      // negative double straight to an unsigned type is not. The same holds for the 16-bit case,
      // where -1 becomes 0xFFFF.
      at[0] = static_cast<std::uint8_t>(static_cast<std::int32_t>(value));
      break;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL:
      Put16(at, static_cast<std::uint16_t>(static_cast<std::int32_t>(value)));
      break;
    case TWTY_INT32:
      Put32(at, static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
      break;
    case TWTY_UINT32:
      // Converted directly, because values above 2147483647, such as kU32Max, would not fit the
      // signed step used for the other integers.
      Put32(at, static_cast<std::uint32_t>(value));
      break;
    case TWTY_FIX32: {
      // The whole part goes into the first 16 bits and the fraction, in 1/65536, into the next.
      // The value passes through a float, so what the application reads may differ slightly from
      // the stored double.
      TW_FIX32 f = CTWAIN32::FloatToFIX32(static_cast<float>(value));
      Put16(at, static_cast<std::uint16_t>(f.Whole));
      Put16(at + 2, f.Frac);
      break;
    }
    default:
      break;
  }
}

// The type decides the sign: the bytes FF FF give -1 as TWTY_INT16 but 65535 as TWTY_UINT16. An
// unknown type gives 0, which cannot be told from a real 0, so SetFrom checks the type separately.
double ReadItem(const std::uint8_t* at, TW_UINT16 itemType) {
  switch (itemType) {
    case TWTY_INT8:
      return static_cast<std::int8_t>(at[0]);
    case TWTY_UINT8:
      return at[0];
    case TWTY_INT16:
      return static_cast<std::int16_t>(mfp::le::Get16(at));
    case TWTY_UINT16:
    case TWTY_BOOL:
      return mfp::le::Get16(at);
    case TWTY_INT32:
      return static_cast<std::int32_t>(Get32(at));
    case TWTY_UINT32:
      return Get32(at);
    case TWTY_FIX32:
      return CTWAIN32::FIX32ToFloat(TW_FIX32{static_cast<TW_INT16>(mfp::le::Get16(at)), mfp::le::Get16(at + 2)});
    default:
      return 0;
  }
}

CapabilityStore::CapabilityStore() {
  // Each row gives the id, the item type and the starting value, then the allowed values or the
  // limits and step. Ids must be unique, since Find stops at the first match. The order of the
  // vendor rows is the order in which they are listed to the application.
  caps_ = {
      OneValue(CAP_AUTOFEED, TWTY_BOOL, 0),
      OneValue(CAP_CLEARPAGE, TWTY_BOOL, 0),
      OneValue(CAP_DEVICEONLINE, TWTY_BOOL, 1),
      OneValue(CAP_FEEDERENABLED, TWTY_BOOL, 0),
      OneValue(CAP_FEEDERLOADED, TWTY_BOOL, 0),
      Enumeration(CAP_INDICATORS, TWTY_BOOL, 1, {0, 1}),
      OneValue(CAP_UICONTROLLABLE, TWTY_BOOL, 1),
      Range(CAP_XFERCOUNT, TWTY_INT16, -1, -1, 32767),
      Enumeration(ICAP_BITDEPTH, TWTY_UINT16, 8, {1, 8, 16}),
      Enumeration(ICAP_BITDEPTHREDUCTION, TWTY_UINT16, 0, {0}),
      Enumeration(ICAP_BITORDER, TWTY_UINT16, 1, {1}),
      Range(ICAP_BRIGHTNESS, TWTY_FIX32, 0, -1000, 1000),
      Enumeration(ICAP_COMPRESSION, TWTY_UINT16, TWCP_NONE, {TWCP_NONE}),
      Range(ICAP_CONTRAST, TWTY_FIX32, 0, -1000, 1000),
      Range(ICAP_GAMMA, TWTY_FIX32, 1, 0.1, 10, 0.1),
      Range(ICAP_HIGHLIGHT, TWTY_FIX32, 255, 0, 255),
      OneValue(ICAP_PHYSICALHEIGHT, TWTY_FIX32, 11.69),
      OneValue(ICAP_PHYSICALWIDTH, TWTY_FIX32, 8.5),
      Enumeration(ICAP_PIXELFLAVOR, TWTY_UINT16, TWPF_CHOCOLATE, {TWPF_CHOCOLATE, TWPF_VANILLA}),
      Enumeration(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB, {TWPT_BW, TWPT_GRAY, TWPT_RGB}),
      Enumeration(ICAP_PLANARCHUNKY, TWTY_UINT16, 0, {0}),
      Range(ICAP_SHADOW, TWTY_FIX32, 0, 0, 255),
      Enumeration(ICAP_SUPPORTEDSIZES, TWTY_UINT16, 0, {0}),
      Range(ICAP_THRESHOLD, TWTY_FIX32, 128, 0, 255),
      Enumeration(ICAP_UNITS, TWTY_UINT16, TWUN_INCHES, {TWUN_INCHES}),
      Enumeration(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE, {TWSX_NATIVE, TWSX_MEMORY}),
      Range(ICAP_XSCALING, TWTY_FIX32, 1, 0.01, 100, 0.01),
      OneValue(ICAP_XNATIVERESOLUTION, TWTY_FIX32, 600),
      Range(ICAP_XRESOLUTION, TWTY_FIX32, 300, 25, 19200),
      Range(ICAP_YSCALING, TWTY_FIX32, 1, 0.01, 100, 0.01),
      OneValue(ICAP_YNATIVERESOLUTION, TWTY_FIX32, 1200),
      Range(ICAP_YRESOLUTION, TWTY_FIX32, 300, 25, 19200),
      Enumeration(ICAP_LIGHTPATH, TWTY_UINT16, TWLP_REFLECTIVE, {TWLP_REFLECTIVE, TWLP_TRANSMISSIVE, 7}),
      Enumeration(ZCAP_BLUR, TWTY_UINT16, 0, {0, 1, 2}),
      Range(ZCAP_DESCREEN, TWTY_UINT16, 0, 0, 255),
      Enumeration(ZCAP_INVERT, TWTY_BOOL, 0, {0, 1}),
      Enumeration(ZCAP_MIRROR, TWTY_BOOL, 0, {0, 1}),
      Enumeration(ZCAP_SCANMODE, TWTY_UINT16, 0, {0, 1, 3}),
      Enumeration(ZCAP_SHARPEN, TWTY_UINT16, 0, {0, 1, 2}),
      Range(ZCAP_UNSHARPMASK, TWTY_UINT16, 0, 0, 255),
      Range(ZCAP_COLORWIZARD, TWTY_UINT16, 0, 0, 15),
      Range(ZCAP_HOSTSHADING, TWTY_UINT16, 0, 0, 65535),
      Range(ZCAP_BACKTRACK, TWTY_UINT16, 0, 0, 65535),
      Range(ZCAP_TESTMODE, TWTY_UINT8, 0, 0, 255),
      Range(ZCAP_SCSIXFERSIZE, TWTY_UINT32, 0, 0, kU32Max),
      // The scan spool: from 64 KiB to 256 MiB.
      Range(ZCAP_DRVBUFFERSIZE, TWTY_UINT32, 4u << 20, 64u << 10, 256u << 20),
      Enumeration(ZCAP_DRVSETDEFAULT, TWTY_BOOL, 0, {0, 1}),
  };
}

// Returns a pointer into the table, or null for an unknown id. The pointer would dangle if rows
// were added or removed later.
Capability* CapabilityStore::Find(TW_UINT16 id) {
  auto it = std::find_if(caps_.begin(), caps_.end(), [id](const Capability& c) { return c.id == id; });
  return it == caps_.end() ? nullptr : &*it;
}

// The cast lets both forms share one search. The other Find changes nothing itself, and the result
// is const again here.
const Capability* CapabilityStore::Find(TW_UINT16 id) const { return const_cast<CapabilityStore*>(this)->Find(id); }

// For the program's own changes: it ignores `settable`, the limits and the allowed values, and
// leaves `isSet` alone, so IsSet still tells only of the application's settings. New limits do not
// move the current value, and an unknown id is ignored.
void CapabilityStore::Set(TW_UINT16 id, CapField field, double value) {
  Capability* c = Find(id);
  if (!c) return;
  switch (field) {
    case CapField::kCurrent:
      c->current = value;
      break;
    case CapField::kDefault:
      c->defaultValue = value;
      break;
    case CapField::kMinimum:
      c->minimum = value;
      break;
    case CapField::kMaximum:
      c->maximum = value;
      break;
  }
}

// An unknown id gives 0, the same as a capability whose value is 0.
double CapabilityStore::Value(TW_UINT16 id) const {
  const Capability* c = Find(id);
  return c ? c->current : 0;
}

// True from a successful set by the application until a reset, even if the value set was the one
// already in force.
bool CapabilityStore::IsSet(TW_UINT16 id) const {
  const Capability* c = Find(id);
  return c && c->isSet;
}

// Ids from CAP_CUSTOMBASE upwards are the range TWAIN leaves to vendors. Triplet adds them to the
// supported list, so a new vendor row in the table is announced without further work.
std::vector<TW_UINT16> CapabilityStore::VendorIds() const {
  std::vector<TW_UINT16> ids;
  for (const auto& c : caps_)
    if (c.id >= CAP_CUSTOMBASE) ids.push_back(c.id);
  return ids;
}

// MSG_GET answers with the capability's full container, while the other messages give a single
// value. `cap` is changed only on success, so after a failure it holds no handle from here.
CapAnswer CapabilityStore::Get(const Capability& c, TW_UINT16 msg, TW_CAPABILITY* cap) const {
  const std::uint32_t size = ItemSize(c.itemType);
  std::uint8_t* at = nullptr;
  HGLOBAL h{};
  TW_UINT16 container = msg == MSG_GET ? c.container : TWON_ONEVALUE;
  double value = msg == MSG_GETDEFAULT ? c.defaultValue : c.current;
  if (container == TWON_ONEVALUE) {
    h = NewContainer(sizeof(TW_ONEVALUE), &at);
    if (!h) return {TWRC_FAILURE, TWCC_LOWMEMORY};
    Put16(at, c.itemType);
    WriteItem(at + offsetof(TW_ONEVALUE, Item), c.itemType, value);
  } else if (container == TWON_RANGE) {
    h = NewContainer(sizeof(TW_RANGE), &at);
    if (!h) return {TWRC_FAILURE, TWCC_LOWMEMORY};
    Put16(at, c.itemType);
    WriteItem(at + offsetof(TW_RANGE, MinValue), c.itemType, c.minimum);
    WriteItem(at + offsetof(TW_RANGE, MaxValue), c.itemType, c.maximum);
    WriteItem(at + offsetof(TW_RANGE, StepSize), c.itemType, c.step);
    WriteItem(at + offsetof(TW_RANGE, DefaultValue), c.itemType, c.defaultValue);
    WriteItem(at + offsetof(TW_RANGE, CurrentValue), c.itemType, c.current);
  } else {
    const auto count = static_cast<std::uint32_t>(c.allowed.size());
    h = NewContainer(sizeof(TW_ENUMERATION) + count * size, &at);
    if (!h) return {TWRC_FAILURE, TWCC_LOWMEMORY};
    // Finds a value's position by exact comparison. A value missing from the list, which Set can
    // bring about, is reported as the first entry.
    auto index = [&](double v) {
      auto it = std::find(c.allowed.begin(), c.allowed.end(), v);
      return static_cast<std::uint32_t>(it == c.allowed.end() ? 0 : it - c.allowed.begin());
    };
    Put16(at, c.itemType);
    Put32(at + offsetof(TW_ENUMERATION, NumItems), count);
    Put32(at + offsetof(TW_ENUMERATION, CurrentIndex), index(c.current));
    Put32(at + offsetof(TW_ENUMERATION, DefaultIndex), index(c.defaultValue));
    for (std::uint32_t i = 0; i < count; ++i)
      WriteItem(at + sizeof(TW_ENUMERATION) + i * size, c.itemType, c.allowed[i]);
  }
  // Must come after the last write through `at`, since the pointer is not valid for use once the
  // block is unlocked.
  GlobalUnlock(h);
  cap->ConType = container;
  cap->hContainer = h;
  return {};
}

// Takes a value from the application. The checks all come before the assignment at the end, so a
// refused value leaves the capability unchanged.
CapAnswer CapabilityStore::SetFrom(Capability& c, const TW_CAPABILITY& cap) {
  if (cap.ConType != TWON_ONEVALUE || !cap.hContainer) return {TWRC_FAILURE, TWCC_BADVALUE};
  // The size is checked before the first read, so a block too small for the whole container is not
  // read past its end.
  if (GlobalSize(cap.hContainer) < sizeof(TW_ONEVALUE)) return {TWRC_FAILURE, TWCC_BADVALUE};
  const auto* at = static_cast<const std::uint8_t*>(GlobalLock(cap.hContainer));
  if (!at) return {TWRC_FAILURE, TWCC_BADVALUE};
  const TW_UINT16 type = mfp::le::Get16(at);
  const double value = ReadItem(at + offsetof(TW_ONEVALUE, Item), type);
  // Type and value are copied out by now, so the block is unlocked once here and the returns below
  // need no clean-up. The handle is not freed, as it stays the application's.
  GlobalUnlock(cap.hContainer);
  // An integer capability takes any integer item type, a FIX32 one only FIX32.
  const bool typeFits = type == c.itemType || (c.itemType != TWTY_FIX32 && type != TWTY_FIX32 && ItemSize(type) != 0);
  if (!typeFits) return {TWRC_FAILURE, TWCC_BADVALUE};
  // A read-only capability still accepts the value it already has. With CAP_FEEDERENABLED at 0,
  // setting 0 succeeds and setting 1 is a bad value.
  if (!c.settable && value != c.current) return {TWRC_FAILURE, TWCC_BADVALUE};
  if (c.container == TWON_ENUMERATION &&
      std::find(c.allowed.begin(), c.allowed.end(), value) == c.allowed.end())
    return {TWRC_FAILURE, TWCC_BADVALUE};
  // A FIX32 item holds a range's end to the nearest 1/65536 (0.01 comes as
  // 655/65536): within half that step of an end is at the end.
  const double slack = type == TWTY_FIX32 ? 0.5 / 65536 : 0;
  // Both ends belong to the range. For a minimum of 0.01 the item 655/65536 is about 0.0099945,
  // just above 0.01 less the slack, about 0.0099924, and so it passes. It is stored as it came,
  // not moved to the end.
  if (c.container == TWON_RANGE && (value < c.minimum - slack || value > c.maximum + slack))
    return {TWRC_FAILURE, TWCC_BADVALUE};
  // A transfer count is -1 (any number) or a number of images, never none.
  if (c.id == CAP_XFERCOUNT && value == 0) return {TWRC_FAILURE, TWCC_BADVALUE};
  // The levels need the highlight above the shadow.
  if ((c.id == ICAP_HIGHLIGHT && value <= Value(ICAP_SHADOW)) || (c.id == ICAP_SHADOW && value >= Value(ICAP_HIGHLIGHT)))
    return {TWRC_FAILURE, TWCC_BADVALUE};
  c.current = value;
  c.isSet = true;
  return {};
}

// `settable` tells whether changes are allowed at this moment and affects only set and reset.
// `supported` holds the standard ids to announce.
CapAnswer CapabilityStore::Triplet(TW_UINT16 msg, TW_CAPABILITY* cap, bool settable,
                                   std::span<const TW_UINT16> supported) {
  if (!cap) return {TWRC_FAILURE, TWCC_BADVALUE};
  // Handled before the lookup because the list is built on request and has no row in the table.
  // Find would report it as an unknown capability.
  if (cap->Cap == CAP_SUPPORTEDCAPS) {
    if (msg == MSG_QUERYSUPPORT) {
      // The support flags travel as an ordinary single value, so a temporary capability lets Get
      // build the container. Set and reset are missing from the flags, in line with the protocol
      // error below.
      Capability q = OneValue(CAP_SUPPORTEDCAPS, TWTY_INT32, TWQC_GET | TWQC_GETCURRENT | TWQC_GETDEFAULT);
      return Get(q, MSG_GETCURRENT, cap);
    }
    if (msg != MSG_GET && msg != MSG_GETCURRENT && msg != MSG_GETDEFAULT) return {TWRC_FAILURE, TWCC_BADPROTOCOL};
    std::vector<TW_UINT16> ids(supported.begin(), supported.end());
    // The lists are joined without looking for duplicates, so a vendor id in `supported` would
    // appear twice.
    for (TW_UINT16 id : VendorIds()) ids.push_back(id);
    std::uint8_t* at = nullptr;
    HGLOBAL h = NewContainer(static_cast<std::uint32_t>(sizeof(TW_ARRAY) + 2 * ids.size()), &at);
    if (!h) return {TWRC_FAILURE, TWCC_LOWMEMORY};
    Put16(at, TWTY_UINT16);
    Put32(at + offsetof(TW_ARRAY, NumItems), static_cast<std::uint32_t>(ids.size()));
    for (std::size_t i = 0; i < ids.size(); ++i) Put16(at + sizeof(TW_ARRAY) + 2 * i, ids[i]);
    GlobalUnlock(h);
    cap->ConType = TWON_ARRAY;
    cap->hContainer = h;
    return {};
  }
  Capability* c = Find(cap->Cap);
  if (!c) return {TWRC_FAILURE, TWCC_BADCAP};
  switch (msg) {
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
      return Get(*c, msg, cap);
    case MSG_QUERYSUPPORT: {
      TW_INT32 flags = TWQC_GET | TWQC_GETCURRENT | TWQC_GETDEFAULT;
      // Tells what the capability allows in general. The flags do not depend on the `settable`
      // argument, so set may be announced and still give a sequence error now.
      if (c->settable) flags |= TWQC_SET | TWQC_RESET;
      Capability q = OneValue(cap->Cap, TWTY_INT32, flags);
      return Get(q, MSG_GETCURRENT, cap);
    }
    case MSG_SET:
      // Tested before the container is looked at, so a set at the wrong time gives a sequence
      // error even when its value is bad too. An unknown id has already been answered with
      // TWCC_BADCAP.
      if (!settable) return {TWRC_FAILURE, TWCC_SEQERROR};
      return SetFrom(*c, *cap);
    case MSG_RESET:
      if (!settable) return {TWRC_FAILURE, TWCC_SEQERROR};
      c->current = c->defaultValue;
      c->isSet = false;
      // A reset answers with the value now in force, as a single value in a new container that the
      // application must free.
      return Get(*c, MSG_GETCURRENT, cap);
    default:
      return {TWRC_FAILURE, TWCC_BADPROTOCOL};
  }
}

}  // namespace mfp::dravel
