#include "FFLoad.h"

#include "FFLog.h"
#include "TestSupport.h"
#include "UnicodeProtocol.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <fenv.h>
#include <link.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Where Debian puts the FFmpeg libraries the tests link into a folder.
const std::string SystemLibraryFolder = "/usr/lib/x86_64-linux-gnu";

constexpr TLibraryId EngineIds[] = {libAvutil, libSwresample, libSwscale, libPostproc,
                                    libAvcodec, libAvformat, libAvfilter};

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Symlinks of the system's files, under the loader's file names, in `folder`.
void LinkSystemLibraries(const std::string& folder, std::initializer_list<TLibraryId> ids) {
  for (const TLibraryId id : ids) {
    const std::string name = TFFLoader::LibraryFileName(id);
    const std::string target = SystemLibraryFolder + "/" + name;
    ASSERT_TRUE(fs::exists(target)) << target;
    fs::create_symlink(target, folder + "/" + name);
  }
}

// Every object of the process mapped under the given file name, as the
// dynamic linker records it (the path it was opened by).
std::vector<std::string> MappedPaths(const std::string& fileName) {
  struct TSearch {
    std::string Name;
    std::vector<std::string> Found;
  } search{fileName, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<TSearch*>(data);
        const std::string path = info->dlpi_name ? info->dlpi_name : "";
        if (!path.empty() && fs::path(path).filename() == s->Name) s->Found.push_back(path);
        return 0;
      },
      &search);
  return search.Found;
}

std::string CurrentFolder() {
  std::error_code ec;
  return fs::current_path(ec).string();
}

std::optional<std::string> PathVariable() {
  const char* value = std::getenv("PATH");
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// The build folder: ctest names it; a binary started by hand finds it as the
// parent of its own tests/ folder.
std::string BuildFolder() {
  if (const char* dir = std::getenv("CONVERTER_TEST_BUILD_DIR"); dir && *dir) return dir;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().parent_path().string();
}

// The DT_NEEDED names of a shared object, read from its file.
std::vector<std::string> NeededLibraries(const std::string& path) {
  std::vector<std::string> names;
  std::ifstream in(path, std::ios::binary);
  const auto readAt = [&in](std::uint64_t offset, void* to, std::size_t size) {
    in.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in.read(static_cast<char*>(to), static_cast<std::streamsize>(size)));
  };
  Elf64_Ehdr eh{};
  if (!readAt(0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64)
    return names;
  std::vector<Elf64_Phdr> ph(eh.e_phnum);
  if (!readAt(eh.e_phoff, ph.data(), ph.size() * sizeof(Elf64_Phdr))) return names;
  const auto fileOffset = [&ph](std::uint64_t vaddr) -> std::optional<std::uint64_t> {
    for (const auto& p : ph)
      if (p.p_type == PT_LOAD && vaddr >= p.p_vaddr && vaddr < p.p_vaddr + p.p_filesz)
        return vaddr - p.p_vaddr + p.p_offset;
    return std::nullopt;
  };
  for (const auto& p : ph) {
    if (p.p_type != PT_DYNAMIC) continue;
    std::vector<Elf64_Dyn> dyn(p.p_filesz / sizeof(Elf64_Dyn));
    if (!readAt(p.p_offset, dyn.data(), dyn.size() * sizeof(Elf64_Dyn))) return names;
    std::uint64_t strtab = 0, strsz = 0;
    for (const auto& d : dyn) {
      if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
      if (d.d_tag == DT_STRSZ) strsz = d.d_un.d_val;
    }
    const auto at = fileOffset(strtab);
    std::string strings(strsz, '\0');
    if (!at || !readAt(*at, strings.data(), strings.size())) return names;
    for (const auto& d : dyn)
      if (d.d_tag == DT_NEEDED && d.d_un.d_val < strings.size()) names.emplace_back(strings.c_str() + d.d_un.d_val);
  }
  return names;
}

// Some libraries that FFmpeg needs (pixman, libgcrypt and libgomp here) keep
// start-up allocations in their globals for good. When the loader unloads
// FFmpeg they go with it and the leak checker blames their memory on no
// module at all. Keep those dependencies mapped for the rest of the process;
// FFmpeg's own libraries, and whatever needs them (libchromaprint), still
// come and go as the loader says.
void PinFFmpegDependencies() {
  std::vector<void*> ffmpeg;
  std::set<std::string> needsFFmpeg;
  for (const TLibraryId id : EngineIds) {
    const std::string name = TFFLoader::LibraryFileName(id);
    void* h = dlopen((SystemLibraryFolder + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    ffmpeg.push_back(h);
    needsFFmpeg.insert(name);
  }
  std::vector<std::string> mapped;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const std::string path = info->dlpi_name ? info->dlpi_name : "";
        if (path.find('/') != std::string::npos) static_cast<std::vector<std::string>*>(data)->push_back(path);
        return 0;
      },
      &mapped);
  std::vector<std::pair<std::string, std::vector<std::string>>> needed;
  for (const auto& path : mapped) needed.emplace_back(path, NeededLibraries(path));
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [path, names] : needed) {
      const std::string name = fs::path(path).filename().string();
      if (needsFFmpeg.count(name)) continue;
      for (const auto& n : names)
        if (needsFFmpeg.count(n)) {
          needsFFmpeg.insert(name);
          grew = true;
          break;
        }
    }
  }
  for (const auto& path : mapped)
    if (!needsFFmpeg.count(fs::path(path).filename().string()))
      dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  for (auto it = ffmpeg.rbegin(); it != ffmpeg.rend(); ++it) dlclose(*it);
  for (const TLibraryId id : EngineIds)
    ASSERT_TRUE(MappedPaths(TFFLoader::LibraryFileName(id)).empty()) << TFFLoader::LibraryFileName(id);
}

