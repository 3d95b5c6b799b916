// Twain_32.dll, the acquisition protocol's source manager in the Windows
// folder: it opens and closes for the application (OPENDSM, CLOSEDSM),
// finds the data sources (the .ds files under <Windows>\Twain_32 and its
// folders) and reports their identities, opens and closes them, and hands
// every other triplet addressed to an open source to that source's
// DS_Entry.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/machine/control.h"
#include "platform/twain/twain.h"

namespace {

// Keeps a list of the data sources found on the machine and passes calls on to those that are
// open. A call enters at DSM_Entry: without a destination it is for the manager and goes through
// SourceManagerControl and Identity, with one it goes to the entry point of the open source with
// that id. All calls share one Manager, guarded by its lock, whose condition field holds the
// reason for the manager's last failure until it is read or replaced. The manager must be opened
// before sources can be listed or opened, and can close only after they are closed.
struct Source {
  std::string path;  // its Windows path
  TW_IDENTITY identity{};
};

// A source that is in use. The module stays loaded as long as this record is in the open list,
// since `entry` points into it.
struct OpenSource {
  TW_UINT32 id = 0;
  HMODULE module{};
  DSENTRYPROC entry = nullptr;
};

// The state the calls share. It is read and changed with `lock` held, which DSM_Entry takes on
// behalf of the functions below.
struct Manager {
  std::mutex lock;
  int state = 2;  // 2 loaded, 3 open
  TW_UINT16 condition = TWCC_SUCCESS;
  TW_UINT32 appId = 0;
  std::vector<Source> sources;
  std::size_t next = 0;  // GETNEXT's place in `sources`
  std::vector<OpenSource> open;
};

Manager& TheManager() {
  static Manager manager;
  return manager;
}

std::string WindowsFolder() {
  char folder[MAX_PATH] = {};
  UINT n = GetWindowsDirectoryA(folder, MAX_PATH);
  // On success the result is the length without the ending null; a value of MAX_PATH or more means
  // the buffer was too small, and gives an empty string like a failure.
  return n && n < MAX_PATH ? std::string(folder, n) : std::string();
}

bool IsSourceFile(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  // The extension is compared in lower case, so SCAN.DS counts too. The unsigned char parameter
  // keeps bytes above 127 from reaching tolower as negative numbers.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".ds";
}

// The identity a source reports of itself, asked with the library loaded
// for the moment.
bool AskIdentity(const std::string& path, TW_IDENTITY* origin, TW_IDENTITY* identity) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) return false;
  auto entry = reinterpret_cast<DSENTRYPROC>(GetProcAddress(module, "DS_Entry"));
  // The identity is written into the caller's record, so it stays usable after the library is
  // released.
  bool ok = entry && entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_GET, identity) == TWRC_SUCCESS;
  FreeLibrary(module);
  return ok;
}

// The sources found now, in folder order; each gets the id it keeps while
// the manager is open.
void FindSources(Manager& m, TW_IDENTITY* origin) {
  m.sources.clear();
  const std::string twain = WindowsFolder() + "\\Twain_32";
  auto host = mfp::platform::HostPath(std::string_view(twain));
  if (!host) return;
  std::vector<std::string> paths;
  std::error_code ec;
  // With the error code given, a folder that cannot be opened yields an empty loop instead of an
  // exception, and so simply no sources.
  for (const auto& entry : std::filesystem::directory_iterator(*host, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ec) && IsSourceFile(entry.path())) paths.push_back(twain + "\\" + name);
    // Folders are searched one level deep: Twain_32\a\b.ds is found, a file in a folder below that
    // is not.
    if (!entry.is_directory(ec)) continue;
    std::error_code inner;
    for (const auto& file : std::filesystem::directory_iterator(entry.path(), inner))
      if (file.is_regular_file(inner) && IsSourceFile(file.path()))
        paths.push_back(twain + "\\" + name + "\\" + file.path().filename().string());
  }
  // Directory iteration has no fixed order. Sorting makes the ids, and the default source at the
  // front, the same for the same set of files.
  std::sort(paths.begin(), paths.end());
  // Ids follow the application's: with appId 1 the first source gets 2 and the next 3. A file that
  // gives no identity is skipped without using up an id.
  TW_UINT32 id = m.appId + 1;
  for (const auto& path : paths) {
    Source s{path, {}};
    if (!AskIdentity(path, origin, &s.identity)) continue;
    s.identity.Id = id++;
    m.sources.push_back(s);
  }
}

