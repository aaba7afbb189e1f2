/*
 * Loads the FFmpeg shared libraries at run time with dlopen, resolves each listed export with
 * dlsym into the process-wide table FF, and checks each runtime version against the headers before
 * marking a library bound. TFFLoader keeps per-library state (module handle and bound flag), the
 * search folder and the last error text. LoadLib opens a library, binds it into a scratch block,
 * commits it, checks its version and then runs the post-load steps other units registered for it.
 * Any failure unbinds and closes that library, and LoadLibs then unloads its whole set. The file
 * also holds the per-thread interrupt registrations that InterruptCallback consults, the two
 * engine locks, and a static unit object that disables enabled floating-point exceptions at start
 * and restores them at end.
 */
#include "FFLoad.h"

#include "MyUtils.h"

#include <dlfcn.h>
#include <fenv.h>
#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

// Has static storage, so every function pointer starts as nullptr and stays so until BindLibrary
// commits its block.
TFFApi FF;

namespace {

struct TLibraryRow {
  const char* Name;
  // Used both as the exact major the runtime must report and as the soname suffix in
  // LibraryFileName.
  int Major;
  int Minor;  // the headers' minor: the runtime must not be older
};

// Rows in dependency order; majors and minors from the headers we build with.
constexpr TLibraryRow LibraryTable[LibraryCount] = {
    {"avutil", LIBAVUTIL_VERSION_MAJOR, LIBAVUTIL_VERSION_MINOR},
    {"swresample", LIBSWRESAMPLE_VERSION_MAJOR, LIBSWRESAMPLE_VERSION_MINOR},
    {"swscale", LIBSWSCALE_VERSION_MAJOR, LIBSWSCALE_VERSION_MINOR},
    {"postproc", LIBPOSTPROC_VERSION_MAJOR, LIBPOSTPROC_VERSION_MINOR},
    {"avcodec", LIBAVCODEC_VERSION_MAJOR, LIBAVCODEC_VERSION_MINOR},
    {"avformat", LIBAVFORMAT_VERSION_MAJOR, LIBAVFORMAT_VERSION_MINOR},
    {"avfilter", LIBAVFILTER_VERSION_MAJOR, LIBAVFILTER_VERSION_MINOR},
    {"avdevice", 59, 0},
};

// Resolves one export by name and stores it in the matching typed member; target is written only
// after dlsym succeeded.
template <typename T>
void BindFunction(const std::string& libraryFile, void* module, const char* exportName, T& target) {
  // Clears any stale error, so the dlerror() read after a failed lookup belongs to this dlsym.
  dlerror();
  void* p = dlsym(module, exportName);
  if (p == nullptr) {
    const char* err = dlerror();
    throw std::runtime_error(FormatText("Load function %s@%s error: %s", exportName, libraryFile,
                                        err ? err : "symbol not found"));
  }
  target = reinterpret_cast<T>(p);
}

// Expands to one BindFunction call per export and relies on the enclosing function naming its
// parameters file, module and t.
#define FF_BIND_EXPORT(name) BindFunction(file, module, #name, t.name);

template <typename Block>
void BindBlock(TLibraryId id, const std::string& file, void* module, Block& t);

template <> void BindBlock(TLibraryId, const std::string& file, void* module, TFFAvutil& t) {
  FF_AVUTIL_EXPORTS(FF_BIND_EXPORT)
}
template <> void BindBlock(TLibraryId, const std::string& file, void* module, TFFSwresample& t) {
  FF_SWRESAMPLE_EXPORTS(FF_BIND_EXPORT)
}
template <> void BindBlock(TLibraryId, const std::string& file, void* module, TFFSwscale& t) {
  FF_SWSCALE_EXPORTS(FF_BIND_EXPORT)
}
template <> void BindBlock(TLibraryId, const std::string& file, void* module, TFFAvcodec& t) {
  FF_AVCODEC_EXPORTS(FF_BIND_EXPORT)
}
template <> void BindBlock(TLibraryId, const std::string& file, void* module, TFFAvformat& t) {
  FF_AVFORMAT_EXPORTS(FF_BIND_EXPORT)
}
template <> void BindBlock(TLibraryId, const std::string& file, void* module, TFFAvfilter& t) {
  FF_AVFILTER_EXPORTS(FF_BIND_EXPORT)
}
template <> void BindBlock(TLibraryId, const std::string& file, void* module, TFFAvdevice& t) {
  FF_AVDEVICE_EXPORTS(FF_BIND_EXPORT)
}
#undef FF_BIND_EXPORT

// Binds into a scratch block and commits only when every export was found.
template <typename Block>
void BindAndCommit(TLibraryId id, const std::string& file, void* module, Block& live) {
  Block scratch;
  BindBlock(id, file, module, scratch);
  // Reached only when BindBlock did not throw, so after a missing export the live block keeps
  // whatever it held before.
  live = scratch;
}

void BindLibrary(TLibraryId id, const std::string& file, void* module) {
  switch (id) {
    case libAvutil: BindAndCommit(id, file, module, static_cast<TFFAvutil&>(FF)); break;
    case libSwresample: BindAndCommit(id, file, module, static_cast<TFFSwresample&>(FF)); break;
    case libSwscale: BindAndCommit(id, file, module, static_cast<TFFSwscale&>(FF)); break;
    // libpostproc has no exports in the table; it is only opened and closed.
    case libPostproc: break;
    case libAvcodec: BindAndCommit(id, file, module, static_cast<TFFAvcodec&>(FF)); break;
    case libAvformat: BindAndCommit(id, file, module, static_cast<TFFAvformat&>(FF)); break;
    case libAvfilter: BindAndCommit(id, file, module, static_cast<TFFAvfilter&>(FF)); break;
    case libAvdevice: BindAndCommit(id, file, module, static_cast<TFFAvdevice&>(FF)); break;
    case LibraryCount: break;
  }
}

void UnbindLibrary(TLibraryId id) {
  switch (id) {
    // Value-initialising a block resets every member to nullptr through the member defaults.
    case libAvutil: static_cast<TFFAvutil&>(FF) = TFFAvutil{}; break;
    case libSwresample: static_cast<TFFSwresample&>(FF) = TFFSwresample{}; break;
    case libSwscale: static_cast<TFFSwscale&>(FF) = TFFSwscale{}; break;
    case libPostproc: break;
    case libAvcodec: static_cast<TFFAvcodec&>(FF) = TFFAvcodec{}; break;
    case libAvformat: static_cast<TFFAvformat&>(FF) = TFFAvformat{}; break;
    case libAvfilter: static_cast<TFFAvfilter&>(FF) = TFFAvfilter{}; break;
    case libAvdevice: static_cast<TFFAvdevice&>(FF) = TFFAvdevice{}; break;
    case LibraryCount: break;
  }
}

// The runtime library's version; 0 where the table binds none.
unsigned RuntimeVersion(TLibraryId id) {
  switch (id) {
    case libAvutil: return FF.avutil_version();
    case libSwresample: return FF.swresample_version();
    case libSwscale: return FF.swscale_version();
    case libAvcodec: return FF.avcodec_version();
    case libAvformat: return FF.avformat_version();
    case libAvfilter: return FF.avfilter_version();
    case libAvdevice: return FF.avdevice_version();
    // Covers libPostproc and LibraryCount, so CheckVersion skips both.
    default: return 0;
  }
}

// Field offsets of the structures we read depend on the version: the major
// must match the headers and the minor must not be older.
void CheckVersion(TLibraryId id, const std::string& path) {
  const unsigned v = RuntimeVersion(id);
  if (v == 0) return;
  // The runtime packs a version as major<<16 | minor<<8 | micro. For example, 60.3.100 is 3932160
  // + 768 + 100 = 3933028, which unpacks back to 60, 3 and 100. A header row of 60.3 accepts it,
  // and a row of 60.4 rejects it.
  const int major = static_cast<int>(v >> 16), minor = static_cast<int>((v >> 8) & 0xFF),
            micro = static_cast<int>(v & 0xFF);
  // LibraryTable is indexed by TLibraryId, so its rows must stay in the enum's order.
  const auto& row = LibraryTable[id];
  if (major != row.Major || minor < row.Minor)
    throw std::runtime_error(FormatText("Load library %s error: version %d.%d.%d found, %d.%d or later needed",
                                        path, major, minor, micro, row.Major, row.Minor));
}

struct TPostLoadRegistration {
  int Id;
  TLibraryId Library;
  TPostLoadStep Step;
};

struct TPostLoadSteps {
  std::mutex Lock;
  // Starts at 1, so 0 is never handed out as a registration id.
  int NextId = 1;
  std::vector<TPostLoadRegistration> List;
};

TPostLoadSteps& PostLoadSteps() {
  static TPostLoadSteps steps;
  return steps;
}

void PostLoad(TLibraryId id) {
  // Copied first: a step may log, and logging must not wait behind this lock.
  std::vector<TPostLoadStep> due;
  {
    auto& steps = PostLoadSteps();
    std::lock_guard lock(steps.Lock);
    // List order is registration order, so the steps of one library run in the order they were
    // added.
    for (const auto& r : steps.List)
      if (r.Library == id) due.push_back(r.Step);
  }
  // A step that calls AddPostLoadStep or RemovePostLoadStep does not deadlock here, because the
  // lock was released before the first step runs.
  for (const auto& step : due) step();
}

}  // namespace