void ExpectNothingLoaded() {
  for (int i = 0; i < LibraryCount; ++i)
    EXPECT_FALSE(FFLoader().LibLoaded(static_cast<TLibraryId>(i)))
        << TFFLoader::LibraryFileName(static_cast<TLibraryId>(i));
  EXPECT_FALSE(EngineLibrariesLoaded());
  EXPECT_EQ(FF.avutil_version, nullptr);
  EXPECT_EQ(FF.swresample_version, nullptr);
  EXPECT_EQ(FF.swscale_version, nullptr);
  EXPECT_EQ(FF.avcodec_version, nullptr);
  EXPECT_EQ(FF.avformat_open_input, nullptr);
  EXPECT_EQ(FF.avfilter_version, nullptr);
  // Every module handle was closed: nothing of FFmpeg stays mapped.
  for (const TLibraryId id : EngineIds)
    EXPECT_EQ(MappedPaths(TFFLoader::LibraryFileName(id)), std::vector<std::string>{})
        << TFFLoader::LibraryFileName(id);
}

// Every loading test starts with no FFmpeg library mapped, whatever ran
// before it in the same process, and leaves none loaded behind it.
class FFLoadLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    FFLoader().UnloadLibs(AllLibraries);
    FFLoader().SetLibraryPath("");
    PinFFmpegDependencies();
  }
  void TearDown() override {
    GetFFLogger()->SetOnLog(nullptr);
    FFLoader().UnloadLibs(AllLibraries);
    FFLoader().SetLibraryPath("");
  }
};

}  // namespace

// ---- file names ----------------------------------------------------------------

TEST(FFLoad, LibraryFileNamesFollowTheHeadersMajors) {
  const struct {
    TLibraryId Id;
    const char* FileName;
  } cases[] = {
      {libAvutil, "libavutil.so.57"},    {libSwresample, "libswresample.so.4"},
      {libSwscale, "libswscale.so.6"},   {libPostproc, "libpostproc.so.56"},
      {libAvcodec, "libavcodec.so.59"},  {libAvformat, "libavformat.so.59"},
      {libAvfilter, "libavfilter.so.8"}, {libAvdevice, "libavdevice.so.59"},
  };
  for (const auto& c : cases) EXPECT_EQ(TFFLoader::LibraryFileName(c.Id), c.FileName);
}

TEST(FFLoad, EngineSetIsEveryLibraryButAvdevice) {
  EXPECT_EQ(AllLibraries, 0xFF);
  EXPECT_EQ(EngineLibraries, 0x7F);
  EXPECT_EQ(EngineLibraries & LibBit(libAvdevice), 0);
}

TEST(FFLoad, EmptySetIsAProgrammingError) {
  EXPECT_THROW(FFLoader().LoadLibs(0), std::logic_error);
  EXPECT_THROW(FFLoader().LibsLoaded(0), std::logic_error);
  EXPECT_THROW(FFLoader().UnloadLibs(0), std::logic_error);
}

// ---- where the libraries come from -------------------------------------------------

