// The stand-in driver's calls straight into a Windows 98 journal of this
// process, for tests and benchmarks that link the journal (journal98)
// instead of loading Vemo32a.dll.
#pragma once

#include "journal/renderers.h"
#include "journal/win98_journal.h"
#include "outside/driver98/driver98.h"

namespace mfp::outside::driver98 {

// Turns each export call a driver makes through JournalPort into a method call on one journal
// object held by value, so the state one call leaves is there for the next and two instances share
// no journal object.
class LinkedJournal final : public JournalPort {
 public:
  explicit LinkedJournal(const journal::Renderers& renderers = journal::Win98Renderers()) : journal_(renderers) {}

  DWORD Call(Export which, const Slots& a) override {
    switch (which) {
      case Export::kStartDoc32: return journal_.StartDoc(a);
      // Only the first slot goes on; the exports called without arguments ignore all twelve.
      case Export::kEndDoc32: return journal_.EndDoc(a[0]);
      case Export::kOnePageDump32: return journal_.OnePageDump();
      case Export::kBitBlt32: return journal_.BitBlt(a);
      case Export::kOutput32: return journal_.Output(a);
      case Export::kExtTextOut32: return journal_.ExtTextOut(a);
      case Export::kDIBitsToDevice32: return journal_.DIBitsToDevice(a);
      case Export::kStretchDIB32: return journal_.StretchDIB(a);
      case Export::kDevStretchBlt32: return journal_.DevStretchBlt(a);
      case Export::kSetToLandscape: return journal_.SetToLandscape();
      case Export::kSetToPortrait: return journal_.SetToPortrait();
      case Export::kDeviceSelectBitmap32: return journal_.DeviceSelectBitmap();
      // Pixel32, DIBBlt32 and BitmapBits32 end here without reaching the journal; the answer is 1
      // because 0 would read as a refused drawing call.
      default: return 1;
    }
  }

  // The same object Call drives, not a copy; the reference is good only while this port lives.
  journal::Win98Journal& journal() { return journal_; }

 private:
  journal::Win98Journal journal_;
};

}  // namespace mfp::outside::driver98
