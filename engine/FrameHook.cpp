#include "FrameHook.h"

#include "FFLog.h"
#include "MyUtils.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// Highest index of the word array as the hooks of old were told it.
constexpr int HookArgvHighIndex = MaxFrameHookWords - 1;

// Libraries opened so far, by the path exactly as given. They are never
// closed: a picture in flight on another task may still be inside one.
struct TLibraryCache {
  std::mutex Lock;
  std::unordered_map<std::string, void*> Handles;
};

TLibraryCache& LibraryCache() {
  static TLibraryCache cache;
  return cache;
}

// The library's handle, opening it on first use; nullptr with the reason in
// `error`. Nothing is logged under the lock: a log line may wait for the main
// thread, which may itself be adding a hook.
void* OpenHookLibrary(const std::string& path, std::string& error) {
  // Only an absolute name: anything else would be looked up in the loader's
  // search path or the current folder, which the option text must not steer.
  if (path.empty() || path.front() != '/') {
    error = FormatText("Frame hook library must be named by an absolute path: %s", path);
    return nullptr;
  }
  TLibraryCache& cache = LibraryCache();
  std::lock_guard lock(cache.Lock);
  if (const auto it = cache.Handles.find(path); it != cache.Handles.end()) return it->second;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = dlerror();
    error = text ? text : "dlopen failed";
    return nullptr;
  }
  cache.Handles.emplace(path, handle);
  return handle;
}

template <typename F>
F Export(void* handle, const char* name) {
  return reinterpret_cast<F>(dlsym(handle, name));
}

}  // namespace

TFrameHookChain::~TFrameHookChain() { ReleaseFrameHooks(*this); }

int AddFrameHook(TFrameHookChain& chain, int argc, char** argv) {
  if (argc < 1 || !argv || !argv[0]) return -2;
  const std::string path = argv[0];
  std::string error;
  void* handle = OpenHookLibrary(path, error);
  if (!handle) {
    LogMessage(nullptr, llError, error);
    return -1;
  }

  // Everything a hook needs is allocated before it is configured, so a hook
  // that was configured always reaches the chain (and its Release).
  std::unique_ptr<THookEntry> entry;
  std::vector<char*> words;
  try {
    entry = std::make_unique<THookEntry>();
    entry->Words.assign(argv, argv + argc);
    words.assign(static_cast<std::size_t>(std::max(argc, MaxFrameHookWords)) + 1, nullptr);
    chain.Entries.reserve(chain.Entries.size() + 1);
  } catch (const std::bad_alloc&) {
    return -12;
  }
  entry->Configure = Export<TFrameHookConfigure>(handle, "Configure");
  entry->Process = Export<TFrameHookProcess>(handle, "Process");
  entry->Release = Export<TFrameHookRelease>(handle, "Release");

  if (!entry->Process) {
    LogMessage(nullptr, llError, FormatText("Failed to find Process entrypoint in %s", path));
    return -2;
  }
  if (!entry->Configure && argc > 1) {
    LogMessage(nullptr, llError, FormatText("Failed to find Configure entrypoint in %s", path));
    return -2;
  }
  if (entry->Configure) {
    // The array lives for the call only; its strings are the entry's, which
    // live as long as the hook.
    for (int i = 0; i < argc; ++i) words[static_cast<std::size_t>(i)] = entry->Words[static_cast<std::size_t>(i)].data();
    if (entry->Configure(&entry->context, argc, words.data(), HookArgvHighIndex) != 0) {
      LogMessage(nullptr, llError, FormatText("Failed to Configure %s", path));
      return -22;
    }
  }
  chain.Entries.push_back(std::move(entry));
  return 0;
}

void ProcessFrameHooks(const TFrameHookChain& chain, HookPicture* picture, int pixelFormat, int width, int height,
                       std::int64_t pts) {
  for (const auto& entry : chain.Entries) entry->Process(entry->context, picture, pixelFormat, width, height, pts);
}

void ReleaseFrameHooks(TFrameHookChain& chain) {
  // Taken out first: a chain being released is empty to anyone who looks.
  auto entries = std::move(chain.Entries);
  chain.Entries.clear();
  for (auto& entry : entries) {
    if (entry->Release) entry->Release(entry->context);
    entry.reset();
  }
}

std::vector<std::string> SplitFrameHookWords(const std::string& text) {
  const char separator = text.find('|') != std::string::npos ? '|' : ' ';
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < text.size() && static_cast<int>(words.size()) < MaxFrameHookWords) {
    const std::size_t start = text.find_first_not_of(separator, pos);
    if (start == std::string::npos) break;
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    pos = end;
  }
  return words;
}

std::string ResolveFrameHookLibrary(const std::string& path) {
  if (path.empty() || path.front() != '/')
    throw FFmpegException("Frame hook library must be named by an absolute path: " + path);
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  if (ec) throw FFmpegException("Frame hook library not found: " + path);
  if (!std::filesystem::is_regular_file(resolved, ec))
    throw FFmpegException("Frame hook library is not a regular file: " + path);
  return resolved.string();
}