TEST_F(FFLoadLibraries, LibraryFolderSuppliesEveryLibraryWithoutTouchingFolderOrPath) {
  TTempDir dir;
  const std::string folder = dir.file("lib");
  fs::create_directory(folder);
  LinkSystemLibraries(folder, {libAvutil, libSwresample, libSwscale, libPostproc, libAvcodec,
                               libAvformat, libAvfilter});
  const std::string cwdBefore = CurrentFolder();
  const auto pathBefore = PathVariable();

  FFLoader().SetLibraryPath(folder);
  ASSERT_TRUE(FFLoader().LoadLibs(EngineLibraries)) << FFLoader().LastErrorText();

  for (const TLibraryId id : EngineIds) {
    const std::string name = TFFLoader::LibraryFileName(id);
    EXPECT_TRUE(FFLoader().LibLoaded(id)) << name;
    // postproc binds nothing, so it has no symbol to ask dladdr about.
    if (id != libPostproc) {
      EXPECT_EQ(FFLoader().LoadedFrom(id), folder + "/" + name);
    }
    // One copy of each, the folder's: the dependency order kept glibc from
    // taking a second one from the system search.
    const auto mapped = MappedPaths(name);
    ASSERT_EQ(mapped.size(), 1u) << name;
    EXPECT_EQ(mapped[0], folder + "/" + name);
  }
  EXPECT_EQ(CurrentFolder(), cwdBefore);
  EXPECT_EQ(PathVariable(), pathBefore);
}

TEST_F(FFLoadLibraries, EmptyFolderLoadsEveryLibraryByBareName) {
  TTempDir dir;
  FFLoader().SetLibraryPath(dir.path());
  ASSERT_TRUE(FFLoader().LoadLibs(EngineLibraries)) << FFLoader().LastErrorText();
  for (const TLibraryId id : EngineIds) {
    if (id == libPostproc) continue;
    const std::string from = FFLoader().LoadedFrom(id);
    EXPECT_FALSE(from.empty()) << TFFLoader::LibraryFileName(id);
    EXPECT_FALSE(StartsWith(from, dir.path())) << from;
  }
}

TEST_F(FFLoadLibraries, LoadLibraryFromFolderPicksTheFolderOnlyForAFile) {
  TTempDir dir;
  LinkSystemLibraries(dir.path(), {libAvutil});
  // A folder that carries a library's name is no library.
  fs::create_directory(dir.file("libdoesnotexist.so.1"));

  const struct {
    std::string Folder, FileName;
    bool Loads;
    std::string ErrorPart;  // for a failure: the name dlopen was given
  } cases[] = {
      {"", "libdoesnotexist.so.1", false, "libdoesnotexist.so.1: cannot open shared object file"},
      {dir.path(), "libdoesnotexist.so.1", false, "libdoesnotexist.so.1: cannot open shared object file"},
      {dir.path(), "libavutil.so.57", true, ""},
      {dir.path() + "/", "libavutil.so.57", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Folder + " | " + c.FileName);
    std::string error;
    void* module = LoadLibraryFromFolder(c.Folder, c.FileName, error);
    if (!c.Loads) {
      EXPECT_EQ(module, nullptr);
      EXPECT_TRUE(StartsWith(error, c.ErrorPart)) << error;
      continue;
    }
    ASSERT_NE(module, nullptr) << error;
    Dl_info info{};
    ASSERT_NE(dladdr(dlsym(module, "avutil_version"), &info), 0);
    EXPECT_EQ(fs::path(info.dli_fname).parent_path(), fs::path(dir.path()));
    dlclose(module);
  }
}

// ---- all or nothing ----------------------------------------------------------------

TEST_F(FFLoadLibraries, LibraryWithoutTheExportsFailsTheWholeSet) {
  const std::string fake = BuildFolder() + "/tests/fixtures/libfakeavformat.so";
  ASSERT_TRUE(fs::exists(fake)) << fake << " is missing: build the fakeavformat target";
  TTempDir dir;
  const std::string folder = dir.file("lib");
  fs::create_directory(folder);
  LinkSystemLibraries(folder, {libAvutil, libSwresample, libSwscale, libPostproc, libAvcodec});
  fs::create_symlink(fake, folder + "/libavformat.so.59");

  FFLoader().SetLibraryPath(folder);
  EXPECT_FALSE(FFLoader().LoadLibs(EngineLibraries));
  // avformat_version is the first export of the avformat list.
  const std::string error = FFLoader().LastErrorText();
  EXPECT_TRUE(StartsWith(error, "Load function avformat_version@" + folder + "/libavformat.so.59 error: "))
      << error;
  EXPECT_NE(error.find("undefined symbol"), std::string::npos) << error;
  ExpectNothingLoaded();
}

