// The commands of mfp, the program that plays the user's machine.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/wintypes.h"

namespace mfp::cli {

// A command's words after its name, as every command reads them: a word
// that begins with '-' is an option (a lone "-" and a negative number are
// not), up to the word "--", which ends the options: every word after it
// is an operand, so that a file named -x.png is given as `-- -x.png`. The
// "--" itself is not one of the words.
class Args : public std::vector<std::string> {
 public:
  Args() = default;
  // The words of a command line, its first "--" taken out.
  Args(char** first, char** last);
  // Words of a command's own making (no "--" among them).
  explicit Args(std::vector<std::string> words) : std::vector<std::string>(std::move(words)) {}

  bool IsOption(std::size_t i) const;
  bool IsOperand(std::size_t i) const { return !IsOption(i); }
  // The first option from word `from` on; size() when there is none.
  std::size_t FirstOption(std::size_t from = 0) const;
  // Whether word i came after the "--".
  bool AfterOptions(std::size_t i) const { return i >= optionsEnd_; }

 private:
  std::size_t optionsEnd_ = static_cast<std::size_t>(-1);
};

// "unknown option '-x'", the word shown escaped.
std::string UnknownOption(const std::string& word);

// Whether a value holds a control character: a C0 control (a line feed, a
// carriage return, ...), DEL, or a C1 control in UTF-8. Every command
// refuses such a value (exit 2: "NAME holds control characters", the name
// escaped) where it goes into a script, an INI file or a registry value
// for a program of the machine, in which it could add a line or a key.
bool HoldsControls(std::string_view value);
std::string ControlsRefused(std::string_view value);

// Whether the machine root holds a machine (its machine.ini) that this user
// may work on; when not, one line that says why: to run mfp setup, that
// the root is another user's or open to others (CheckMachineRoot), or that
// its machine.ini or machine.db is a link or not the user's own file. The
// commands of the machine ask it once their command line is read.
bool MachineThere(const char* command);
// Whether a root that is there may not be used by this user, after one line
// that says why: for the commands that work without a machine but would
// load or open its files when there is one.
bool RootRefused(const char* command);

// A command that takes COUNT words (NAMES, as "a WINDOW and a FILE") and no
// options: when ARGS are not that, "mfp COMMAND: " the reason and then USAGE
// on standard error, and 2; else 0.
int WordsRefused(const char* command, const Args& args, std::size_t count, const char* names, const char* usage);
// A bad command line: "mfp COMMAND: PROBLEM (see mfp COMMAND --help)" and
// the first line of USAGE on standard error, and 2.
int UsageRefused(const char* command, const char* usage, const std::string& problem);
// A command that did not do its work: "mfp COMMAND: MESSAGE" on standard
// error, and 1.
int CommandFailed(const char* command, const std::string& message);

// mfp setup [--flavour 98|2000]: a fresh machine root with the system
// installed in it.
int Setup(const Args& args);
// mfp cd DIR: lays out the distribution folder (the CD) in DIR.
int Distribution(const Args& args);
// mfp transcript [--clear]: the message boxes shown so far.
int Transcript(const Args& args);
// mfp answer BUTTON...: answers for the next message boxes.
int Answer(const Args& args);

// mfp windows [--children]: the windows of the machine's desktop.
int Windows(const Args& args);
// mfp screenshot WINDOW FILE: a window with its children as a PNG.
int Screenshot(const Args& args);
// mfp user ACTION ...: the scripted user (clicks, typing, choices, actions
// for dialogs to come, script files).
int User(const Args& args);

// mfp spool-dump FILE: a band spool job in readable form; exit code 1 when
// the file is not a complete, consistent job.
int SpoolDump(const Args& args);
// mfp replay: one page of a band spool job as the print monitor draws it.
int Replay(const Args& args);

// mfp journal98 SCRIPT [options]: prints a page script through the
// stand-in 16-bit driver into the Windows 98 journal and keeps the band
// spool job it spooled.
int Journal98(const Args& args);

// mfp print FILE [options]: prints an image, a page script or plain text
// through the printing road of the machine's flavour; on the print
// monitor's queue the plugged device prints it and its sheets are written.
int PrintByFlavour(const Args& args);

// mfp print-dc IMAGE [options]: prints an image in StretchDIBits bands on
// a printer DC of the queue, as the scanner's application prints a scan.
int PrintDc(const Args& args);

// mfp raster IMAGE [options]: prints an image through the road below the
// print monitor onto the simulated printer.
int Raster(const Args& args);
// mfp copy-test IMAGE [options]: copies an image as the copier does,
// through the print monitor's copy functions onto the plugged device.
int CopyTest(const Args& args);
// mfp sample FILE [--size WxH]: writes the test chart as a PNG.
int Sample(const Args& args);

// mfp device plug|unplug|status|fault ...: the simulated device on the
// machine's USB bus (the kernel host process).
int Device(const Args& args);
// mfp scanner show|set|model|page|holder|next|reset|log: the simulated
// scanner behind the scanner-control DLL.
int Scanner(const Args& args);
// Lays an original (a BMP, PNG or JPEG file of the host) on the simulated
// scanner's bed, a pixel per optical pixel; false with a reason when the
// file cannot be read as an image.
bool PlaceOriginal(const std::string& file, std::string* error);
int Scan(const Args& args);
// A setting of the settings interface stand-in ("Script", "Log") for this
// process and the programs it starts, while the object lives: in the
// environment (MFP_GLIMMET_NAME), which the interface reads before its
// registry key HKCU Software\Glimmet; the value it had before is its own
// again after.
class InterfaceSetting {
 public:
  InterfaceSetting(const char* name, const std::string& value);
  ~InterfaceSetting();
  InterfaceSetting(const InterfaceSetting&) = delete;
  InterfaceSetting& operator=(const InterfaceSetting&) = delete;

 private:
  const char* name_;
  std::optional<std::string> before_;
};
// mfp scan-to file|printer|app|ocr [options]: a scan through TamraMFP.exe
// to a destination; mfp copy: one onto the print monitor's printer.
int ScanTo(const Args& args);
int Copy(const Args& args);
// mfp service [list] | start NAME | stop NAME: the machine's services.
int Service(const Args& args);

int Spooler(const Args& args);
int PrintSpool(const Args& args);

// mfp rgb2cmyk [--style S] [--media M] R,G,B...: colours through the
// installed Tintra9.dll and its grid files.
int Rgb2Cmyk(const Args& args);

// mfp maintain clean|align-page|dot-counts|cartridge-ids [--printer NAME]:
// the print monitor's maintenance functions on the plugged device; align,
// cartridge, colour, paper, version, connect, help: the maintenance
// dialogs' exports, answered by options (maintain_dialogs.cpp).
int Maintain(const Args& args);
bool IsMaintenanceDialog(const std::string& action);
// Whether the dialog takes these options, else false with why (naming the option).
bool DialogOptionsTaken(const std::string& action, const std::vector<std::string>& options, std::string* why);
int MaintenanceDialog(const std::string& action, const std::vector<std::string>& options,
                      const std::u16string& printer, const std::u16string& port, HMODULE monitor);

}  // namespace mfp::cli
