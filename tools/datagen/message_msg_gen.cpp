// The scanner data source's message catalogue, message.msg in its folder:
// the German texts of its boxes, splash and progress lines. Each entry
// line is "source" "target" (exactly four unescaped double quotes; \n, \t,
// \", \v and \a are escapes); a line with one pair of brackets and no quote
// names a segment; every other line is ignored, so the notes below use
// neither. Texts that are formats keep their conversions (%d, %%) in order,
// or the data source uses the original. ANSI bytes of code page 1252.
#include <string>
#include <string_view>

#include "tools/datagen/registry.h"

namespace {

struct Entry {
  std::string_view source;
  std::string_view target;
};

// Targets in code page 1252 (\xE4 a umlaut, \xF6 o umlaut, \xFC u umlaut, \xDF sharp s).
constexpr Entry kEntries[] = {
    {"\\n\\nCode", "\\n\\nCode"},
    {"Wnaspi32.dll is not found!\\nPlease re-install the driver.",
     "Wnaspi32.dll wurde nicht gefunden!\\nBitte installieren Sie den Treiber neu."},
    {"Quolb.dll is not found!\\nPlease re-install the driver.",
     "Quolb.dll wurde nicht gefunden!\\nBitte installieren Sie den Treiber neu."},
    {"Scanner module is locked!\\nPlease follow the quick guide to unlock the scanner module.",
     "Das Scannermodul ist verriegelt!\\nBitte entriegeln Sie es, wie in der Kurzanleitung beschrieben."},
    {"Scanner is not found!\\nPlease check if\\n1. Scanner power is on\\n2. Cable is firmly connected",
     "Der Scanner wurde nicht gefunden!\\nBitte pr\xFC" "fen Sie, ob\\n1. der Scanner eingeschaltet ist\\n2. das Kabel fest "
     "sitzt"},
    {"Scanner initialization failure!\\nPlease try again.",
     "Der Scanner konnte nicht gestartet werden!\\nBitte versuchen Sie es noch einmal."},
    {"Insufficient memory!\\nPlease close some of the application programs.",
     "Nicht gen\xFCgend Speicher!\\nBitte schlie\xDF" "en Sie einige Programme."},
    {"Read image data failure!\\nPlease restart the scanner.",
     "Die Bilddaten konnten nicht gelesen werden!\\nBitte starten Sie den Scanner neu."},
    {"Calibration failure!\\nPlease check if\\n   The TPO module is firmly connected.",
     "Kalibrierung fehlgeschlagen!\\nBitte pr\xFC" "fen Sie, ob\\n   die Durchlichteinheit fest angeschlossen ist."},
    {"Finding scanner...", "Scanner wird gesucht..."},
    {"Initializing memory...", "Speicher wird vorbereitet..."},
    {"Initializing ICM...", "Farbabgleich wird vorbereitet..."},
    {"Initializing map table...", "Tonwerttabellen werden vorbereitet..."},
    {"Scanner is warming up...%d sec", "Der Scanner w\xE4rmt sich auf...%d s"},
    {"Reading data %d%%", "Daten werden gelesen %d%%"},
    {"Job %d of %d", "Auftrag %d von %d"},
    {"Processing...", "Verarbeitung..."},
    {"Progress", "Fortschritt"},
    {"Cancel", "Abbrechen"},
};

std::vector<std::uint8_t> Catalogue() {
  std::string text =
      "; message.msg: the texts of the scanner data source in German.\r\n"
      "; Each entry line holds the English text and its translation, each between double quotes.\r\n"
      "; A line with one pair of square brackets and no quote starts a named segment.\r\n"
      "; Other lines, such as these notes, are ignored.\r\n"
      "\r\n"
      "[TamraScan]\r\n";
  for (const auto& e : kEntries) {
    text += "\"";
    text += e.source;
    text += "\"\t\"";
    text += e.target;
    text += "\"\r\n";
  }
  return {text.begin(), text.end()};
}

const bool registeredMessageMsg = mfp::datagen::Register([] {
  return std::vector<mfp::datagen::GeneratedFile>{{"twain", "message.msg", Catalogue()}};
});

}  // namespace