// A file that is no shared object under a library's name: dlopen refuses it,
// and the libraries loaded before it in the same call go again.
TEST_F(FFLoadLibraries, LibraryThatCannotBeOpenedFailsTheWholeSet) {
  for (const TLibraryId broken : {libAvutil, libAvcodec, libAvfilter}) {
    const std::string name = TFFLoader::LibraryFileName(broken);
    SCOPED_TRACE(name);
    TTempDir dir;
    const std::string file = dir.file(name);
    WriteTextFile(file, std::string(4096, 'x') + "\nthis is not a shared object\n");

    FFLoader().SetLibraryPath(dir.path());
    EXPECT_FALSE(FFLoader().LoadLibs(EngineLibraries));
    const std::string error = FFLoader().LastErrorText();
    EXPECT_TRUE(StartsWith(error, "Load library " + file + " error: ")) << error;
    EXPECT_NE(error.find("invalid ELF header"), std::string::npos) << error;
    ExpectNothingLoaded();
  }
}

TEST_F(FFLoadLibraries, SetLoadsAgainAfterAFailure) {
  TTempDir dir;
  WriteTextFile(dir.file("libavcodec.so.59"), std::string(4096, 'x'));
  FFLoader().SetLibraryPath(dir.path());
  ASSERT_FALSE(FFLoader().LoadLibs(EngineLibraries));

  FFLoader().SetLibraryPath("");
  ASSERT_TRUE(FFLoader().LoadLibs(EngineLibraries)) << FFLoader().LastErrorText();
  EXPECT_TRUE(EngineLibrariesLoaded());
  EXPECT_NE(FF.avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE), nullptr);
}

// ---- loading twice ----------------------------------------------------------------

TEST_F(FFLoadLibraries, LoadingTwiceKeepsOneSetAndOneLogHook) {
  FFLoader().SetLibraryPath("");
  ASSERT_TRUE(FFLoader().LoadLibs(EngineLibraries)) << FFLoader().LastErrorText();
  const std::string firstFrom = FFLoader().LoadedFrom(libAvcodec);
  const auto firstDecoder = FF.avcodec_find_decoder;
  ASSERT_TRUE(FFLoader().LoadLibs(EngineLibraries)) << FFLoader().LastErrorText();
  EXPECT_EQ(FFLoader().LoadedFrom(libAvcodec), firstFrom);
  EXPECT_EQ(FF.avcodec_find_decoder, firstDecoder);
  EXPECT_TRUE(UnicodeProtocolRegistered());

  // The log sink folds a line equal to the last one of the process (this
  // test's own line when it runs again); a line nobody hears ends that.
  static int run = 0;
  FF.av_log(nullptr, AV_LOG_ERROR, "loader test, run %d\n", ++run);
  std::vector<std::string> lines;
  GetFFLogger()->TriggerEventInMainThread = false;
  GetFFLogger()->SetOnLog([&lines](void*, std::uint32_t, TLogLevel, const std::string& text) {
    lines.push_back(text);
  });
  FF.av_log(nullptr, AV_LOG_ERROR, "loaded twice %d\n", 2);
  EXPECT_EQ(lines, std::vector<std::string>{"loaded twice 2"});

  // The second load took no second reference: one unload unmaps the set.
  FFLoader().UnloadLibs(EngineLibraries);
  ExpectNothingLoaded();
}

// ---- post-load steps --------------------------------------------------------------

