// mfp maintain align|cartridge|colour|paper|version|connect|help: the
// maintenance dialogs' exports of the installed HulmADV32.dll, run in this
// process as the driver's interface runs them. The user's answers come
// from options and go to the dialogs as the scripted user; the record the
// export filled and the boxes it showed are printed.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "maintenance/records.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "platform/user/commctrl.h"
#include "tools/mfp/commands.h"
#include "tools/mfp/library_load.h"
#include "tools/mfp/machine_path.h"
#include "tools/mfp/output_file.h"

namespace mfp::cli {
namespace {

using maintenance::MaintenanceExport;
using Verb = platform::DialogAction::Verb;

// Opens one maintenance dialog through its DLL export, with the user's answers lined up before the
// call. ParseDialogOptions turns the words into this struct, MaintenanceDialog queues the matching
// actions, and Finish adds the picture and the closing button. The export then runs and fills a
// record that is printed. Outcome afterwards reads the transcript rows added since the call to
// decide the exit code. The queueing has to come first, because control returns only when the
// export is done.
struct MaintainDialogsOptions {
  // Keyed by the option's name without its dashes. A repeated option keeps the last value: --a 1
  // --a 2 leaves "2" under "a".
  std::map<std::string, std::string> values;  // --name value
  bool cancel = false, six = false, defaults = false;
  bool Has(const char* name) const { return values.count(name) != 0; }
  // Needs the option to be present, since at() throws otherwise. atoi gives 0 for text that is no
  // number, so it is used only for trackbars and topics, whose values ParseDialogOptions has
  // checked.
  int Number(const char* name) const { return std::atoi(values.at(name).c_str()); }
};

// Adds one step to the scripted user's list. The caption says which dialog the step is for;
// control is the button, edit or trackbar it acts on. Steps are queued in the order they are to
// happen.
void Queue(const char16_t* caption, Verb verb, int control, std::u16string text = u"", int number = -1) {
  platform::DialogAction a;
  a.caption = caption;
  a.verb = verb;
  a.control = control;
  a.text = std::move(text);
  a.number = number;
  platform::QueueDialogAction(a);
}

// Widens byte by byte with no decoding, so plain ASCII text comes through as itself.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The last steps for a dialog: its picture when asked, then OK or Cancel;
// a dialog that OK leaves open (a value out of range, a wrong answer) is
// cancelled after the box it showed.
void Finish(const char16_t* caption, const MaintainDialogsOptions& o, int ok, int cancel) {
  // The picture step goes after the typed values and before the button, while the dialog is still
  // open and shows them.
  if (o.Has("png")) Queue(caption, Verb::Render, 0, Wide(o.values.at("png")));
  Queue(caption, Verb::Press, o.cancel ? cancel : ok);
  // The second press is left out when Cancel was already pressed, and when a dialog has a single
  // button. The version dialog passes the same id twice and so gets one press.
  if (!o.cancel && ok != cancel) Queue(caption, Verb::Press, cancel);
}

// A whole number a record field holds (-32768 to 32767), or nullopt.
std::optional<int> Integer(const std::string& text) {
  int n = 0;
  // from_chars skips no leading spaces and takes no plus sign, and it reports an error for empty
  // text. Comparing end with the text's end refuses trailing characters such as "12mm". A number
  // like 40000 parses but falls to the range test.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < -32768 || n > 32767) return std::nullopt;
  return n;
}

// Numbers parted by commas, or nullopt when one is not a number.
std::optional<std::vector<int>> List(const std::string& text) {
  std::vector<int> out;
  // The <= gives an empty piece after a trailing comma, which Integer refuses, so "10," is an
  // error rather than a list of one. "210,297" yields 210 from position 0 and 297 from position 4,
  // then stops at 8. Empty text is refused the same way, so a returned list has at least one
  // number.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    const std::optional<int> n = Integer(text.substr(at, comma - at));
    if (!n) return std::nullopt;
    out.push_back(*n);
    at = comma + 1;
  }
  return out;
}

// The cartridge dialog's radio buttons, by the words --left and --right take.
const std::map<std::string, int>& LeftRadios() {
  using namespace maintenance;
  // The same map serves to check the word and to find the button to click, so a word that passed
  // ParseDialogOptions is sure to be found later.
  static const std::map<std::string, int> radios{
      {"old", kLeftOld}, {"color", kLeftNewColor}, {"color-high", kLeftNewColorHigh}};
  return radios;
}

const std::map<std::string, int>& RightRadios() {
  using namespace maintenance;
  static const std::map<std::string, int> radios{
      {"old", kRightOld}, {"black", kRightNewBlack}, {"black-high", kRightNewBlackHigh}, {"photo", kRightNewPhoto}};
  return radios;
}

// Prints the transcript rows that follow the given mark. For a dialog only its answer is shown,
// because its text is the content of the whole dialog, which PrintVersionList searches.
void PrintBoxes(std::int64_t after) {
  for (const auto& b : platform::Transcript(after)) {
    const char* kind = b.kind == platform::TranscriptKind::Box ? "box" : b.kind == platform::TranscriptKind::Note ? "note" : "dialog";
    std::string text = platform::ShownName(b.text);
    if (b.kind == platform::TranscriptKind::Dialog) text = "(answer " + std::to_string(b.answer) + ")";
    std::printf("[%s] %s: %s\n", kind, platform::ShownName(b.caption).c_str(), text.c_str());
  }
}

// The list the version dialog showed (its static 1153), a file a line.
void PrintVersionList(std::int64_t after) {
  const std::u16string list = u"\n1153: ";
  for (const auto& row : platform::Transcript(after)) {
    // Rows of other processes are passed over, so the list comes from the dialog this command
    // opened.
    if (row.kind != platform::TranscriptKind::Dialog || row.processId != GetCurrentProcessId()) continue;
    const std::size_t at = row.text.find(list);
    if (at == std::u16string::npos) continue;
    // The list runs from the marker to the next blank line, or to the end of the text. With
    // "\n1153: one\ntwo\n\nrest" the loop below prints "version: one" and "version: two".
    const std::size_t from = at + list.size(), end = row.text.find(u"\n\n", from);
    std::u16string text = row.text.substr(from, end == std::u16string::npos ? std::u16string::npos : end - from);
    for (std::size_t line = 0; line < text.size();) {
      std::size_t next = text.find(u'\n', line);
      if (next == std::u16string::npos) next = text.size();
      std::printf("version: %s\n", platform::ShownName(text.substr(line, next - line)).c_str());
      line = next + 1;
    }
  }
}

// What the dialog came to: 0 when it did what the options asked (it closed
// with OK, or with Cancel under --cancel; its picture written), else 1 with
// one line naming why: the box it showed (a value out of range, no
// cartridge) or the export's failure.
int Outcome(const std::string& action, const MaintainDialogsOptions& o, std::int64_t seen, std::intptr_t result,
            std::int16_t connected) {
  std::string box;
  std::optional<platform::BoxRecord> dialog;
  // The last box is kept, since it is the one nearest to the end, but the first dialog, since that
  // is the one the export opened. Line breaks in the box become spaces to keep the failure on one
  // line.
  for (const auto& row : platform::Transcript(seen)) {
    if (row.kind == platform::TranscriptKind::Box) {
      std::u16string text = row.text;
      std::replace(text.begin(), text.end(), u'\n', u' ');
      box = platform::ShownName(text);
    } else if (row.kind == platform::TranscriptKind::Dialog && !dialog) {
      dialog = row;
    }
  }
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "mfp maintain %s: %s\n", action.c_str(), why.c_str());
    return 1;
  };
  // The call lambda gives -1 when the DLL lacks the export and has printed that itself, so nothing
  // is added here.
  if (result < 0) return 1;  // told already
  if (result == 0) return fail(box.empty() ? "the export failed" : box);
  if (action == "connect") return connected == 1 ? 0 : fail("the device is not connected: run `mfp device plug`");
  if (action == "help") return 0;
  if (!dialog) return fail(box.empty() ? "the dialog did not open" : box);
  if (o.Has("png")) {
    std::error_code ec;
    // At this point the option holds the path of the temporary picture, which MaintenanceDialog
    // put in place of the user's path.
    if (!std::filesystem::exists(o.values.at("png"), ec))
      return fail("the dialog's picture was not written");
  }
  // The answer is compared with OK only where OK was asked for. When a dialog refuses the values,
  // the queued Cancel closes it, so its answer is not IDOK and the box it showed becomes the
  // reason.
  if (action == "version" || o.cancel || dialog->answer == IDOK) return 0;
  return fail(box.empty() ? "the dialog did not close with OK" : "the dialog refused the values: " + box);
}

