#include "platform/module/modules.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/afx/afx.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/text.h"
#include "platform/machine/machine.h"
#include "platform/module/imports.h"
#include "platform/user/user.h"

namespace mfp::platform {
namespace {

using DllMainFn = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

// The exit status of a process whose import could not be found.
constexpr UINT kStatusDllNotFound = 0xC0000135u;

class ModuleRecord : public KernelObject {
 public:
  ModuleRecord() : KernelObject(ObjectKind::Module) {}
  void* dl = nullptr;  // null: the main program
  dev_t device = 0;
  ino_t inode = 0;
  std::u16string windowsPath;
  std::string objectName;  // the loader's name of the object, to tell its symbols apart
  ModuleState* state = nullptr;
  DllMainFn dllMain = nullptr;
  HINSTANCE handle{};
  int references = 0;
  bool attached = false;
  // The import table its stub registered, and the modules loaded for it,
  // in the table's order.
  const char* const* importNames = nullptr;
  std::size_t importCount = 0;
  std::vector<HMODULE> imports;
};

// What an unloaded module that the dynamic linker keeps mapped registered
// when its static objects ran.
struct Registrations {
  ModuleState* state = nullptr;
  const char* const* importNames = nullptr;
  std::size_t importCount = 0;
};

struct Loader {
  // Recursive: a module's InitInstance may load further modules.
  std::recursive_mutex lock;
  std::vector<std::shared_ptr<ModuleRecord>> modules;  // in load order
  std::shared_ptr<ModuleRecord> main;
  std::vector<ModuleRecord*> loading;  // modules whose static objects run now
  // The states of unloaded modules that the dynamic linker keeps mapped (an
  // object with unique symbols cannot be unloaded), by object name: loaded
  // again, such a module runs no static object and so registers nothing.
  std::map<std::string, Registrations> retained;
};

Loader& TheLoader() {
  static auto* loader = new Loader;  // never destroyed: detach runs at exit
  return *loader;
}

bool Debug() {
  static const bool debug = std::getenv("MFP_DEBUG_LOADER") != nullptr;
  return debug;
}

std::shared_ptr<ModuleRecord> MainModule(Loader& loader) {
  if (!loader.main) {
    auto m = std::make_shared<ModuleRecord>();
    m->handle = HINSTANCE(HandleTable::Get().Insert(m));
    m->references = 1;
    loader.main = m;
  }
  return loader.main;
}

std::shared_ptr<ModuleRecord> FindByHandle(Loader& loader, HINSTANCE h) {
  if (!h) return MainModule(loader);
  auto m = HandleTable::Get().FindAs<ModuleRecord>(h.value, ObjectKind::Module);
  return m;
}

bool HasExtension(std::u16string_view name) { return FileNamePart(name).find(u'.') != std::u16string_view::npos; }

void Attach(ModuleRecord& m, bool* ok) {
  *ok = true;
  if (m.state) m.state->instance = m.handle;
  if (m.dllMain) *ok = m.dllMain(m.handle, DLL_PROCESS_ATTACH, nullptr) != FALSE;
  if (*ok && m.state && m.state->app) {
    m.state->app->m_hInstance = m.handle;
    *ok = m.state->app->InitInstance() != FALSE;
  }
  m.attached = true;
}

void Detach(ModuleRecord& m) {
  if (!m.attached) return;
  m.attached = false;
  if (m.state && m.state->app) m.state->app->ExitInstance();
  if (m.dllMain) m.dllMain(m.handle, DLL_PROCESS_DETACH, nullptr);
}

// At process exit every module still loaded is detached, last loaded first,
// as the original does before the process ends. Registered after each load,
// so that it runs before the static destructors of the module just loaded.
void DetachAllAtExit() {
  auto& loader = TheLoader();
  std::lock_guard lock(loader.lock);
  for (auto it = loader.modules.rbegin(); it != loader.modules.rend(); ++it) Detach(**it);
}

// Closes the module's object; when the dynamic linker keeps it mapped, its
// state is kept for the next load.
void Unload(Loader& loader, ModuleRecord& m) {
  ::dlclose(m.dl);
  m.dl = nullptr;
  if (!m.state && !m.importNames) return;
  if (void* still = ::dlopen(m.objectName.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
    ::dlclose(still);
    loader.retained[m.objectName] = Registrations{m.state, m.importNames, m.importCount};
  }
}

// Releases the imports of a module, last loaded first.
void ReleaseImports(ModuleRecord& m) {
  for (auto it = m.imports.rbegin(); it != m.imports.rend(); ++it) FreeLibrary(*it);
  m.imports.clear();
}

// The symbol belongs to the module's own object, not to one it depends on.
bool SymbolIsOwn(const ModuleRecord& m, void* symbol) {
  Dl_info info;
  if (!dladdr(symbol, &info) || !info.dli_fname) return false;
  return m.objectName == info.dli_fname;
}

std::u16string ExecutableWindowsPath() {
  if (const char* image = std::getenv("MFP_IMAGE"); image && *image) return Utf8ToUtf16(image);
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return u"C:\\PROGRAM.EXE";
  buf[n] = 0;
  std::filesystem::path exe(buf);
  if (auto windows = WindowsPathOf(exe)) return *windows;
  return u"C:\\" + Utf8ToUtf16(exe.filename().string());
}

bool LoadImports(ModuleRecord& m, std::u16string* missing);

// Loads a module; a bare name is looked for in `firstFolder` (an
// importer's folder) before the search order.
HMODULE ModulesLoad(std::u16string name, std::u16string_view firstFolder = {}) {
  if (name.empty()) return Fail(ERROR_INVALID_PARAMETER, HMODULE{});
  if (!name.empty() && name.back() == u'.') {
    name.pop_back();  // a trailing dot: no extension
  } else if (!HasExtension(name)) {
    name += u".dll";
  }
  auto& loader = TheLoader();
  std::lock_guard lock(loader.lock);
  bool bare = name.find_first_of(u"\\/:") == std::u16string::npos;
  if (bare) {
    for (auto& m : loader.modules) {
      if (EqualsNoCase(FileNamePart(m->windowsPath), name)) {
        ++m->references;
        return m->handle;
      }
    }
  }
  std::vector<std::u16string> paths = bare ? SearchCandidates(name) : std::vector<std::u16string>{name};
  if (bare && !firstFolder.empty()) paths.insert(paths.begin(), JoinWindowsPath(firstFolder, name));
  std::optional<MappedPath> found;
  struct stat st = {};
  DWORD error = ERROR_MOD_NOT_FOUND;
  for (auto& p : paths) {
    DWORD e = 0;
    auto mapped = MapPath(p, &e);
    // A module runs only from its owner's own file: a link planted in its
    // place, or another user's file, is never loaded.
    if (mapped && ::lstat(mapped->host.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_uid != ::geteuid())) {
        if (Debug()) std::fprintf(stderr, "LoadLibrary %s: not the owner's own file\n", mapped->host.c_str());
        return Fail(ERROR_ACCESS_DENIED, HMODULE{});
      }
      if (S_ISREG(st.st_mode)) {
        found = mapped;
        break;
      }
    }
    if (!bare && !mapped) error = e;
  }
  if (!found) return Fail(error, HMODULE{});
  for (auto& m : loader.modules) {
    if (m->device == st.st_dev && m->inode == st.st_ino) {
      ++m->references;
      return m->handle;
    }
  }

  auto record = std::make_shared<ModuleRecord>();
  record->windowsPath = found->windows;
  record->device = st.st_dev;
  record->inode = st.st_ino;
  loader.loading.push_back(record.get());
  void* dl = ::dlopen(found->host.c_str(), RTLD_NOW | RTLD_LOCAL);
  loader.loading.pop_back();
  if (!dl) {
    if (Debug()) std::fprintf(stderr, "LoadLibrary %s: %s\n", found->host.c_str(), ::dlerror());
    return Fail(ERROR_BAD_EXE_FORMAT, HMODULE{});
  }
  record->dl = dl;
  link_map* map = nullptr;
  if (::dlinfo(dl, RTLD_DI_LINKMAP, &map) == 0 && map) record->objectName = map->l_name;
  if (void* entry = ::dlsym(dl, "DllMain"); entry && SymbolIsOwn(*record, entry)) {
    record->dllMain = reinterpret_cast<DllMainFn>(entry);
  }
  if (record->state || record->importNames) {
    loader.retained.erase(record->objectName);
  } else if (auto kept = loader.retained.find(record->objectName); kept != loader.retained.end()) {
    // Loaded again while still mapped from before: its static objects did
    // not run this time, and what it registered is what they did then.
    record->state = kept->second.state;
    record->importNames = kept->second.importNames;
    record->importCount = kept->second.importCount;
  }
  // Its imports come before it, so that they are attached first and, at
  // process exit, detached after it.
  if (std::u16string missing; !LoadImports(*record, &missing)) {
    if (Debug()) std::fprintf(stderr, "LoadLibrary %s: import %s missing\n", found->host.c_str(),
                              Utf16ToUtf8(missing).c_str());
    Unload(loader, *record);
    return Fail(ERROR_MOD_NOT_FOUND, HMODULE{});
  }
  std::uint32_t id = HandleTable::Get().Insert(record);
  if (id == 0) {
    ReleaseImports(*record);
    Unload(loader, *record);
    return Fail(ERROR_NOT_ENOUGH_MEMORY, HMODULE{});
  }
  record->handle = HINSTANCE(id);
  record->references = 1;
  loader.modules.push_back(record);
  std::atexit(DetachAllAtExit);

  bool ok = true;
  Attach(*record, &ok);
  if (!ok) {
    // A module that refuses its load is detached and unloaded again.
    Detach(*record);
    loader.modules.pop_back();
    HandleTable::Get().Remove(id);
    Unload(loader, *record);
    ReleaseImports(*record);
    return Fail(ERROR_DLL_INIT_FAILED, HMODULE{});
  }
  return record->handle;
}

std::u16string ModulesFolderOf(std::u16string_view path) {
  auto slash = path.find_last_of(u'\\');
  return std::u16string(slash == std::u16string_view::npos ? std::u16string_view{} : path.substr(0, slash));
}

// Loads the module's import table in order; on a missing import releases
// those already loaded and names it.
bool LoadImports(ModuleRecord& m, std::u16string* missing) {
  std::u16string folder = ModulesFolderOf(m.dl ? m.windowsPath : ProgramImagePath());
  for (std::size_t i = 0; i < m.importCount; ++i) {
    std::u16string name = Wide(m.importNames[i]);
    HMODULE h = ModulesLoad(name, folder);
    if (!h) {
      ReleaseImports(m);
      *missing = std::move(name);
      return false;
    }
    m.imports.push_back(h);
  }
  return true;
}

// The system's box for a program whose import is missing; the process
// then ends as the original's loader ends it.
[[noreturn]] void FailProgramStart(std::u16string_view missing) {
  std::u16string path;
  for (auto& candidate : SearchCandidates(u"")) {
    std::u16string_view folder(candidate);
    while (!folder.empty() && folder.back() == u'\\') folder.remove_suffix(1);
    if (!path.empty()) path += u';';
    path += folder;
  }
  std::u16string caption = std::u16string(FileNamePart(ProgramImagePath())) + u" - Unable To Locate DLL";
  std::u16string text = u"The dynamic link library " + std::u16string(missing) +
                        u" could not be found in the specified path " + path + u".";
  MessageBoxW(HWND{}, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
  ExitProcess(kStatusDllNotFound);
}

template <class C>
DWORD CopyModulePath(std::u16string_view path, C* buffer, DWORD size) {
  std::basic_string<C> out = TextAs<C>(path);
  if (!buffer || size == 0) return Fail(ERROR_INSUFFICIENT_BUFFER, DWORD{0});
  std::size_t n = CopyTruncated<C>(out, buffer, size);
  if (n < out.size()) return Fail(ERROR_INSUFFICIENT_BUFFER, size);
  SetError(ERROR_SUCCESS);
  return static_cast<DWORD>(n);
}

template <class C>
int CopyModuleString(HINSTANCE module, UINT id, C* buffer, int size) {
  if (!buffer) return Fail(ERROR_INVALID_PARAMETER, 0);
  std::u16string text;
  if (!detail::LoadModuleString(module, id, &text)) {
    if (size > 0) buffer[0] = 0;
    return Fail(ERROR_RESOURCE_NAME_NOT_FOUND, 0);
  }
  if (size <= 0) return Fail(ERROR_INVALID_PARAMETER, 0);
  std::basic_string<C> out = TextAs<C>(text);
  return static_cast<int>(CopyTruncated<C>(out, buffer, static_cast<std::size_t>(size)));
}

}  // namespace

std::vector<std::u16string> SearchCandidates(std::u16string_view name) {
  std::vector<std::u16string> out;
  auto settings = CurrentMachine()->settings;
  std::u16string program = ProgramImagePath();
  auto slash = program.find_last_of(u'\\');
  if (slash != std::u16string::npos) out.push_back(JoinWindowsPath(program.substr(0, slash), name));
  out.push_back(JoinWindowsPath(CurrentDirectoryPath(), name));
  out.push_back(JoinWindowsPath(settings.systemDirectory, name));
  out.push_back(JoinWindowsPath(settings.windowsDirectory, name));
  return out;
}

std::u16string ProgramImagePath() {
  static const std::u16string path = ExecutableWindowsPath();
  return path;
}

ModuleState* StateOfModule(HINSTANCE module) {
  auto& loader = TheLoader();
  std::lock_guard lock(loader.lock);
  auto m = FindByHandle(loader, module);
  return m ? m->state : nullptr;
}

CWinApp* ModuleAppOfProgram() {
  auto& loader = TheLoader();
  std::lock_guard lock(loader.lock);
  auto main = MainModule(loader);
  return main->state ? main->state->app : nullptr;
}

void detail::RegisterModuleState(ModuleState* state) {
  auto& loader = TheLoader();
  std::lock_guard lock(loader.lock);
  if (!loader.loading.empty()) {
    loader.loading.back()->state = state;
    return;
  }
  auto main = MainModule(loader);
  main->state = state;
  state->instance = main->handle;
}

void detail::RegisterImports(const char* const* names, std::size_t count) {
  auto& loader = TheLoader();
  std::lock_guard lock(loader.lock);
  if (!loader.loading.empty()) {
    loader.loading.back()->importNames = names;
    loader.loading.back()->importCount = count;
    return;
  }
  // The running program: its imports load now, before main.
  auto main = MainModule(loader);
  main->importNames = names;
  main->importCount = count;
  if (std::u16string missing; !LoadImports(*main, &missing)) FailProgramStart(missing);
}

FARPROC detail::BindImport(HINSTANCE importer, const char* dll, const char* proc) {
  if (!dll) return Fail(ERROR_INVALID_PARAMETER, FARPROC{});
  std::u16string wanted = Wide(dll);
  if (!HasExtension(wanted)) wanted += u".dll";
  HMODULE found{};
  {
    auto& loader = TheLoader();
    std::lock_guard lock(loader.lock);
    auto m = FindByHandle(loader, importer);
    if (!m) return Fail(ERROR_INVALID_HANDLE, FARPROC{});
    for (std::size_t i = 0; i < m->imports.size(); ++i) {
      std::u16string name = Wide(m->importNames[i]);
      if (!HasExtension(name)) name += u".dll";
      if (EqualsNoCase(FileNamePart(name), FileNamePart(wanted))) found = m->imports[i];
    }
  }
  if (!found) return Fail(ERROR_MOD_NOT_FOUND, FARPROC{});
  return GetProcAddress(found, proc);
}

bool detail::LoadModuleString(HINSTANCE module, UINT id, std::u16string* text) {
  ModuleState* state = StateOfModule(module);
  if (!state) return false;
  for (StringTable* t = state->strings; t; t = t->next) {
    for (std::size_t i = 0; i < t->count; ++i) {
      if (t->entries[i].id == id) {
        *text = t->entries[i].text;
        return true;
      }
    }
  }
  return false;
}

}  // namespace mfp::platform

using namespace mfp::platform;

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR file) { return file ? ModulesLoad(Wide(file)) : Fail(ERROR_INVALID_PARAMETER, HMODULE{}); }
HMODULE WINAPI LoadLibraryW(LPCWSTR file) {
  return file ? ModulesLoad(Wide(file)) : Fail(ERROR_INVALID_PARAMETER, HMODULE{});
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  auto& loader = TheLoader();
  std::lock_guard lock(loader.lock);
  auto m = module ? FindByHandle(loader, module) : nullptr;
  if (!m || !m->dl) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (--m->references > 0) return TRUE;
  Detach(*m);
  std::erase(loader.modules, m);
  HandleTable::Get().Remove(module.value);
  Unload(loader, *m);
  ReleaseImports(*m);
  return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  if (!name || IS_INTRESOURCE(name)) return Fail(ERROR_PROC_NOT_FOUND, FARPROC{});
  auto& loader = TheLoader();
  std::lock_guard lock(loader.lock);
  auto m = module ? FindByHandle(loader, module) : nullptr;
  if (!m || !m->dl) return Fail(ERROR_INVALID_HANDLE, FARPROC{});
  void* symbol = ::dlsym(m->dl, name);
  if (!symbol || !SymbolIsOwn(*m, symbol)) return Fail(ERROR_PROC_NOT_FOUND, FARPROC{});
  return reinterpret_cast<FARPROC>(symbol);
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  auto& loader = TheLoader();
  std::lock_guard lock(loader.lock);
  auto m = FindByHandle(loader, module);
  if (!m) return Fail(ERROR_INVALID_HANDLE, DWORD{0});
  return CopyModulePath(m->dl ? m->windowsPath : ProgramImagePath(), buffer, size);
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  auto& loader = TheLoader();
  std::lock_guard lock(loader.lock);
  auto m = FindByHandle(loader, module);
  if (!m) return Fail(ERROR_INVALID_HANDLE, DWORD{0});
  return CopyModulePath(m->dl ? m->windowsPath : ProgramImagePath(), buffer, size);
}

static HMODULE FindLoaded(std::u16string name) {
  auto& loader = TheLoader();
  std::lock_guard lock(loader.lock);
  if (!HasExtension(name)) name += u".dll";
  bool bare = name.find_first_of(u"\\/:") == std::u16string::npos;
  for (auto& m : loader.modules) {
    if (bare ? EqualsNoCase(FileNamePart(m->windowsPath), name) : EqualsNoCase(m->windowsPath, name)) return m->handle;
  }
  if (EqualsNoCase(bare ? FileNamePart(ProgramImagePath()) : std::u16string_view(ProgramImagePath()), name)) {
    return MainModule(loader)->handle;
  }
  return Fail(ERROR_MOD_NOT_FOUND, HMODULE{});
}

HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
  if (!name) {
    auto& loader = TheLoader();
    std::lock_guard lock(loader.lock);
    return MainModule(loader)->handle;
  }
  return FindLoaded(Wide(name));
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR name) {
  if (!name) return GetModuleHandleA(nullptr);
  return FindLoaded(Wide(name));
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE) { return TRUE; }

int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
  return CopyModuleString(instance, id, buffer, size);
}

int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
  return CopyModuleString(instance, id, buffer, size);
}

}  // extern "C"