int AddPostLoadStep(TLibraryId id, TPostLoadStep step) {
  auto& steps = PostLoadSteps();
  std::lock_guard lock(steps.Lock);
  // Ids only grow and are never reused, so removing one registration cannot hit a later one.
  const int registration = steps.NextId++;
  steps.List.push_back({registration, id, std::move(step)});
  return registration;
}

void RemovePostLoadStep(int registration) {
  auto& steps = PostLoadSteps();
  std::lock_guard lock(steps.Lock);
  // An id that is unknown or already removed matches nothing and leaves the list unchanged.
  steps.List.erase(std::remove_if(steps.List.begin(), steps.List.end(),
                                  [registration](const TPostLoadRegistration& r) { return r.Id == registration; }),
                   steps.List.end());
}

// Never destroyed: a detached engine thread may still take them while the
// process ends.
TEngineLock& GlobalPreviewLock() {
  static auto* lock = new TEngineLock;
  return *lock;
}

TEngineLock& GlobalCodecLock() {
  static auto* lock = new TEngineLock;
  return *lock;
}

// ---- TFFLoader ---------------------------------------------------------------

TFFLoader& FFLoader() {
  static TFFLoader loader;
  return loader;
}

bool EngineLibrariesLoaded() { return FFLoader().LibsLoaded(EngineLibraries); }