// The dialog's options, as OPTIONS holds them; the refusal, naming the
// option, when one is not the dialog's or its value is not one it takes.
std::string ParseDialogOptions(const std::string& action, const std::vector<std::string>& args,
                               MaintainDialogsOptions* o) {
  // Each dialog's own options, and those every dialog takes.
  static const std::map<std::string, std::vector<std::string>> kOptions = {
      {"align", {"a", "b", "c", "d", "h", "six"}},
      {"cartridge", {"left", "right"}},
      {"colour", {"record", "red", "green", "blue", "brightness", "contrast", "saturation", "default"}},
      {"paper", {"record", "width", "length"}},
      {"version", {}},
      {"connect", {}},
      {"help", {"topic", "file"}}};
  // at() throws for an unknown action, so these keys must stay in step with the names in
  // IsMaintenanceDialog, which callers test first.
  const std::vector<std::string>& own = kOptions.at(action);
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The flags are matched first; then any other word starting with two dashes takes the next
    // word as its value, unseen, so that "--a -5" works. For the same reason "--a --b 3" gives a
    // the value "--b" and then refuses "3". Whether the name belongs to this dialog is settled
    // after the loop.
    const std::string& a = args[i];
    if (a == "--cancel") o->cancel = true;
    else if (a == "--six") o->six = true;
    else if (a == "--default") o->defaults = true;
    else if (a.rfind("--", 0) == 0 && i + 1 < args.size()) o->values[a.substr(2)] = args[++i];
    else if (a.rfind("--", 0) == 0 && (a == "--png" || std::count(own.begin(), own.end(), a.substr(2)) != 0))
      return a + " takes a value";
    else return "unknown option '" + platform::ShownName(a) + "'";
  }
  // Gathers the names in use, flags included, so that one loop can check them all against the
  // dialog's own list. This is how --six is refused for the paper dialog.
  std::vector<std::string> given;
  for (const auto& [name, value] : o->values) given.push_back(name);
  if (o->six) given.push_back("six");
  if (o->defaults) given.push_back("default");
  const bool dialogOptions = action != "connect" && action != "help";
  // connect and help open no dialog to cancel or draw, so here these two options are added as
  // names that neither list holds and are refused below. For the other actions --cancel is not
  // added and so passes.
  if (!dialogOptions && (o->cancel || o->Has("png"))) given.push_back(o->cancel ? "cancel" : "png");
  for (const std::string& name : given) {
    const bool common = dialogOptions && name == "png";
    if (!common && std::find(own.begin(), own.end(), name) == own.end())
      return "unknown option '--" + platform::ShownName(name) + "'";
  }
  // Compared as text, so "01" is refused too and Number can only give 1, 2 or 3 later.
  if (o->Has("topic") && o->values.at("topic") != "1" && o->values.at("topic") != "2" && o->values.at("topic") != "3")
    return "--topic takes 1, 2 or 3";
  // A trackbar goes from -100 to 100; a record holds numbers.
  for (const char* bar : {"red", "green", "blue", "brightness", "contrast", "saturation"}) {
    if (!o->Has(bar)) continue;
    const std::optional<int> n = Integer(o->values.at(bar));
    if (!n || *n < -100 || *n > 100)
      return std::string("--") + bar + " takes -100 to 100, not '" + platform::ShownName(o->values.at(bar)) + "'";
  }
  if (o->Has("record")) {
    const std::string& record = o->values.at("record");
    // Fewer numbers than fields are accepted; the fields left out keep the defaults
    // MaintenanceDialog starts the record with.
    const std::size_t fields = action == "colour" ? 6 : 2;
    std::optional<std::vector<int>> v = List(record);
    if (!v || v->size() > fields)
      return "--record takes up to " + std::to_string(fields) + " numbers parted by commas, not '" +
             platform::ShownName(record) + "'";
  }
  if (action == "cartridge") {
    const std::pair<const char*, const std::map<std::string, int>*> slots[] = {{"left", &LeftRadios()},
                                                                                {"right", &RightRadios()}};
    for (const auto& [slot, radios] : slots) {
      if (o->Has(slot) && radios->count(o->values.at(slot)) == 0)
        return std::string("--") + slot + " is one of " +
               (std::string(slot) == "left" ? "old, color, color-high" : "old, black, black-high, photo");
    }
  }
  // An empty text means the options are accepted; both callers test for that.
  return "";
}

}  // namespace

