// mfp's usage: asked for, it goes to standard output with exit code 0; a bad
// command line puts it on standard error with exit code 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code;
  std::string out, err;
};

Outcome RunMfp(const std::string& args) {
  char pattern[] = "/tmp/mfp-usage-XXXXXX";
  fs::path dir = ::mkdtemp(pattern);
  std::string command = "MFP_ROOT='" + (dir / "root").string() + "' '" + (mfp::testing::BinDir() / "mfp").string() +
                        "' " + args + " > '" + (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
  int status = std::system(command.c_str());
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  Outcome o{WEXITSTATUS(status), slurp(dir / "out"), slurp(dir / "err")};
  fs::remove_all(dir);
  return o;
}

TEST(MfpUsage, HelpGoesToStandardOutputAndUsageErrorsToStandardError) {
  struct Case {
    const char* args;
    int code;
    const char* out;  // expected in standard output ("" = it stays empty)
    const char* err;  // expected in standard error ("" = it stays empty)
  };
  const Case cases[] = {
      {"--help", 0, "usage: mfp <command>", ""},
      {"-h", 0, "spool-dump FILE", ""},
      {"setup --help", 0, "usage: mfp setup [--flavour 98|me|2000|xp]", ""},
      {"spool-dump --help", 0, "usage: mfp spool-dump FILE", ""},
      {"transcript -h", 0, "usage: mfp transcript", ""},
      {"raster --help", 0, "--resolution 300|600|1200", ""},
      {"", 2, "", "usage: mfp <command>"},
      {"frobnicate", 2, "", "unknown command 'frobnicate'"},
      {"setup --flavour 95", 2, "", "--flavour takes 98, me, 2000 or xp"},
      {"spool-dump", 2, "", "usage: mfp spool-dump FILE"},
      {"raster --mode rainbow", 2, "", "see mfp raster --help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome o = RunMfp(c.args);
    EXPECT_EQ(o.code, c.code);
    if (*c.out) EXPECT_NE(o.out.find(c.out), std::string::npos) << o.out;
    else EXPECT_EQ(o.out, "");
    if (*c.err) EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    else EXPECT_EQ(o.err, "");
  }
}

}  // namespace

namespace {

// The words of a help line: split at spaces.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A value for the placeholder the help gives after an option: the first of
// its alternatives or the start of its range; names in capitals (N, DIR,
// FILE) stand for a sample word.
std::string SampleValue(std::string shown) {
  while (!shown.empty() && std::string("[]()<>,;.").find(shown.back()) != std::string::npos) shown.pop_back();
  shown = shown.substr(0, shown.find('|'));
  for (const char* range : {"..", "-"}) {
    const std::size_t at = shown.find(range, 1);
    if (at != std::string::npos && std::isdigit(static_cast<unsigned char>(shown[0]))) shown = shown.substr(0, at);
  }
  if (!shown.empty() && std::isupper(static_cast<unsigned char>(shown[0]))) return shown == "N" ? "1" : "sample";
  return shown;
}

struct Form {
  std::string first;  // the word that starts its help lines ("" for a command without subcommands)
  std::string words;  // the command line before an option
};

// The options the help names for each form, with a sample value: a line
// that starts with a form's word (or a list of them, "a|b" or "a, b") and
// the more indented lines under it are that form's; any other line
// names options every form takes.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> OptionsByForm(const std::string& help,
                                                                                      const std::vector<Form>& forms,
                                                                                      const std::string& command) {
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> out;
  std::vector<std::string> owners;
  std::size_t ownerIndent = 0;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> words = Words(line);
    std::size_t skip = 0;
    if (skip < words.size() && (words[skip] == "usage:" || words[skip] == "or:")) ++skip;
    if (skip < words.size() && words[skip] == "mfp") ++skip;
    if (skip < words.size() && words[skip] == command) ++skip;
    const std::size_t indent = line.find_first_not_of(' ');
    std::vector<std::string> named;
    if (skip < words.size()) {
      std::string head = words[skip];
      if (!head.empty() && head.back() == ':') head.pop_back();
      std::replace(head.begin(), head.end(), ',', '|');
      std::istringstream parts(head);
      for (std::string part; std::getline(parts, part, '|');) {
        for (const Form& f : forms)
          if (!f.first.empty() && f.first == part) named.push_back(part);
      }
    }
    if (!named.empty()) {
      owners = named;
      ownerIndent = indent;
    } else if (owners.empty() || indent == std::string::npos || indent <= ownerIndent || skip > 0) {
      owners.clear();
    }
    for (std::size_t i = skip; i < words.size(); ++i) {
      std::string w = words[i];
      // Prose that names another command's options: "(mfp setup --flavour 98)".
      if ((w == "mfp" || w == "(mfp") && i + 1 < words.size() && words[i + 1] != command) {
        while (i < words.size() && words[i].back() != ')') ++i;
        continue;
      }
      const std::size_t dash = w.find("--");
      if (dash == std::string::npos || w.size() < dash + 3 || !std::isalpha(static_cast<unsigned char>(w[dash + 2])))
        continue;
      std::string name = w.substr(dash);
      while (!name.empty() && !std::isalnum(static_cast<unsigned char>(name.back()))) name.pop_back();
      std::string value;
      if (i + 1 < words.size() && words[i + 1][0] != '[' && words[i + 1][0] != '-' && words[i + 1][0] != '(' &&
          w.back() != ']' && w.back() != ';' && w.back() != ',' && w.back() != ')')
        value = SampleValue(words[i + 1]);
      if (name == "--help") continue;
      for (const Form& f : forms) {
        if (f.first == name) continue;  // the form's own word
        const bool mine = owners.empty() ? true
                                         : std::find(owners.begin(), owners.end(), f.first) != owners.end();
        if (mine) out[f.first].emplace_back(name, value);
      }
    }
  }
  return out;
}