TEST_F(FFLoadLibraries, PostLoadStepsRunAfterEachSuccessfulLoadOfTheirLibrary) {
  std::vector<std::string> ran;
  std::vector<int> registrations;
  struct TRemove {
    std::vector<int>& List;
    ~TRemove() {
      for (const int r : List) RemovePostLoadStep(r);
    }
  } remove{registrations};
  registrations.push_back(AddPostLoadStep(libAvformat, [&ran] { ran.push_back("avformat 1"); }));
  registrations.push_back(AddPostLoadStep(libAvutil, [&ran] { ran.push_back("avutil"); }));
  registrations.push_back(AddPostLoadStep(libAvformat, [&ran] { ran.push_back("avformat 2"); }));
  const std::vector<std::string> all = {"avutil", "avformat 1", "avformat 2"};

  // In load order, then in registration order; and again on every load.
  ASSERT_TRUE(FFLoader().LoadLibs(EngineLibraries)) << FFLoader().LastErrorText();
  EXPECT_EQ(ran, all);
  ran.clear();
  ASSERT_TRUE(FFLoader().LoadLibs(EngineLibraries)) << FFLoader().LastErrorText();
  EXPECT_EQ(ran, all);

  // A library that fails to load runs none of its steps.
  FFLoader().UnloadLibs(AllLibraries);
  ran.clear();
  TTempDir dir;
  WriteTextFile(dir.file(TFFLoader::LibraryFileName(libAvformat)), std::string(4096, 'x'));
  FFLoader().SetLibraryPath(dir.path());
  ASSERT_FALSE(FFLoader().LoadLibs(EngineLibraries));
  EXPECT_EQ(ran, std::vector<std::string>{"avutil"});

  // A removed step runs no more.
  FFLoader().SetLibraryPath("");
  RemovePostLoadStep(registrations[0]);
  ran.clear();
  ASSERT_TRUE(FFLoader().LoadLibs(EngineLibraries)) << FFLoader().LastErrorText();
  EXPECT_EQ(ran, (std::vector<std::string>{"avutil", "avformat 2"}));
}

// ---- interrupt registrations ----------------------------------------------------------

namespace {

char KeyA, KeyB;  // two distinct addresses as check keys
int SenderA = 0, SenderB = 0;

TInterruptCheck Answer(bool result, std::vector<void*>* senders = nullptr) {
  return [result, senders](void* sender) {
    if (senders) senders->push_back(sender);
    return result;
  };
}

std::thread::id OtherThreadId() {
  std::thread::id id;
  std::thread([&id] { id = std::this_thread::get_id(); }).join();
  return id;
}

}  // namespace

TEST(FFLoadInterrupt, SameThreadKeyAndSenderRegisterOnce) {
  const auto self = std::this_thread::get_id();
  const auto other = OtherThreadId();
  const struct {
    std::thread::id Thread;
    const void* Key;
    void* Sender;
    std::size_t CountAfter;
  } steps[] = {
      {self, &KeyA, &SenderA, 1},  {self, &KeyA, &SenderA, 1},  // duplicate ignored
      {self, &KeyB, &SenderA, 2},  {self, &KeyA, &SenderB, 3},
      {other, &KeyA, &SenderA, 4}, {other, &KeyA, &SenderA, 4},
  };
  TInterruptCB cb;
  for (const auto& s : steps) {
    cb.AddInterruptCheck(s.Thread, s.Key, Answer(false), s.Sender);
    EXPECT_EQ(cb.Count(), s.CountAfter);
  }
}

TEST(FFLoadInterrupt, FirstRegistrationOfTheThreadAnswersWithItsSender) {
  const auto self = std::this_thread::get_id();
  std::vector<void*> senders;
  TInterruptCB cb;
  EXPECT_FALSE(cb.CheckInterrupt(self));
  cb.AddInterruptCheck(OtherThreadId(), &KeyA, Answer(true), &SenderA);
  cb.AddInterruptCheck(self, &KeyA, Answer(false, &senders), &SenderA);
  cb.AddInterruptCheck(self, &KeyB, Answer(true, &senders), &SenderB);

  EXPECT_FALSE(cb.CheckInterrupt(self));
  EXPECT_EQ(senders, std::vector<void*>{&SenderA});

  cb.RemoveInterruptCheck(self, &KeyA, &SenderA);
  EXPECT_TRUE(cb.CheckInterrupt(self));
  EXPECT_EQ(senders, (std::vector<void*>{&SenderA, &SenderB}));
}

