// The protocol class's capability store: for each capability the source
// answers, its item type, its container (one value, an enumeration of
// allowed values or a range), default and current value, and whether the
// application set it. The capability triplets (GET to QUERYSUPPORT) are
// answered from here; SET checks the value against what is advertised.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "outside/dravel/twain32.h"
#include "platform/twain/twain.h"

namespace mfp::dravel {

struct Capability {
  TW_UINT16 id = 0;
  TW_UINT16 itemType = TWTY_UINT16;
  TW_UINT16 container = TWON_ONEVALUE;  // what MSG_GET answers with
  bool settable = true;
  double current = 0;
  double defaultValue = 0;
  double minimum = 0;  // a range's bounds
  double maximum = 0;
  double step = 1;
  std::vector<double> allowed;  // an enumeration's values
  bool isSet = false;           // the application set it
};

// The condition of a refused triplet, or success.
struct CapAnswer {
  TW_UINT16 rc = TWRC_SUCCESS;
  TW_UINT16 condition = TWCC_SUCCESS;
};

class CapabilityStore {
 public:
  CapabilityStore();

  Capability* Find(TW_UINT16 id);
  const Capability* Find(TW_UINT16 id) const;

  // The data source's side: no check, never marks the value set.
  void Set(TW_UINT16 id, CapField field, double value);
  double Value(TW_UINT16 id) const;
  bool IsSet(TW_UINT16 id) const;

  // One capability triplet. `supported` lists the ids that
  // CAP_SUPPORTEDCAPS reports. `settable` is false outside state 4.
  CapAnswer Triplet(TW_UINT16 msg, TW_CAPABILITY* cap, bool settable, std::span<const TW_UINT16> supported);

  std::vector<TW_UINT16> VendorIds() const;

 private:
  CapAnswer Get(const Capability& c, TW_UINT16 msg, TW_CAPABILITY* cap) const;
  CapAnswer SetFrom(Capability& c, const TW_CAPABILITY& cap);

  std::vector<Capability> caps_;
};

// Item sizes and their little-endian forms in containers.
std::uint32_t ItemSize(TW_UINT16 itemType);
void WriteItem(std::uint8_t* at, TW_UINT16 itemType, double value);
double ReadItem(const std::uint8_t* at, TW_UINT16 itemType);

}  // namespace mfp::dravel
