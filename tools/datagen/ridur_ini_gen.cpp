// The printer driver's INI file: the translation sections that the status
// display and the print monitor read. The system's texts are written in
// English, so the default translates nothing; a localised package fills the
// sections with "source"="target" lines.
#include <string_view>

#include "tools/datagen/registry.h"

namespace {

constexpr std::string_view kRidurIni =
    "; Ridur.ini: printer driver settings.\r\n"
    ";\r\n"
    "; Translation sections: a line of two texts in double quotes, joined by\r\n"
    "; an equals sign, replaces the first text by the second when a dialog,\r\n"
    "; message box or string of the printer side shows exactly the first. A\r\n"
    "; line break inside a text is written as \\n. The maintenance dialogs\r\n"
    "; read such lines from every section, so comments hold no quotes.\r\n"
    "\r\n"
    "[LANGUAGE_MONITOR]\r\n"
    "\r\n"
    "[CONTROL_PROGRAM]\r\n";

std::vector<std::uint8_t> TextBytes(std::string_view text) { return {text.begin(), text.end()}; }

const bool registeredRidurIni = mfp::datagen::Register([] {
  return std::vector<mfp::datagen::GeneratedFile>{
      {"system", "Ridur.ini", TextBytes(kRidurIni)},
      {"driver2", "Ridur.ini", TextBytes(kRidurIni)},
      {"system", "khmbllcu.ifl", {}},  // the device lock's file: only its exclusive open counts
  };
});

}  // namespace