// Gives only the verdict; the parsed options are dropped.
bool DialogOptionsTaken(const std::string& action, const std::vector<std::string>& args, std::string* why) {
  MaintainDialogsOptions o;
  *why = ParseDialogOptions(action, args, &o);
  return why->empty();
}

bool IsMaintenanceDialog(const std::string& action) {
  for (const char* a : {"align", "cartridge", "colour", "paper", "version", "connect", "help"})
    if (action == a) return true;
  return false;
}

// Returns 2 for bad options, 1 for a failure and 0 when the dialog did what was asked. The monitor
// handle stays the caller's to free; the dialog DLL is loaded and freed in here.
int MaintenanceDialog(const std::string& action, const std::vector<std::string>& args, const std::u16string& printer,
                      const std::u16string& port, HMODULE monitor) {
  MaintainDialogsOptions o;
  if (const std::string why = ParseDialogOptions(action, args, &o); !why.empty()) {
    std::fprintf(stderr, "mfp maintain %s: %s (see mfp maintain --help)\n", action.c_str(), why.c_str());
    return 2;
  }
  // The dialog's picture goes to a host file: its folder must take it. The
  // dialog draws it into a temporary beside it, which becomes the file
  // when the dialog did what was asked.
  std::optional<OutputFile> picture;
  if (o.Has("png")) {
    const std::filesystem::path png = std::filesystem::absolute(o.values.at("png"));
    std::string error;
    picture.emplace(png);
    // The file is opened before the DLL is loaded, so a folder that takes no file ends the command
    // without showing a dialog.
    if (!HostFolderTakes(png, &error) || !picture->Open(&error)) {
      std::fprintf(stderr, "mfp maintain %s: --png: %s\n", action.c_str(), error.c_str());
      return 1;
    }
    // From here on the option names the temporary, so Finish has the dialog draw there and Outcome
    // looks there. The user's path remains in picture as its target.
    o.values["png"] = picture->temp().string();
  }
  char folder[MAX_PATH] = {};
  GetSystemDirectoryA(folder, MAX_PATH);
  const std::string path = std::string(folder) + "\\HulmADV32.dll";
  HMODULE library = LoadLibraryA(path.c_str());
  if (!library) {
    std::fprintf(stderr, "mfp maintain: %s\n", CannotLoad(path).c_str());
    return 1;
  }
  // Taken before the export runs, so that the printing and the outcome look only at rows added
  // later.
  const std::int64_t seen = platform::TranscriptEnd();
  auto call = [&](const char* name, std::uintptr_t a0, std::uintptr_t a1, std::uintptr_t a2, std::uintptr_t a3) {
    auto f = reinterpret_cast<MaintenanceExport>(GetProcAddress(library, name));
    if (!f) {
      std::fprintf(stderr, "mfp maintain: %s has no %s\n", platform::ShownName(path).c_str(), name);
      return std::intptr_t{-1};
    }
    // The exports are called through one ten-argument type. Just the first four carry something
    // here; the rest are 0.
    const std::intptr_t result = f(a0, a1, a2, a3, 0, 0, 0, 0, 0, 0);
    std::printf("%s: %ld\n", name, static_cast<long>(result));
    std::fflush(stdout);
    return result;
  };
  // The exports take pointers as plain integers, so the strings behind them have to live until the
  // call returns.
  const auto p = reinterpret_cast<std::uintptr_t>(printer.c_str()), q = reinterpret_cast<std::uintptr_t>(port.c_str());
  auto ptr = [](const void* r) { return reinterpret_cast<std::uintptr_t>(r); };
  std::intptr_t result = 0;
  // Starts at -1 so that an export that leaves it alone is not taken for a connected device, which
  // is 1.
  std::int16_t flag = -1;  // connect's answer

  if (action == "align") {
    // The edits of the dialog the cartridges choose.
    BYTE left = 0, right = 0;
    using QueryFn = DWORD(WINAPI*)(LPCWSTR, LPCWSTR, BYTE*, BYTE*);
    // If the export is absent, both types stay 0, and the choice below then falls to its last
    // case.
    if (auto query = reinterpret_cast<QueryFn>(GetProcAddress(monitor, "MonQueryCartridgeId")))
      query(printer.c_str(), port.c_str(), &left, &right);
    using namespace maintenance;
    // The edit ids depend on which slots gave a nonzero type. With both filled, all five values
    // can be typed, or a and b alone under --six; with only the right one, c is the single edit;
    // otherwise it is d. A value whose edit is not in the map is not typed.
    std::map<std::string, int> edits;
    if (left && right && o.six) edits = {{"a", kEditAOfAb}, {"b", kEditB}};
    else if (left && right) edits = {{"a", kEditA}, {"b", kEditB}, {"c", kEditC}, {"d", kEditD}, {"h", kEditH}};
    else if (right) edits = {{"c", kEditBlackBidi}};
    else edits = {{"d", kEditColorBidi}};
    for (const auto& [name, edit] : edits)
      if (o.Has(name.c_str())) Queue(u"Alignment", Verb::Type, edit, Wide(o.values.at(name)));
    Finish(u"Alignment", o, kOkButton, kCancelButton);
    // Zeroed first, so the printed record shows zeros wherever the export wrote nothing.
    AlignResult r{};
    result = call(o.six ? "DoAlign6" : "DoAlign", p, q, ptr(&r), 0);
    std::printf("record: A %d  B %d  C %d  D %d  H %d  changed %d\n", r.a, r.b, r.c, r.d, r.h, r.changed);
  } else if (action == "cartridge") {
    using namespace maintenance;
    for (const auto& [option, radios] : {std::pair{"left", &LeftRadios()}, std::pair{"right", &RightRadios()}})
      if (o.Has(option)) Queue(u"Install Cartridge", Verb::Click, radios->at(o.values.at(option)));
    Finish(u"Install Cartridge", o, kOkButton, kCancelButton);
    CartridgeInstallResult r{};
    result = call("DoInstallCartridge", p, q, ptr(&r), 0);
    std::printf("record: left %d  right %d  reserved %d  alignment needed %d\n", r.leftType, r.rightType, r.reserved,
                r.alignmentNeeded);
  } else if (action == "colour") {
    using namespace maintenance;
    ColorSettingValues r{};
    if (o.Has("record")) {
      // The list can be dereferenced unchecked because ParseDialogOptions already refused a record
      // that does not parse. "10,20" sets red to 10 and green to 20 and leaves the other four at
      // 0.
      const std::vector<int> v = *List(o.values.at("record"));
      std::int16_t* f[] = {&r.red, &r.green, &r.blue, &r.brightness, &r.contrast, &r.saturation};
      for (std::size_t i = 0; i < v.size() && i < 6; ++i) *f[i] = static_cast<std::int16_t>(v[i]);
    }
    const std::pair<const char*, int> bars[] = {{"red", kRedTrackbar},           {"green", kGreenTrackbar},
                                                {"blue", kBlueTrackbar},         {"brightness", kBrightnessTrackbar},
                                                {"contrast", kContrastTrackbar}, {"saturation", kSaturationTrackbar}};
    // The default button is clicked before the trackbars move, so values given beside --default
    // are set on top of the defaults instead of being wiped by them.
    if (o.defaults) Queue(u"Color Setting", Verb::Click, kDefaultButton);
    for (const auto& [name, bar] : bars)
      if (o.Has(name)) Queue(u"Color Setting", Verb::Drag, bar, u"", o.Number(name));
    Finish(u"Color Setting", o, IDOK, IDCANCEL);
    // This export takes the record as its first argument and gets neither queue nor port.
    result = call("DebugEgg", ptr(&r), 0, 0, 0);
    std::printf("record: red %d  green %d  blue %d  brightness %d  contrast %d  saturation %d  changed %d\n", r.red,
                r.green, r.blue, r.brightness, r.contrast, r.saturation, r.changed);
  } else if (action == "paper") {
    using namespace maintenance;
    CustomPaperSize r{210, 297, 0};
    if (o.Has("record")) {
      const std::vector<int> v = *List(o.values.at("record"));
      // A single number changes the width alone: "100" gives 100 by 297.
      if (v.size() > 0) r.widthMm = static_cast<std::int16_t>(v[0]);
      if (v.size() > 1) r.lengthMm = static_cast<std::int16_t>(v[1]);
    }
    // The text is typed as given, without a number check in ParseDialogOptions, so it is the
    // dialog that accepts or refuses it. Outcome then reports the refusal.
    if (o.Has("width")) Queue(u"Custom paper", Verb::Type, kPaperWidthEdit, Wide(o.values.at("width")));
    if (o.Has("length")) Queue(u"Custom paper", Verb::Type, kPaperLengthEdit, Wide(o.values.at("length")));
    Finish(u"Custom paper", o, kOkButton, IDCANCEL);
    result = call("DoCustSize", ptr(&r), 0, 0, 0);
    std::printf("record: width %d mm  length %d mm  changed %d\n", r.widthMm, r.lengthMm, r.changed);
  } else if (action == "version") {
    Finish(u"ShowVersion", o, maintenance::kVersionOkButton, maintenance::kVersionOkButton);
    result = call("ShowVersion", 0, 0, 0, 0);
    // ShowVersion is handed no record to fill, so the versions are read back from the transcript
    // of what the dialog showed.
    PrintVersionList(seen);
  } else if (action == "connect") {
    result = call("QureyConnect", p, q, ptr(&flag), 0);
    std::printf("connected: %d\n", flag);
  } else {  // help
    // Kept in a named string because the export gets a bare pointer into it. The default path is
    // built on the system folder found above.
    const std::string file = o.Has("file") ? o.values.at("file") : std::string(folder) + "\\K770\\VEMOhelp.chm";
    result = call("OnLineHelp", 0, ptr(file.c_str()), 0, static_cast<std::uintptr_t>(o.Has("topic") ? o.Number("topic") : 1));
  }
  PrintBoxes(seen);
  FreeLibrary(library);
  const int outcome = Outcome(action, o, seen, result, flag);
  // The picture becomes the user's file only after a good outcome. On any other, Commit is not
  // reached and the target is left as it was.
  if (outcome != 0 || !picture) return outcome;
  std::error_code ec;
  std::string error;
  // An empty temporary means the dialog drew nothing into it. When the size cannot be read,
  // file_size returns a huge value instead of 0, so ec has to be tested as well.
  if (std::filesystem::file_size(picture->temp(), ec) == 0 || ec) {
    error = "the dialog's picture was not written to " + platform::ShownName(picture->target().string());
  } else if (picture->Commit(&error)) {
    return 0;
  }
  std::fprintf(stderr, "mfp maintain %s: %s\n", action.c_str(), error.c_str());
  return 1;
}

}  // namespace mfp::cli
