// mfp windows, mfp screenshot and mfp user: the desktop of the machine as
// a user sees it. A window is named by its caption (without regard to
// case) or its handle ("0x40001000"); the program that owns it carries out
// what is asked of it on the window's own thread.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "tools/mfp/commands.h"
#include "tools/mfp/output_file.h"

namespace mfp::cli {
namespace {

// Runs MultiByteToWideChar twice: with a null buffer it returns the number of UTF-16 units needed,
// then it fills a string of that size. The length is passed explicitly, so no terminating null is
// counted. std::max keeps a negative count from turning into a huge size_t, and empty text gives
// an empty string.
std::u16string Utf16(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(std::max(0, n)), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Prints the error itself when nothing matches, so a caller that gets a null handle only has to
// return 1. `command` is the word shown after "mfp" in that message.
HWND Named(const std::string& name, const char* command) {
  HWND h = platform::FindDesktopWindow(name);
  if (!h) {
    std::fprintf(stderr, "mfp %s: no window \"%s\"\n", command,
                 platform::ShownName(name, platform::Shown::Quoted).c_str());
  }
  return h;
}

// Base 0 lets strtol take the base from the prefix: "16" and "0x10" both give 16, "010" gives 8
// and "-3" gives -3. The whole text must be the number, so "12a" is refused, and *value is
// untouched when the result is false.
bool WindowsNumber(const std::string& s, int* value) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 0);
  // For an empty string strtol leaves `end` at the terminating null, just as after a complete
  // number, so emptiness needs its own test.
  if (s.empty() || *end) return false;
  *value = static_cast<int>(v);
  return true;
}

// A control of the window named as a user names it: its id, or its caption
// (without regard to case or to the '&' of its access key: "OK", "&Save",
// "save"). False when the window has no such control.
bool ControlNamed(HWND window, const std::string& name, int* id) {
  // Text that reads as a number is taken as an id without a look at the window, so a control
  // captioned "7" can't be named by that caption. UserAction finds out later whether the id
  // exists.
  if (WindowsNumber(name, id)) return true;
  auto plain = [](std::u16string text) {
    std::u16string out;
    for (char16_t c : text) {
      if (c == u'&') continue;
      // Only the letters A to Z are folded ('A' is 65, plus 32 is 'a'); other characters must
      // match exactly. "&Save" and "SAVE" both become "save".
      out += c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    }
    return out;
  };
  const std::u16string wanted = plain(Utf16(name));
  for (const auto& w : platform::DesktopWindows(true)) {
    // Only direct children of the window count, and the first match in the listing wins. A name
    // such as "" or "&" reduces to nothing and would otherwise match the first control without
    // text.
    if (w.parent == window && !wanted.empty() && plain(w.text) == wanted) {
      *id = w.id;
      return true;
    }
  }
  return false;
}

// The words of a script line: blanks separate them, double quotes group.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // `any` records that a word has begun even if it holds no characters, so "" in quotes yields an
  // empty word. The line type "My Box" 5 "" gives four words: type, My Box, 5 and an empty text. A
  // quote inside a word only switches grouping, so ab"c d" is the one word abc d.
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  // The last word has no blank after it, so it is stored here; an unclosed quote therefore runs to
  // the end of the line.
  if (any) words.push_back(word);
  return words;
}

// This text is also data: `bad` in UserAction cuts an action's parameters out of it. Keep each
// action on its own line with two blanks before the verb, one after it, and at least two between
// the parameters and the description.
constexpr const char kUserUsage[] =
    "usage: mfp user ACTION ...\n"
    "  click WINDOW [ID]        a left click on the window, or on its control (an id or a caption)\n"
    "  press WINDOW BUTTON      a click on a dialog's button, named by its id or its caption (\"OK\")\n"
    "  type WINDOW ID TEXT      the text replaces an edit box's content, typed key by key\n"
    "  choose WINDOW ID ITEM    a combo or list box item by its text, or #N by its index\n"
    "  spin WINDOW ID STEPS     an up-down control's arrows (up when STEPS > 0)\n"
    "  drag WINDOW ID POS       a trackbar's thumb dragged to a position\n"
    "  key WINDOW enter|escape  the key pressed in a dialog\n"
    "  close WINDOW             the close command of its system menu\n"
    "  wait WINDOW [SECONDS]    until the window is there (10 seconds at most by default)\n"
    "  queue CAPTION VERB [ID [TEXT]]  an action for a dialog to come (VERB: click, press,\n"
    "                           type, choose, spin, drag, close; key enter|escape)\n"
    "  script FILE              one action a line; lines that start with '#' are comments\n"
    "WINDOW is a caption (without regard to case) or a handle such as 0x40001000.\n";