// Stores the reason for a later DAT_STATUS call and returns the general failure code, so callers
// can fail in one statement.
TW_UINT16 Fail(Manager& m, TW_UINT16 condition) {
  m.condition = condition;
  return TWRC_FAILURE;
}

TW_UINT16 Succeed(Manager& m, TW_UINT16 rc = TWRC_SUCCESS) {
  m.condition = TWCC_SUCCESS;
  return rc;
}

// Picks the source a request means. No record or an empty product name takes the first in the
// list; otherwise the first source with the same nonzero id or the same product name wins. The
// pointer is into m.sources and lasts only until that list changes.
const Source* Chosen(const Manager& m, const TW_IDENTITY* wanted) {
  if (m.sources.empty()) return nullptr;
  if (!wanted || wanted->ProductName[0] == 0) return &m.sources.front();
  for (const auto& s : m.sources)
    if ((wanted->Id != 0 && s.identity.Id == wanted->Id) ||
        std::strncmp(s.identity.ProductName, wanted->ProductName, sizeof wanted->ProductName) == 0)
      return &s;
  return nullptr;
}

TW_UINT16 OpenDs(Manager& m, TW_IDENTITY* origin, TW_IDENTITY* wanted) {
  if (!wanted) return Fail(m, TWCC_BADVALUE);
  // An application may open a source by name without listing the sources first, so the search is
  // made here when the list is empty.
  if (m.sources.empty()) FindSources(m, origin);
  const Source* s = Chosen(m, wanted);
  if (!s) return Fail(m, TWCC_NODS);
  if (std::any_of(m.open.begin(), m.open.end(), [&](const OpenSource& o) { return o.id == s->identity.Id; }))
    return Fail(m, TWCC_MAXCONNECTIONS);
  OpenSource o{s->identity.Id, LoadLibraryA(s->path.c_str()), nullptr};
  if (!o.module) return Fail(m, TWCC_NODS);
  o.entry = reinterpret_cast<DSENTRYPROC>(GetProcAddress(o.module, "DS_Entry"));
  // The source is given a copy, so whatever it writes there does not alter the entry in the list.
  TW_IDENTITY identity = s->identity;
  if (!o.entry || o.entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity) != TWRC_SUCCESS) {
    // The status is asked before the library is released. BUMMER stands in when there is no entry
    // point, when the source leaves the status untouched, or when it reports condition 0 despite
    // failing.
    TW_STATUS status{TWCC_BUMMER, 0};
    if (o.entry) o.entry(origin, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    FreeLibrary(o.module);
    return Fail(m, status.ConditionCode ? status.ConditionCode : TWCC_BUMMER);
  }
  *wanted = s->identity;
  m.open.push_back(o);
  return Succeed(m);
}

TW_UINT16 CloseDs(Manager& m, TW_IDENTITY* origin, TW_IDENTITY* which) {
  if (!which) return Fail(m, TWCC_BADVALUE);
  auto it = std::find_if(m.open.begin(), m.open.end(), [&](const OpenSource& o) { return o.id == which->Id; });
  if (it == m.open.end()) return Fail(m, TWCC_NODS);
  TW_UINT16 rc = it->entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, which);
  // A source that refuses to close stays loaded and in the open list, so the application can try
  // again, and its own condition code becomes the manager's.
  if (rc != TWRC_SUCCESS) {
    TW_STATUS status{TWCC_BUMMER, 0};
    it->entry(origin, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return Fail(m, status.ConditionCode);
  }
  FreeLibrary(it->module);
  m.open.erase(it);
  return Succeed(m);
}