// Every option a command's help names is one the command takes where the
// help places it: never refused as an unknown option. The commands run on
// a folder that holds no machine (and files, so that mfp setup leaves it
// alone), so none does more than read its command line.
TEST(MfpUsage, EveryOptionAHelpNamesIsTakenByItsCommand) {
  const std::map<std::string, std::vector<Form>> commands = {
      {"setup", {{"", ""}}},
      {"transcript", {{"", ""}}},
      {"windows", {{"", ""}}},
      {"replay", {{"", "job.spl"}}},
      {"journal98", {{"", "script.txt"}}},
      {"print", {{"", "file.txt"}}},
      {"print-dc", {{"", "image.png"}}},
      {"raster", {{"", "image.png"}}},
      {"device",
       {{"plug", "plug"}, {"unplug", "unplug"}, {"status", "status"}, {"fault", "fault clear"},
        {"load-paper", "load-paper"}, {"cartridge", "cartridge left 30"}, {"page", "page 0 1 p.png"},
        {"transcript", "transcript"}}},
      {"scanner",
       {{"show", "show"}, {"set", "set dpi=600"}, {"model", "model X"}, {"page", "page test"}, {"holder", "holder slide"},
        {"next", "next 1 none"}, {"reset", "reset"}, {"log", "log"}}},
      {"scan", {{"OUT.png", "out.png"}, {"--ui", "--ui script.txt out.png"}, {"--preview", "--preview out.png"}}},
      {"scan-to", {{"file", "file C:\\a.png"}, {"printer", "printer"}, {"app", "app C:\\v.exe"}, {"ocr", "ocr"}}},
      {"copy", {{"", ""}}},
      {"spooler", {{"jobs", "jobs"}}},
      {"print-spool", {{"", "job.spl"}}},
      {"rgb2cmyk", {{"", "1,2,3"}}},
      {"copy-test", {{"", "image.png"}}},
      {"maintain",
       {{"clean", "clean"}, {"align-page", "align-page"}, {"dot-counts", "dot-counts"}, {"cartridge-ids", "cartridge-ids"},
        {"align", "align"}, {"cartridge", "cartridge"}, {"colour", "colour"}, {"paper", "paper"}, {"version", "version"},
        {"connect", "connect"}, {"help", "help"}}},
      {"sample", {{"", "out.png"}}},
  };
  char pattern[] = "/tmp/mfp-options-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  fs::create_directories(dir / "root");
  std::ofstream(dir / "root" / "notes.txt") << "a folder of the user's, not a machine\n";
  auto run = [&](const std::string& args) {
    const std::string command = "cd '" + dir.string() + "' && MFP_ROOT='" + (dir / "root").string() + "' '" +
                                (mfp::testing::BinDir() / "mfp").string() + "' " + args + " > out 2> err";
    const int status = std::system(command.c_str());
    std::ifstream in(dir / "err");
    std::string first;
    std::getline(in, first);
    return std::pair{WEXITSTATUS(status), first};
  };
  for (const auto& [command, forms] : commands) {
    const std::string help = RunMfp(command + " --help").out;
    ASSERT_FALSE(help.empty()) << command;
    const auto options = OptionsByForm(help, forms, command);
    for (const Form& form : forms) {
      const std::string base = command + " " + form.words;
      // How the command refuses an option it does not take: by its name.
      const auto [unknownCode, unknown] = run(base + " --zz-unknown x");
      EXPECT_EQ(unknownCode, 2) << base << ": " << unknown;
      if (unknown.find("zz-unknown") == std::string::npos) {
        ADD_FAILURE() << base << ": an unknown option is not refused by its name: " << unknown;
        continue;
      }
      auto it = options.find(form.first);
      if (it == options.end()) continue;
      for (const auto& [name, value] : it->second) {
        std::string refusal = unknown;
        refusal.replace(refusal.find("zz-unknown"), std::strlen("zz-unknown"), name.substr(2));
        const auto [code, line] = run(base + " " + name + (value.empty() ? "" : " '" + value + "'"));
        EXPECT_NE(line, refusal) << base << " " << name << " " << value;
      }
    }
  }
  EXPECT_TRUE(fs::exists(dir / "root" / "notes.txt"));
  fs::remove_all(dir);
}

}  // namespace