// Declared ahead because RunScript and UserAction call each other.
int UserAction(const std::vector<std::string>& a, int depth);

bool KeyNamed(const std::string& name, int* key) {
  if (name == "enter") *key = VK_RETURN;
  else if (name == "escape") *key = VK_ESCAPE;
  else return false;
  return true;
}

// Runs the lines in order and stops at the first that fails, handing back that action's exit code.
// With nested scripts each level adds its own "line N failed" message, innermost first.
int RunScript(const std::string& file, int depth) {
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "mfp user: cannot read %s\n", platform::ShownName(file).c_str());
    return 1;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // getline leaves the '\r' of a file with CRLF line ends, and it would otherwise become part of
    // the last word, as in "OK\r".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto first = line.find_first_not_of(" \t");
    // A '#' counts as a comment only as the first character that isn't blank, so `choose Setup 5
    // #2` keeps its item index.
    if (first == std::string::npos || line[first] == '#') continue;
    auto words = Words(line);
    if (words.empty()) continue;
    if (int rc = UserAction(words, depth + 1); rc != 0) {
      std::fprintf(stderr, "mfp user: %s line %d failed\n", platform::ShownName(file).c_str(), number);
      return rc;
    }
  }
  return 0;
}

// Returns 0 when done, 1 when the action failed and 2 for a wrong command line. `script` and
// `queue` are dealt with first and `wait` next, because none of them needs its window to exist
// yet; the remaining verbs share one window lookup.
int UserAction(const std::vector<std::string>& a, int depth) {
  if (a.empty()) {
    std::fprintf(stderr, "mfp user: no action given\n%s", kUserUsage);
    return 2;
  }
  const std::string& verb = a[0];
  auto bad = [&] {
    // What the action takes, from its line of the usage.
    const std::string usage = kUserUsage;
    // For "press" the match begins at the newline; the 4 skips that newline, two blanks and the
    // blank after the verb, and verb.size() adds 5. What follows up to the next double blank is
    // "WINDOW BUTTON".
    const std::size_t at = usage.find("\n  " + verb + " ");
    const std::size_t words = at == std::string::npos ? at : at + 4 + verb.size();
    const std::string takes =
        words == std::string::npos ? "other words" : usage.substr(words, usage.find("  ", words) - words);
    std::fprintf(stderr, "mfp user: %s takes %s\n%s", verb.c_str(), takes.c_str(), kUserUsage);
    return 2;
  };
  // `error` is taken by reference, so the text that the call in the first argument writes is seen
  // here whatever order the arguments are evaluated in.
  auto done = [&](bool ok, const std::string& error) {
    if (ok) return 0;
    std::fprintf(stderr, "mfp user %s: %s\n", verb.c_str(), error.c_str());
    return 1;
  };
  if (verb == "script") {
    // Depth starts at 0 and grows by one per nested script, so nine levels (0 to 8) may run. A
    // script that names itself is thus refused at the tenth with code 2 instead of recursing
    // without end.
    if (a.size() != 2 || depth > 8) return bad();
    return RunScript(a[1], depth);
  }
  if (verb == "queue") {
    if (a.size() < 3) return bad();
    platform::DialogAction action;
    action.caption = Utf16(a[1]);
    const std::string& what = a[2];
    using V = platform::DialogAction::Verb;
    if (what == "click") action.verb = V::Click;
    else if (what == "press") action.verb = V::Press;
    else if (what == "type") action.verb = V::Type;
    else if (what == "choose") action.verb = V::Choose;
    else if (what == "spin") action.verb = V::Spin;
    else if (what == "close") action.verb = V::Close;
    else if (what == "drag") action.verb = V::Drag;
    else if (what == "key") action.verb = V::Key;
    else return bad();
    // `key` carries a key name where the other verbs carry a control id, so it is complete at
    // exactly four words, as in `queue Setup key enter`.
    if (action.verb == V::Key) {
      if (a.size() != 4 || !KeyNamed(a[3], &action.number)) return bad();
      platform::QueueMachineDialogAction(action);
      return 0;
    }
    // The dialog isn't there yet to look a caption up in, so the control must be given by number
    // here. The size test comes first because it guards a[3]; `close` needs no control.
    if (action.verb != V::Close && (a.size() < 4 || !WindowsNumber(a[3], &action.control))) return bad();
    if (a.size() > 4) {
      const bool numeric = action.verb == V::Spin || action.verb == V::Drag;
      // The fifth word is a number for spin and drag, an index for choose when it starts with '#'
      // ("#2" gives 2), and plain text otherwise.
      if (numeric || (action.verb == V::Choose && a[4].rfind('#', 0) == 0)) {
        if (!WindowsNumber(numeric ? a[4] : a[4].substr(1), &action.number)) return bad();
      } else {
        action.text = Utf16(a[4]);
      }
    }
    platform::QueueMachineDialogAction(action);
    return 0;
  }
  // Each action with the least and the most words it takes, itself included.
  struct Words {
    const char* verb;
    std::size_t least, most;
  };
  // The counts include the verb itself: click with 2 to 3 words is `click WINDOW` or `click WINDOW
  // ID`. A new action needs a row here, a branch below and a line in the usage text.
  static const Words kVerbs[] = {{"click", 2, 3}, {"press", 3, 3}, {"type", 4, 4}, {"choose", 4, 4}, {"spin", 4, 4},
                                 {"drag", 4, 4},  {"key", 3, 3},   {"close", 2, 2}, {"wait", 2, 3}};
  auto words = std::find_if(std::begin(kVerbs), std::end(kVerbs), [&](const Words& w) { return verb == w.verb; });
  if (words == std::end(kVerbs)) {
    std::fprintf(stderr, "mfp user: unknown action '%s'\n%s", platform::ShownName(verb).c_str(), kUserUsage);
    return 2;
  }
  // Each row asks for at least two words, so a[1] may be read from here on.
  if (a.size() < words->least || a.size() > words->most) return bad();
  if (verb == "wait") {
    int seconds = 10;
    if (a.size() > 2 && !WindowsNumber(a[2], &seconds)) return bad();
    DWORD start = GetTickCount();
    while (!platform::FindDesktopWindow(a[1])) {
      // The unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100
      // it gives 512 ms. The window is looked for before the time is checked, so 0 seconds still
      // means one look.
      if (GetTickCount() - start >= static_cast<DWORD>(seconds) * 1000u) {
        std::fprintf(stderr, "mfp user wait: no window \"%s\" after %d seconds\n",
                     platform::ShownName(a[1], platform::Shown::Quoted).c_str(), seconds);
        return 1;
      }
      Sleep(50);
    }
    return 0;
  }
  HWND window = Named(a[1], "user");
  if (!window) return 1;
  std::string error;
  int id = 0;
  if (verb == "close") return done(platform::CloseWindowAsUser(window, &error), error);
  if (verb == "key") {
    int key = 0;
    if (a.size() != 3 || !KeyNamed(a[2], &key)) return bad();
    return done(platform::PressKey(window, key, &error), error);
  }
  // Without a control the click goes to the window itself; this must return before a[2] is read.
  if (verb == "click" && a.size() == 2) return done(platform::ClickControl(window, &error), error);
  if (a.size() < 3) return bad();
  if (!ControlNamed(window, a[2], &id)) {
    std::fprintf(stderr, "mfp user %s: no control \"%s\" in \"%s\" (mfp windows --children lists them)\n", verb.c_str(),
                 platform::ShownName(a[2], platform::Shown::Quoted).c_str(),
                 platform::ShownName(a[1], platform::Shown::Quoted).c_str());
    return 1;
  }
  // PressButton takes the dialog and the id, while the verbs below work on the control's own
  // handle, so this one leaves before GetDlgItem.
  if (verb == "press") return done(platform::PressButton(window, id, &error), error);
  // An id given as a number has not been checked until now, so one that doesn't exist is reported
  // here.
  HWND control = GetDlgItem(window, id);
  if (!control) {
    std::fprintf(stderr, "mfp user %s: no control %d in \"%s\"\n", verb.c_str(), id,
                 platform::ShownName(a[1], platform::Shown::Quoted).c_str());
    return 1;
  }
  if (verb == "click") return done(platform::ClickControl(control, &error), error);
  if (a.size() < 4) return bad();
  if (verb == "type") return done(platform::TypeText(control, Utf16(a[3]), &error), error);
  if (verb == "choose") {
    int index = 0;
    // "#3" picks index 3, but "#x" isn't a number and falls through to be matched as an item's
    // text.
    if (a[3].rfind('#', 0) == 0 && WindowsNumber(a[3].substr(1), &index)) {
      return done(platform::ChooseItem(control, index, &error), error);
    }
    return done(platform::ChooseItem(control, Utf16(a[3]), &error), error);
  }
  if (verb == "spin") {
    int steps = 0;
    if (!WindowsNumber(a[3], &steps)) return bad();
    return done(platform::SpinControl(control, steps, &error), error);
  }
  if (verb == "drag") {
    int position = 0;
    if (!WindowsNumber(a[3], &position)) return bad();
    return done(platform::DragTrackbar(control, position, &error), error);
  }
  return bad();
}

}  // namespace