std::string TFFLoader::LastErrorText() const {
  std::lock_guard lock(FLock);
  return FLastError;
}

void TFFLoader::SetError(const std::string& text) {
  std::lock_guard lock(FLock);
  FLastError = text;
}

void TFFLoader::SetLibraryPath(const std::string& folder) {
  std::lock_guard lock(FLock);
  FFolder = folder;
}

std::string TFFLoader::LibraryPath() const {
  std::lock_guard lock(FLock);
  return FFolder;
}

std::string TFFLoader::LibraryFileName(TLibraryId id) {
  const auto& row = LibraryTable[id];
  // For the avcodec row with major M this gives "libavcodec.so.M", the soname the linker searches
  // for.
  return FormatText("lib%s.so.%d", row.Name, row.Major);
}

std::string TFFLoader::LoadedFrom(TLibraryId id) const {
  // A module can be open while binding failed; the probe below is then nullptr and the result is
  // empty.
  void* module = FStatus[id].Module;
  if (module == nullptr) return {};
  // Any bound symbol of the library tells where it was mapped from.
  Dl_info info{};
  void* probe = nullptr;
  switch (id) {
    case libAvutil: probe = reinterpret_cast<void*>(FF.avutil_version); break;
    case libSwresample: probe = reinterpret_cast<void*>(FF.swresample_version); break;
    case libSwscale: probe = reinterpret_cast<void*>(FF.swscale_version); break;
    case libAvcodec: probe = reinterpret_cast<void*>(FF.avcodec_version); break;
    case libAvformat: probe = reinterpret_cast<void*>(FF.avformat_version); break;
    case libAvfilter: probe = reinterpret_cast<void*>(FF.avfilter_version); break;
    case libAvdevice: probe = reinterpret_cast<void*>(FF.avdevice_version); break;
    default: break;
  }
  // dladdr reports the file of the mapping that holds the probe address, which can differ from the
  // bare name given to dlopen.
  if (probe && dladdr(probe, &info) && info.dli_fname) return info.dli_fname;
  return {};
}