TW_UINT16 Identity(Manager& m, TW_IDENTITY* origin, TW_UINT16 msg, TW_IDENTITY* data) {
  if (m.state < 3) return Fail(m, TWCC_SEQERROR);
  switch (msg) {
    case MSG_OPENDS:
      return OpenDs(m, origin, data);
    case MSG_CLOSEDS:
      return CloseDs(m, origin, data);
    case MSG_GETFIRST:
      // Starting a listing searches the folders anew, then falls through to hand out the first
      // entry. With no sources the answer is TWRC_ENDOFLIST, which counts as success and not as a
      // failure.
      FindSources(m, origin);
      m.next = 0;
      [[fallthrough]];
    case MSG_GETNEXT:
      if (!data) return Fail(m, TWCC_BADVALUE);
      if (m.next >= m.sources.size()) return Succeed(m, TWRC_ENDOFLIST);
      *data = m.sources[m.next++].identity;
      return Succeed(m);
    case MSG_GETDEFAULT:
    case MSG_USERSELECT: {
      // No chooser to show: the default is the first source found.
      if (!data) return Fail(m, TWCC_BADVALUE);
      if (m.sources.empty()) FindSources(m, origin);
      if (m.sources.empty()) return Fail(m, TWCC_NODS);
      *data = m.sources.front().identity;
      return Succeed(m);
    }
    default:
      return Fail(m, TWCC_BADPROTOCOL);
  }
}

TW_UINT16 SourceManagerControl(Manager& m, TW_IDENTITY* origin, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  switch (dat) {
    case DAT_PARENT:
      if (msg == MSG_OPENDSM) {
        // State 2 is the only one from which the manager opens, so a second OPENDSM without a
        // close between is a sequence error.
        if (m.state != 2) return Fail(m, TWCC_SEQERROR);
        m.state = 3;
        m.appId = 1;
        if (origin) origin->Id = m.appId;
        return Succeed(m);
      }
      if (msg == MSG_CLOSEDSM) {
        // Closing is refused while a source is open, since its library would otherwise remain
        // loaded with the manager closed.
        if (m.state != 3 || !m.open.empty()) return Fail(m, TWCC_SEQERROR);
        m.state = 2;
        m.sources.clear();
        return Succeed(m);
      }
      return Fail(m, TWCC_BADPROTOCOL);
    case DAT_STATUS:
      if (msg != MSG_GET || !data) return Fail(m, TWCC_BADVALUE);
      *static_cast<TW_STATUS*>(data) = TW_STATUS{m.condition, 0};
      // Reading the condition clears it, so a second request reports success. This case works in
      // either state, which lets an application learn why opening failed.
      m.condition = TWCC_SUCCESS;
      return TWRC_SUCCESS;
    case DAT_IDENTITY:
      return Identity(m, origin, msg, static_cast<TW_IDENTITY*>(data));
    default:
      return Fail(m, TWCC_BADPROTOCOL);
  }
}

}  // namespace

MFP_EXPORT TW_UINT16 WINAPI DSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat,
                                      TW_UINT16 msg, TW_MEMREF data) {
  Manager& m = TheManager();
  DSENTRYPROC entry = nullptr;
  {
    std::lock_guard guard(m.lock);
    // Without a destination only the control group makes sense; image calls need an open source.
    if (!dest) return dg == DG_CONTROL ? SourceManagerControl(m, origin, dat, msg, data) : Fail(m, TWCC_BADPROTOCOL);
    if (m.state < 3) return Fail(m, TWCC_SEQERROR);
    auto it = std::find_if(m.open.begin(), m.open.end(), [&](const OpenSource& o) { return o.id == dest->Id; });
    if (it == m.open.end()) return Fail(m, TWCC_BADDEST);
    entry = it->entry;
  }
  // The source's answer, outside the lock: it may call back.
  return entry(origin, dg, dat, msg, data);
}