// The arguments are all checked before the machine is looked for, so a wrong option gives 2 even
// where no machine exists.
int Windows(const Args& args) {
  bool children = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args.IsOption(i) && args[i] == "--children") {
      children = true;
    } else {
      const std::string problem =
          args.IsOption(i) ? UnknownOption(args[i]) : "it takes no '" + platform::ShownName(args[i]) + "'";
      std::fprintf(stderr, "mfp windows: %s\nusage: mfp windows [--children]\n", problem.c_str());
      return 2;
    }
  }
  if (!MachineThere("windows")) return 1;
  for (const auto& w : platform::DesktopWindows(children)) {
    std::string indent(static_cast<std::size_t>(w.depth) * 2, ' ');
    std::printf("%s0x%08x  pid %-6u %-18s", indent.c_str(), w.hwnd.value, w.processId,
                platform::ShownName(w.className).c_str());
    // Windows at depth 0 are listed without an id; for the controls below them this is the number
    // that `mfp user` accepts as ID.
    if (w.depth > 0) std::printf(" id %-5d", w.id);
    std::printf(" \"%s\" %s%s (%d,%d)-(%d,%d)\n", platform::ShownName(w.text, platform::Shown::Quoted).c_str(),
                w.visible ? "visible" : "hidden", w.enabled ? "" : " disabled", static_cast<int>(w.rect.left),
                static_cast<int>(w.rect.top), static_cast<int>(w.rect.right), static_cast<int>(w.rect.bottom));
  }
  return 0;
}