void* LoadLibraryFromFolder(const std::string& folder, const std::string& fileName,
                            std::string& errorText) {
  std::string path = fileName;
  if (!folder.empty()) {
    const std::string full = IncludeTrailingDelimiterW(folder) + fileName;
    // When the folder has no such file, the bare name is kept and dlopen searches the system paths
    // instead.
    if (FileExistsW(full)) path = full;
  }
  // RTLD_NOW: a library that cannot resolve its symbols fails here, not later.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* err = dlerror();
    errorText = err ? err : "unknown error";
  }
  return module;
}

bool TFFLoader::LoadLib(TLibraryId id) {
  auto& st = FStatus[id];
  const std::string file = LibraryFileName(id);
  std::string folder = LibraryPath();
  // A module already open from an earlier call is reused; only the binding is retried.
  if (st.Module == nullptr) {
    std::string err;
    st.Module = LoadLibraryFromFolder(folder, file, err);
    if (st.Module == nullptr) {
      const std::string shown = folder.empty() ? file : IncludeTrailingDelimiterW(folder) + file;
      SetError(FormatText("Load library %s error: %s", shown, err));
      return false;
    }
  }
  if (!st.Bound) {
    // Rebuilt because LoadLibraryFromFolder does not report which path it used; it is the name
    // placed in error texts.
    const std::string shown =
        !folder.empty() && FileExistsW(IncludeTrailingDelimiterW(folder) + file)
            ? IncludeTrailingDelimiterW(folder) + file
            : file;
    try {
      BindLibrary(id, shown, st.Module);
      // Runs after binding because the version query is itself a bound export.
      CheckVersion(id, shown);
      st.Bound = true;
    } catch (const std::exception& e) {
      // Clears a committed block whose version was rejected, so no pointer into the library
      // outlives it.
      UnbindLibrary(id);
      SetError(e.what());
    }
  }
  if (!st.Bound) {
    UnloadLib(id);
    return false;
  }
  // Runs on every successful call, including one for a library that was already loaded, so steps
  // must tolerate repeats.
  PostLoad(id);
  return true;
}

bool TFFLoader::LoadLibs(TLibrarySet set) {
  if (set == 0) throw std::logic_error("LoadLibs: empty library set");
  // Walks the set's bits in dependency order; for EngineLibraries bit 7 is clear, so libavdevice
  // is skipped.
  for (int i = 0; i < LibraryCount; ++i) {
    if (!(set & (1u << i))) continue;
    if (!LoadLib(static_cast<TLibraryId>(i))) {
      // Unloads every library in the set, including ones that were loaded before this call.
      UnloadLibs(set);
      return false;
    }
  }
  return true;
}

bool TFFLoader::LibLoaded(TLibraryId id) const {
  return FStatus[id].Module != nullptr && FStatus[id].Bound;
}

bool TFFLoader::LibsLoaded(TLibrarySet set) const {
  if (set == 0) throw std::logic_error("LibsLoaded: empty library set");
  for (int i = 0; i < LibraryCount; ++i)
    if ((set & (1u << i)) && !LibLoaded(static_cast<TLibraryId>(i))) return false;
  return true;
}

