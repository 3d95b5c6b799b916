// mfp journal98 SCRIPT: prints the pages of a page script through the
// stand-in 16-bit printer driver into the Windows 98 journal of the machine,
// and keeps the band spool job that the journal spooled.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "journal/band_spool.h"
#include "outside/driver98/driver98.h"
#include "outside/page/page.h"
#include "platform/kernel/shown_name.h"
#include "tools/mfp/commands.h"
#include "tools/mfp/print98.h"
#include "tools/mfp/printed_sheets.h"

namespace mfp::cli {
namespace {

using outside::driver98::DriverSettings;

// MFP_DRIVER98_OPTIONS must expand to string literals, since it is joined to its neighbours at
// compile time. The first line has to make sense alone: UsageRefused prints the text only up to
// its first line break, while --help prints all of it.
constexpr const char* kUsage =
    "usage: mfp journal98 SCRIPT [options]\n"
    "  Prints the pages of a page script (text, lines, rectangles, polygons, ellipses, 1-bit and 24-bit\n"
    "  images; see outside/page/page.h) through the stand-in 16-bit printer driver into Vemo32a.dll of\n"
    "  a Windows 98 machine (mfp setup --flavour 98), which spools them as a band spool job. Writes the\n"
    "  job to a file and tells what it holds.\n"
    "options:\n"
    "  --printer NAME              the printer queue, which must exist (default \"MFP Printer\", made when\n"
    "                              missing)\n"
    MFP_DRIVER98_OPTIONS
    "  --out FILE                  where the band spool job goes (default journal98.spl)\n"
    "  --dump                      the whole job in readable form, as mfp spool-dump shows it\n";

int Usage(const std::string& problem) { return UsageRefused("journal98", kUsage, problem); }

int Journal98Fail(const std::string& message) { return CommandFailed("journal98", message); }

struct Journal98Options {
  std::string script;
  std::string out = "journal98.spl";
  bool dump = false;
  // Set by --printer alone, even when the name given equals the default: a named queue has to
  // exist before anything is printed.
  bool printerNamed = false;
  DriverSettings driver;
};

// Parses the command line; an exit code when it is not to run.
std::optional<int> Parse(const Args& args, Journal98Options* o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next word whatever it looks like and moves i onto it, so the loop does not read it
    // again: in "--out --dump" the file is named --dump. False when the option is the last word.
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) return false;
      *v = args[++i];
      return true;
    };
    std::string problem;
    if (args.IsOperand(i)) {
      if (!o->script.empty()) return Usage("one script only");
      o->script = a;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (auto taken = ParseDriverOption(args, i, &o->driver, &problem)) {
      // An empty result passes the word on to the branches below; a result holding false is a
      // driver option that was not accepted, with the reason in problem.
      if (!*taken) return Usage(problem);
      if (a == "--printer") o->printerNamed = true;
    } else if (a == "--out") {
      if (!value(&o->out)) return Usage("--out takes a file");
    } else if (a == "--dump") {
      o->dump = true;
    } else {
      return Usage(UnknownOption(a));
    }
  }
  if (o->script.empty()) return Usage("no script given");
  return std::nullopt;
}

}  // namespace

int Journal98(const Args& args) {
  Journal98Options o;
  if (auto exit = Parse(args, &o)) return *exit;
  if (!MachineThere("journal98")) return 1;
  std::string error;
  // Asked before the script is read, so a mistyped queue name stops the command with nothing
  // printed.
  if (o.printerNamed && !QueueExists(o.driver.printer, &error)) return Journal98Fail(error);

  std::ifstream in(o.script, std::ios::binary);
  if (!in) return Journal98Fail("cannot open " + platform::ShownName(o.script));
  std::stringstream text;
  text << in.rdbuf();
  outside::page::Document document;
  // The whole script is parsed before printing starts, so an error on a late line leaves no
  // half-printed job.
  if (!outside::page::ParseScript(text.str(), &document, &error)) {
    return Journal98Fail(platform::ShownName(o.script) + ", " + error);
  }
  if (document.pages.empty()) return Journal98Fail(platform::ShownName(o.script) + ", the page script draws no page");

  std::optional<Spooled98> spooled;
  {
    // The hold lasts for this block only, so it has ended before a failure is reported or the dump
    // begins.
    DespoolHold hold;  // the job waits until its copy is read
    spooled = PrintThroughJournal98(document, o.driver, o.out, &error);
    if (spooled) hold.Release(o.driver.printer);  // a job whose copy failed goes with its hold
  }
  if (!spooled) return Journal98Fail(error);
  std::string summary = Summary98(o.script, document, o.driver, *spooled);
  // Goes in before the summary's last character, its line break: with 40 characters, at index 39.
  // An empty summary would make the index wrap round and insert throw.
  summary.insert(summary.size() - 1, ", written to " + platform::ShownName(o.out));
  std::fputs(summary.c_str(), stdout);
  if (o.dump) DumpSpoolFile(o.out);
  return 0;
}

}  // namespace mfp::cli