int Screenshot(const Args& args) {
  if (int refused = WordsRefused("screenshot", args, 2, "a WINDOW and a FILE",
                                 "usage: mfp screenshot WINDOW FILE.png   (WINDOW: a caption or a handle)"))
    return refused;
  if (!MachineThere("screenshot")) return 1;
  HWND window = Named(args[0], "screenshot");
  if (!window) return 1;
  std::string error;
  // The window's program draws it into a temporary beside the file, which
  // becomes the file once it is whole.
  OutputFile png(std::filesystem::absolute(args[1]));
  // The chain stops at the first step that fails, so `error` holds that step's reason and Commit
  // is reached only after the window has been drawn.
  if (!png.Open(&error) || !platform::RenderWindow(window, png.temp(), &error) || !png.Commit(&error)) {
    std::fprintf(stderr, "mfp screenshot: %s\n", png.Named(error).c_str());
    return 1;
  }
  std::printf("%s\n", platform::ShownName(args[1]).c_str());
  return 0;
}

int User(const Args& args) {
  // Help is answered before the machine check and goes to standard output with code 0, unlike the
  // usage printed for a mistake.
  if (args.size() == 1 && args.IsOption(0) && (args[0] == "--help" || args[0] == "-h")) {
    std::printf("%s", kUserUsage);
    return 0;
  }
  // The actions take no options: a caption or file with a leading '-'
  // follows a `--` (a negative number of steps is none).
  if (const std::size_t option = args.FirstOption(); option < args.size()) {
    std::fprintf(stderr, "mfp user: %s\n%s", UnknownOption(args[option]).c_str(), kUserUsage);
    return 2;
  }
  // With no words at all the machine check is skipped, so that UserAction answers with the usage
  // and code 2 rather than 1 for a missing machine.
  if (!args.empty() && !MachineThere("user")) return 1;
  return UserAction(args, 0);
}

}  // namespace mfp::cli