void TFFLoader::UnloadLib(TLibraryId id) {
  auto& st = FStatus[id];
  if (st.Bound) {
    // FFmpeg must not call back into a logger whose library is going away.
    if (id == libAvutil && FF.av_log_set_callback) FF.av_log_set_callback(FF.av_log_default_callback);
    UnbindLibrary(id);
    st.Bound = false;
  }
  if (st.Module != nullptr) {
    dlclose(st.Module);
    st.Module = nullptr;
  }
}

void TFFLoader::UnloadLibs(TLibrarySet set) {
  if (set == 0) throw std::logic_error("UnloadLibs: empty library set");
  // Reverse dependency order, so no library outlives what it needs.
  for (int i = LibraryCount - 1; i >= 0; --i)
    if (set & (1u << i)) UnloadLib(static_cast<TLibraryId>(i));
}

// ---- interrupt registrations ---------------------------------------------------

void TInterruptCB::AddInterruptCheck(std::thread::id threadId, const void* key,
                                     TInterruptCheck check, void* sender) {
  std::lock_guard lock(FLock);
  for (const auto& r : FList)
    if (r.ThreadId == threadId && r.Sender == sender && r.Key == key) return;
  FList.push_back({threadId, key, std::move(check), sender});
}

bool TInterruptCB::CheckInterrupt(std::thread::id threadId) {
  TRegistration copy{};
  bool found = false;
  {
    std::lock_guard lock(FLock);
    // Takes the thread's earliest registration, so with nested scoped checks the outermost one
    // answers.
    for (const auto& r : FList)
      if (r.ThreadId == threadId) {
        // Copying the std::function lets RemoveInterruptCheck run on another thread while this
        // check executes.
        copy = r;
        found = true;
        break;
      }
  }
  // The check may log (and so wait for the main thread): never under the lock.
  return found && copy.Check && copy.Check(copy.Sender);
}

void TInterruptCB::RemoveInterruptCheck(std::thread::id threadId, const void* key, void* sender) {
  std::lock_guard lock(FLock);
  // Erases only the first match; AddInterruptCheck never stores duplicates, so at most one exists.
  for (auto it = FList.begin(); it != FList.end(); ++it)
    if (it->ThreadId == threadId && it->Sender == sender && it->Key == key) {
      FList.erase(it);
      return;
    }
}

std::size_t TInterruptCB::Count() const {
  std::lock_guard lock(FLock);
  return FList.size();
}

TInterruptCB& InterruptRegistrations() {
  static TInterruptCB registrations;
  return registrations;
}

extern "C" int InterruptCallback(void*) {
  // FFmpeg aborts the blocking I/O call when this returns nonzero; a thread with no registration
  // gets 0 and keeps waiting.
  return InterruptRegistrations().CheckInterrupt(std::this_thread::get_id()) ? 1 : 0;
}

// The opaque pointer is nullptr because the answer is chosen by the calling thread, not by the
// context.
AVIOInterruptCB EngineInterruptCB() { return AVIOInterruptCB{&InterruptCallback, nullptr}; }

// ---- floating-point mode ---------------------------------------------------------

namespace {
int SavedExceptMask = 0;
bool SavedExceptValid = false;
}  // namespace

void LoaderFloatingPointStart() {
  // On x86-64 every exception is masked by default; unmask nothing, and
  // re-mask only if something unmasked them before us.
  const int enabled = fegetexcept();
  if (enabled > 0) {
    SavedExceptMask = enabled;
    SavedExceptValid = true;
    fedisableexcept(FE_ALL_EXCEPT);
  }
}

void LoaderFloatingPointEnd() {
  if (SavedExceptValid) {
    // Restores exactly the set saved at start, and only once.
    feenableexcept(SavedExceptMask);
    SavedExceptValid = false;
  }
}

namespace {
// The loader's unit start and end. At process end the libraries are left
// mapped: the process is going away, and threads of FFmpeg or of other
// components may still run; unloading then only risks a crash.
struct TLoaderUnit {
  // Its construction and destruction around static initialisation and exit set the floating-point
  // mode without any explicit call.
  TLoaderUnit() { LoaderFloatingPointStart(); }
  ~TLoaderUnit() { LoaderFloatingPointEnd(); }
} LoaderUnit;
}  // namespace