TEST(FFLoadInterrupt, RemoveTakesOnlyTheExactRegistration) {
  const auto self = std::this_thread::get_id();
  const auto other = OtherThreadId();
  const struct {
    std::thread::id Thread;
    const void* Key;
    void* Sender;
    std::size_t CountAfter;
  } removals[] = {
      {self, &KeyB, &SenderA, 3},   // key differs
      {self, &KeyA, &SenderB, 3},   // sender differs
      {self, &KeyA, &SenderA, 2},   // this thread's one
      {self, &KeyA, &SenderA, 2},   // already gone
      {other, &KeyA, &SenderA, 1},  // the other thread's one
  };
  TInterruptCB cb;
  cb.AddInterruptCheck(self, &KeyA, Answer(false), &SenderA);
  cb.AddInterruptCheck(other, &KeyA, Answer(false), &SenderA);
  cb.AddInterruptCheck(self, &KeyB, Answer(true), &SenderB);
  for (const auto& r : removals) {
    cb.RemoveInterruptCheck(r.Thread, r.Key, r.Sender);
    EXPECT_EQ(cb.Count(), r.CountAfter);
  }
  EXPECT_TRUE(cb.CheckInterrupt(self));
  EXPECT_FALSE(cb.CheckInterrupt(other));
}

TEST(FFLoadInterrupt, AnotherThreadSeesNoRegistration) {
  TInterruptCB cb;
  cb.AddInterruptCheck(std::this_thread::get_id(), &KeyA, Answer(true), &SenderA);
  bool seen = true;
  std::thread([&] { seen = cb.CheckInterrupt(std::this_thread::get_id()); }).join();
  EXPECT_FALSE(seen);
  EXPECT_TRUE(cb.CheckInterrupt(std::this_thread::get_id()));
}

// A check may wait for another thread that registers meanwhile (a log line
// handed to the main thread does exactly that): it must not run under the
// registrations lock.
TEST(FFLoadInterrupt, CheckRunsOutsideTheLock) {
  const TWatchdog watchdog(std::chrono::seconds(60));
  TInterruptCB cb;
  cb.AddInterruptCheck(
      std::this_thread::get_id(), &KeyA,
      [&cb](void*) {
        std::thread([&cb] {
          cb.AddInterruptCheck(std::this_thread::get_id(), &KeyB, Answer(false), &SenderB);
        }).join();
        return true;
      },
      &SenderA);
  EXPECT_TRUE(cb.CheckInterrupt(std::this_thread::get_id()));
  EXPECT_EQ(cb.Count(), 2u);
}

TEST(FFLoadInterrupt, InterruptCallbackAnswersForTheCallingThread) {
  auto& registrations = InterruptRegistrations();
  const auto self = std::this_thread::get_id();
  const AVIOInterruptCB cb = EngineInterruptCB();
  EXPECT_EQ(cb.callback, &InterruptCallback);

  EXPECT_EQ(InterruptCallback(nullptr), 0);
  registrations.AddInterruptCheck(self, &KeyA, Answer(true), &SenderA);
  EXPECT_EQ(InterruptCallback(nullptr), 1);
  EXPECT_EQ(cb.callback(cb.opaque), 1);
  int fromOther = -1;
  std::thread([&] { fromOther = InterruptCallback(nullptr); }).join();
  EXPECT_EQ(fromOther, 0);

  registrations.RemoveInterruptCheck(self, &KeyA, &SenderA);
  EXPECT_EQ(InterruptCallback(nullptr), 0);
}

// ---- floating-point mode ----------------------------------------------------------

TEST(FFLoad, FloatingPointTrapsAreMaskedWhileTheLoaderLives) {
  // Nothing here divides: with traps on, any stray floating-point fault
  // would stop the process.
  struct TRestore {
    ~TRestore() { fedisableexcept(FE_ALL_EXCEPT); }
  } restore;
  for (const int traps : {FE_DIVBYZERO, FE_DIVBYZERO | FE_OVERFLOW}) {
    feenableexcept(traps);
    LoaderFloatingPointStart();
    const int during = fegetexcept();
    LoaderFloatingPointEnd();
    const int after = fegetexcept();
    fedisableexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(during, 0);
    EXPECT_EQ(after, traps);
  }
  // With nothing unmasked before, the end unmasks nothing either.
  LoaderFloatingPointStart();
  LoaderFloatingPointEnd();
  EXPECT_EQ(fegetexcept(), 0);
}

TEST(FFLoadInterrupt, ScopedCheckAnswersWhileItLives) {
  const auto before = InterruptRegistrations().Count();
  {
    const TScopedInterruptCheck check(&KeyA, Answer(true), &SenderA);
    EXPECT_EQ(InterruptCallback(nullptr), 1);
    EXPECT_EQ(InterruptRegistrations().Count(), before + 1);
  }
  EXPECT_EQ(InterruptCallback(nullptr), 0);
  EXPECT_EQ(InterruptRegistrations().Count(), before);
}
