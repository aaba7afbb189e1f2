// Frame hooks: loading and binding a hook library, the chain and its release,
// the "vhook" option's words and refusals, and hooks at work in a task.
#include "FrameHook.h"

#include "FFEncode.h"
#include "FFLoad.h"
#include "FFmpeg.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "TestSupport.h"
#include "TranscodeHarness.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

// ---- every library this process opens ---------------------------------------------
// The test program's dlopen stands in front of the C library's, so a test can
// tell how often the engine opened a hook library.

namespace {
struct TOpenRecord {
  std::mutex Lock;
  std::vector<std::string> Paths;
};
TOpenRecord& OpenRecord() {
  // Accessed through this function, the record is built on first use, so a dlopen made while
  // static objects are still being constructed finds it ready.
  static auto* record = new TOpenRecord;  // kept to the end: libraries open while the process exits
  return *record;
}
}  // namespace

// Every dlopen in the process lands here, the engine's included, because the test program's
// definition is found before the C library's. Each call is passed on unchanged.
extern "C" void* dlopen(const char* file, int mode) {
  using TDlopen = void* (*)(const char*, int);
  // RTLD_NEXT finds the next dlopen in search order, the C library's. The lookup is done once, on
  // the first call.
  static const auto next = reinterpret_cast<TDlopen>(dlsym(RTLD_NEXT, "dlopen"));
  // Probes with RTLD_NOLOAD open nothing and are not recorded, and neither is a null name, so the
  // record lists only real attempts to load a named library.
  if (file && !(mode & RTLD_NOLOAD)) {
    TOpenRecord& record = OpenRecord();
    std::lock_guard lock(record.Lock);
    record.Paths.emplace_back(file);
  }
  return next(file, mode);
}

namespace {

// Serves as a mark: an index into the record from which later opens can be counted.
std::size_t OpenCount() {
  std::lock_guard lock(OpenRecord().Lock);
  return OpenRecord().Paths.size();
}

// Libraries opened since the mark whose path contains `part`.
int OpensSince(std::size_t mark, const std::string& part) {
  // Counts entries from the mark's index onward, matching by substring. For example, with mark 3
  // and five paths of which the fourth and fifth contain "hook_ok", the result is 2.
  std::lock_guard lock(OpenRecord().Lock);
  int n = 0;
  for (std::size_t i = mark; i < OpenRecord().Paths.size(); ++i)
    if (OpenRecord().Paths[i].find(part) != std::string::npos) ++n;
  return n;
}

const std::string HookOk = HOOK_OK_PATH;
const std::string HookNoProcess = HOOK_NOPROCESS_PATH;
const std::string HookNoConfigure = HOOK_NOCONFIGURE_PATH;
const std::string HookBadConfig = HOOK_BADCONFIG_PATH;

// The engine hands a hook its library path resolved this way, so the tests compare against this
// form. std::filesystem::canonical throws if the path does not exist.
std::string Resolved(const std::string& path) { return std::filesystem::canonical(path).string(); }

// An export of a hook library, opened here when the engine has not opened it
// yet. Never closed, as the engine never closes it: closing the last
// reference would unload it under the pointers handed out.
template <typename F>
F HookExport(const std::string& path, const char* name) {
  // The RTLD_NOLOAD probe returns the engine's own handle when the library is already loaded, so
  // the counters read below are the ones the engine's hooks update. The RTLD_LOCAL fallback is an
  // open that the record counts.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  return reinterpret_cast<F>(dlsym(handle, name));
}

// What hook_ok saw.
struct THookOk {
  // Each accessor looks up its export on every call. The counters live in the library itself, so
  // they add up across every context of hook_ok in the process; two hooks from it give Releases()
  // 2.
  static void Reset() { HookExport<void (*)()>(HookOk, "HookOkReset")(); }
  static int Configures() { return HookExport<int (*)()>(HookOk, "HookOkConfigures")(); }
  static int Processes() { return HookExport<int (*)()>(HookOk, "HookOkProcesses")(); }
  static int Releases() { return HookExport<int (*)()>(HookOk, "HookOkReleases")(); }
  static std::string LastArgv() { return HookExport<const char* (*)()>(HookOk, "HookOkLastArgv")(); }
  static std::string Trace() { return HookExport<const char* (*)()>(HookOk, "HookOkTrace")(); }
  static int LastFormat() { return HookExport<int (*)()>(HookOk, "HookOkLastFormat")(); }
  static int LastWidth() { return HookExport<int (*)()>(HookOk, "HookOkLastWidth")(); }
  static int LastHeight() { return HookExport<int (*)()>(HookOk, "HookOkLastHeight")(); }
};

// The words as a hook receives them, one a line.
std::string Lines(const std::vector<std::string>& words) {
  std::string out;
  // Puts a newline only between words, so {"a", "b"} gives "a\nb" with no trailing newline.
  for (std::size_t i = 0; i < words.size(); ++i) out += (i ? "\n" : "") + words[i];
  return out;
}

int Add(TFrameHookChain& chain, std::vector<std::string> words) {
  // The pointers point into the by-value copy of the words, which lives until AddFrameHook
  // returns. No words means argc 0 with a null argv.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  return AddFrameHook(chain, static_cast<int>(argv.size()), argv.empty() ? nullptr : argv.data());
}

std::vector<std::string> ErrorLines(const TLogCapture& log) {
  std::vector<std::string> out;
  // Only error-level lines count, so informational lines such as the "Loading frame hook library"
  // notice do not disturb the expectations.
  for (const auto& line : log.Lines())
    if (line.Level == llError) out.push_back(line.Text);
  return out;
}

// A picture of 8x4 luma samples, all 16.
struct TSmallPicture {
  std::vector<std::uint8_t> Luma = std::vector<std::uint8_t>(8 * 4, 16);
  // Luma is declared first, so it is built before Picture takes its data pointer. The stride of 8
  // equals the width, and the other three planes are null.
  HookPicture Picture{{Luma.data(), nullptr, nullptr, nullptr}, {8, 0, 0, 0}};
};

// ---- AddFrameHook -------------------------------------------------------------------------

struct TAddCase {
  const char* Name;
  std::vector<std::string> Words;
  // The code AddFrameHook must return: 0, -1, -2 or -22 in the cases below.
  int Result;
  std::string Logged;  // the error line, empty for none
  int Opens = -1;       // times the library is opened, -1 when it may be known already
};

class AddFrameHookResult : public ::testing::TestWithParam<TAddCase> {};

TEST_P(AddFrameHookResult, IsTheCodeWithItsTextAndOnlySuccessGrowsTheChain) {
  const TAddCase& c = GetParam();
  TLogCapture log;
  TFrameHookChain chain;
  const std::size_t mark = OpenCount();
  EXPECT_EQ(Add(chain, c.Words), c.Result);
  // With no words there is no library name, so every path containing "hook" is counted instead.
  if (c.Opens >= 0) EXPECT_EQ(OpensSince(mark, c.Words.empty() ? "hook" : c.Words.front()), c.Opens);
  // The chain holds exactly one hook after a 0 and none after any other code, so a failed add
  // leaves nothing behind.
  EXPECT_EQ(chain.Count(), c.Result == 0 ? 1 : 0);
  const auto errors = ErrorLines(log);
  if (c.Logged.empty()) {
    // gtest builds the streamed message only on failure, so front() is read only when errors is
    // non-empty.
    EXPECT_TRUE(errors.empty()) << errors.front();
  } else {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front(), c.Logged);
  }
}

const std::string Missing = "/nonexistent-folder/hook_missing.so";

INSTANTIATE_TEST_SUITE_P(
    Cases, AddFrameHookResult,
    ::testing::Values(
        TAddCase{"NoWords", {}, -2, "", 0},
        // Never known, so tried each time.
        TAddCase{"MissingLibrary", {Missing}, -1,
                 Missing + ": cannot open shared object file: No such file or directory", 1},
        TAddCase{"RelativeName", {"hook_ok.so"}, -1,
                 "Frame hook library must be named by an absolute path: hook_ok.so", 0},
        TAddCase{"NoProcess", {HookNoProcess}, -2, "Failed to find Process entrypoint in " + HookNoProcess},
        TAddCase{"NoConfigureButArguments", {HookNoConfigure, "-x"}, -2,
                 "Failed to find Configure entrypoint in " + HookNoConfigure},
        TAddCase{"NoConfigureNoArguments", {HookNoConfigure}, 0, ""},
        TAddCase{"ConfigureFails", {HookBadConfig, "-x"}, -22, "Failed to Configure " + HookBadConfig},
        TAddCase{"ConfigureFailsWithoutArguments", {HookBadConfig}, -22, "Failed to Configure " + HookBadConfig},
        TAddCase{"Configured", {HookOk, "-y", "1"}, 0, ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(FrameHooks, AHookWithoutConfigureGetsANullContext) {
  TFrameHookChain chain;
  ASSERT_EQ(Add(chain, {HookNoConfigure}), 0);
  // Resets the library's counters after the add, so the counts cover only the one frame processed
  // below.
  HookExport<void (*)()>(HookNoConfigure, "HookNoConfigureReset")();
  TSmallPicture picture;
  ProcessFrameHooks(chain, &picture.Picture, 0, 8, 4, 0);
  EXPECT_EQ(HookExport<int (*)()>(HookNoConfigure, "HookNoConfigureProcesses")(), 1);
  EXPECT_EQ(HookExport<int (*)()>(HookNoConfigure, "HookNoConfigureNullContexts")(), 1);
}

TEST(FrameHooks, AHookThatFailedToConfigureIsNeverReleased) {
  {
    TFrameHookChain chain;
    // The failed hook never entered the chain, so leaving this scope releases nothing from it.
    ASSERT_EQ(Add(chain, {HookBadConfig}), -22);
  }
  EXPECT_EQ(HookExport<int (*)()>(HookBadConfig, "HookBadConfigReleases")(), 0);
}

TEST(FrameHooks, OneLibraryTwiceIsOpenedOnceAndRunsWithTwoContextsInOrder) {
  TFrameHookChain chain;
  const std::size_t first = OpenCount();
  ASSERT_EQ(Add(chain, {HookOk, "-tag", "A", "-y", "50"}), 0);
  const std::size_t second = OpenCount();
  ASSERT_EQ(Add(chain, {HookOk, "-tag", "B", "-y", "90"}), 0);
  // Opened at most once in the process's life: never again once it is known.
  EXPECT_LE(OpensSince(first, "hook_ok"), 1);
  EXPECT_EQ(OpensSince(second, "hook_ok"), 0);
  ASSERT_EQ(chain.Count(), 2);

  THookOk::Reset();
  TSmallPicture picture;
  // Hooks run in the order they were added. The last argument, 40000, is passed through to them.
  ProcessFrameHooks(chain, &picture.Picture, 0, 8, 4, 40000);
  EXPECT_EQ(THookOk::Trace(), "P:A;P:B;");
  // The later hook saw what the earlier one wrote, and wrote last.
  EXPECT_EQ(picture.Luma, std::vector<std::uint8_t>(8 * 4, 90));

  ReleaseFrameHooks(chain);
  // Releases run in the same order as the calls, A before B.
  EXPECT_EQ(THookOk::Trace(), "P:A;P:B;R:A;R:B;");
  EXPECT_TRUE(chain.Empty());
  // A released (empty) chain releases nothing and runs nothing.
  ReleaseFrameHooks(chain);
  ProcessFrameHooks(chain, &picture.Picture, 0, 8, 4, 80000);
  // Reset() came before the first pass, so these counts are 2 from that pass alone: the second
  // pass and release on the empty chain added none.
  EXPECT_EQ(THookOk::Releases(), 2);
  EXPECT_EQ(THookOk::Processes(), 2);
}

// ---- the words of a "vhook" option ------------------------------------------------------

struct TSplitCase {
  const char* Name;
  std::string Text;
  std::vector<std::string> Words;
};

class VhookWords : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(VhookWords, AreSplitAtBarsElseAtBlanks) { EXPECT_EQ(SplitFrameHookWords(GetParam().Text), GetParam().Words); }

INSTANTIATE_TEST_SUITE_P(
    Texts, VhookWords,
    ::testing::Values(TSplitCase{"Bars", "/h/blur.so|-r|5", {"/h/blur.so", "-r", "5"}},
                      TSplitCase{"Blanks", "/h/blur.so -r 5", {"/h/blur.so", "-r", "5"}},
                      TSplitCase{"BarsKeepBlanks", "/my hooks/blur.so|-t|a b", {"/my hooks/blur.so", "-t", "a b"}},
                      TSplitCase{"RunsOfSeparators", "  /h/blur.so   -r  5 ", {"/h/blur.so", "-r", "5"}},
                      TSplitCase{"EmptyBarWords", "|/h/blur.so||5|", {"/h/blur.so", "5"}},
                      TSplitCase{"Nothing", "", {}}, TSplitCase{"OnlyBlanks", "   ", {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- the "vhook" option ---------------------------------------------------------------------

class VhookOption : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
    Owner = std::make_unique<TFFmpeg>(1);
    // Hooks are allowed here, so any refusal must come from the value itself; VhookRefusal
    // overrides this per case.
    Owner->FrameHooksAllowed = true;
    // Each test starts with hook_ok's counters and trace cleared.
    THookOk::Reset();
  }
  std::unique_ptr<TFFmpeg> Owner;
  TFFmpeg& T() { return *Owner; }
};

TEST_F(VhookOption, BarsAndBlanksGiveTheHookTheSameWords) {
  for (const std::string& text : {HookOk + "|-r|5", HookOk + " -r 5"}) {
    SCOPED_TRACE(text);
    T().SetOption("vhook", text);
    // The first word reaches the hook as the resolved library path, not as written.
    EXPECT_EQ(THookOk::LastArgv(), Lines({Resolved(HookOk), "-r", "5"}));
  }
  // Each option adds one hook, so two values give two.
  EXPECT_EQ(T().FrameHooks().Count(), 2);
  EXPECT_TRUE(T().Opt.UsingVideoHooks);
}

TEST_F(VhookOption, TakesTheFirstSixtyFourWords) {
  std::string text = HookOk;
  std::vector<std::string> expected{Resolved(HookOk)};
  for (int i = 1; i < 70; ++i) {
    text += " w" + std::to_string(i);
    // The library counts as one of the MaxFrameHookWords words. If that limit is 64, the hook gets
    // the path plus w1 to w63, and w64 to w69 are dropped.
    if (i < MaxFrameHookWords) expected.push_back("w" + std::to_string(i));
  }
  T().SetOption("vhook", text);
  EXPECT_EQ(THookOk::LastArgv(), Lines(expected));
}

TEST_F(VhookOption, LogsTheResolvedLibraryAndOpensAnotherSpellingOfItOnce) {
  const std::filesystem::path path(HookOk);
  const std::string detour = (path.parent_path() / ".." / path.parent_path().filename() / path.filename()).string();
  TLogCapture log(&T());
  T().SetOption("vhook", HookOk);
  const std::size_t mark = OpenCount();
  T().SetOption("vhook", detour);
  // The second spelling is recognised as the library already loaded, so it is not opened again.
  EXPECT_EQ(OpensSince(mark, "hook_ok"), 0);
  EXPECT_TRUE(log.Has("Loading frame hook library " + Resolved(HookOk)));
  // Only the resolved path is logged, never the detour spelling.
  EXPECT_FALSE(log.Has(detour));
}

struct TRefusalCase {
  const char* Name;
  bool Allowed;
  std::string Value;  // "@" stands for hook_ok's folder
  std::string Text;   // the same
};

std::string Expand(std::string s) {
  const std::string folder = std::filesystem::path(HookOk).parent_path().string();
  // Replaces every '@', each search starting again from the front.
  for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, folder);
  return s;
}

class VhookRefusal : public VhookOption, public ::testing::WithParamInterface<TRefusalCase> {};

TEST_P(VhookRefusal, SaysWhyAndOpensNothing) {
  const TRefusalCase& c = GetParam();
  T().FrameHooksAllowed = c.Allowed;
  std::string value = Expand(c.Value);
  // A relative name that would reach the library from the current folder.
  if (c.Value == "relative")
    value = std::filesystem::relative(HookOk).string();
  const std::size_t mark = OpenCount();
  try {
    T().SetOption("vhook", value);
    FAIL() << "accepted " << value;
  } catch (const FFmpegException& e) {
    // For the relative case the Text field is only the message prefix.
    EXPECT_EQ(e.what(), c.Value == "relative" ? c.Text + value : Expand(c.Text));
  }
  // Every refusal happens before any library is opened.
  EXPECT_EQ(OpensSince(mark, "hook"), 0);
  EXPECT_TRUE(T().FrameHooks().Empty());
  EXPECT_FALSE(T().Opt.UsingVideoHooks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VhookRefusal,
    ::testing::Values(
        TRefusalCase{"SwitchedOff", false, "@/hook_ok.so -y 200", "Frame hooks are switched off: @/hook_ok.so -y 200"},
        TRefusalCase{"Relative", true, "relative", "Frame hook library must be named by an absolute path: "},
        TRefusalCase{"Missing", true, "@/hook_gone.so", "Frame hook library not found: @/hook_gone.so"},
        TRefusalCase{"Folder", true, "@", "Frame hook library is not a regular file: @"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(VhookOption, AFailedHookFailsTheOptionWithItsText) {
  // A library without Process, a failing Configure with a bar-separated argument, and an empty
  // value. All three are rejected with the same prefix followed by the raw value.
  for (const std::string& value : {HookNoProcess, HookBadConfig + "|-x", std::string()}) {
    SCOPED_TRACE(value);
    try {
      T().SetOption("vhook", value);
      FAIL() << "accepted";
    } catch (const FFmpegException& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to add video hook function: " + value);
    }
  }
  EXPECT_TRUE(T().FrameHooks().Empty());
  EXPECT_FALSE(T().Opt.UsingVideoHooks);
}

struct TReleaseCase {
  const char* Name;
  // Act takes the pointer by reference so the Destruction case can reset it.
  void (*Act)(std::unique_ptr<TFFmpeg>&);
};

class TranscoderReleasesHooks : public VhookOption, public ::testing::WithParamInterface<TReleaseCase> {};

TEST_P(TranscoderReleasesHooks, OnceEach) {
  // A separate engine from the fixture's Owner. Owner adds no hooks, so the trace comes from this
  // one alone.
  auto t = std::make_unique<TFFmpeg>(1);
  t->FrameHooksAllowed = true;
  t->SetOption("vhook", HookOk + " -tag A");
  t->SetOption("vhook", HookOk + " -tag B");
  GetParam().Act(t);
  EXPECT_EQ(THookOk::Trace(), "R:A;R:B;");
  // After Destruction, t is already null and this part is skipped.
  if (t) {
    EXPECT_TRUE(t->FrameHooks().Empty());
    t.reset();
  }
  // Still 2 after t.reset(), so destroying an engine whose hooks were already released by CleanUp
  // or ResetOptions releases nothing a second time.
  EXPECT_EQ(THookOk::Releases(), 2);
}

INSTANTIATE_TEST_SUITE_P(Ways, TranscoderReleasesHooks,
                         ::testing::Values(TReleaseCase{"CleanUp", [](auto& t) { t->CleanUp(); }},
                                           TReleaseCase{"ResetOptions", [](auto& t) { t->ResetOptions(); }},
                                           TReleaseCase{"Destruction", [](auto& t) { t.reset(); }}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- hooks in a task -------------------------------------------------------------------------

// Mean of the luma samples of every decoded video picture of a file, with
// the pictures counted; -1 when nothing could be decoded.
struct TLuma {
  double Mean = -1;
  int Pictures = 0;
};

TLuma MeanLuma(const std::string& path) {
  TLuma result;
  double sum = 0;
  std::int64_t samples = 0;
  // Reads plane 0 row by row with linesize as the stride, summing only width samples per row. A
  // 160x120 picture adds 19200 samples.
  ForEachDecodedFrame(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& frame) {
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.width; ++x) sum += frame.data[0][y * frame.linesize[0] + x];
    samples += static_cast<std::int64_t>(frame.width) * frame.height;
    ++result.Pictures;
    return true;
  });
  // Without samples, Mean stays at -1.
  if (samples > 0) result.Mean = sum / static_cast<double>(samples);
  return result;
}

class FrameHooksInATask : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
    // Completion arrives through OnTerminate, which is set just below.
    Encoder.TriggerEventInMainThread = false;
    Encoder.FrameHooks = true;
    Encoder.OnTerminate.Set([this](void*, const TTerminateInfo& info) {
      // Keeps the notice of task 0, the only task Run adds. A TaskIndex of -1 marks the end of the
      // whole run and wakes Run.
      if (info.TaskIndex == 0) {
        std::lock_guard lock(Lock);
        Notice = info;
      }
      if (info.TaskIndex == -1) AllEnded.Set();
    });
    THookOk::Reset();
  }

  static TOutputOptions Record(const std::string& videoCodec, const std::string& extra) {
    TOutputOptions o;
    // Starts from the defaults so that only the fields set here differ.
    ResetOutputOptions(o);
    o.VideoCodec = videoCodec;
    o.AudioCodec = "mp2";
    // Extra options are "name=value" lines separated by "\r\n", as the tests show.
    o.ExtraOptions = extra;
    return o;
  }
  // Builds and runs one task; its end notice.
  TTerminateInfo Run(TOutputOptions options) {
    const int task = Encoder.AddTask(Input);
    // Each test adds exactly one task, so it must get index 0.
    EXPECT_EQ(task, 0) << Encoder.LastError();
    EXPECT_TRUE(Encoder.SetOutputFile(task, Output, &options)) << Encoder.LastError();
    Encoder.StartTask(1);
    // Waits at most 120 s while pumping events.
    EXPECT_TRUE(TEventWaitPumpingFor(AllEnded, 120s)) << "the run never ended";
    std::lock_guard lock(Lock);
    // A copy taken under the lock that the terminate handler writes under.
    return Notice;
  }

  // 2 s of 160x120 at 25 fps: 50 pictures.
  const std::string Input = FixtureFile("framehook-a.mkv", FixtureClipA());
  // Declared before Output, so the folder exists when Output is built from it.
  TTempDir Dir;
  const std::string Output = Dir.file("hooked.mkv");
  TFFEncoder Encoder;
  std::mutex Lock;
  TTerminateInfo Notice;
  TEvent AllEnded;
};

TEST_F(FrameHooksInATask, EveryDecodedPictureGoesThroughTheHookBeforeEncoding) {
  const TLuma source = MeanLuma(Input);
  ASSERT_GT(source.Pictures, 0);
  // A source already near 200 could pass without the hook doing anything.
  ASSERT_GT(std::abs(source.Mean - 200), 20) << "the source must not look hooked already";

  const TTerminateInfo end = Run(Record("mpeg4", "vhook=" + HookOk + " -y 200\r\nqscale=2"));
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  const TLuma out = MeanLuma(Output);
  EXPECT_EQ(out.Pictures, 50);
  // hook_ok's "-y 200" sets luma, so the encoded output averages 200 within 2.
  EXPECT_NEAR(out.Mean, 200, 2);
  // One call per decoded picture, 50 in all.
  EXPECT_EQ(THookOk::Processes(), 50);
  EXPECT_EQ(THookOk::LastFormat(), 0) << "yuv420p in libavutil 57's numbering";
  EXPECT_EQ(THookOk::LastWidth(), 160);
  EXPECT_EQ(THookOk::LastHeight(), 120);
  // The task's clean-up released the hook.
  EXPECT_EQ(THookOk::Releases(), 1);
}

TEST_F(FrameHooksInATask, AreNotCalledWhileTheVideoInputHookIsBound) {
  std::atomic<int> inputHookCalls{0};
  Encoder.OnVideoInputHook.Set([&](void*, PHookInfo info) {
    ++inputHookCalls;
    // With WriteBack false, the input hook's frames are not written back.
    info->WriteBack = false;
  });
  TOutputOptions options = Record("mpeg4", "vhook=" + HookOk + " -y 200\r\nqscale=2");
  options.VideoInputHook = true;
  const TTerminateInfo end = Run(options);
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  EXPECT_GT(inputHookCalls.load(), 0);
  // While the input hook is bound, the frame hooks get no frames at all.
  EXPECT_EQ(THookOk::Processes(), 0);
  EXPECT_GT(std::abs(MeanLuma(Output).Mean - 200), 20);
}

TEST_F(FrameHooksInATask, RefuseVideoCopy) {
  const TTerminateInfo end = Run(Record("copy", "vhook=" + HookOk));
  EXPECT_FALSE(end.Completed);
  // The task fails because copied video is never decoded.
  EXPECT_EQ(end.ErrorText, "-vcodec copy and -vhook are incompatible (frames are not decoded)");
  EXPECT_EQ(THookOk::Processes(), 0);
}

TEST_F(FrameHooksInATask, AreRefusedUnlessTheComponentAllowsThem) {
  // The component's switch decides whether options may load hooks.
  Encoder.FrameHooks = false;
  TInputOptions in;
  ResetInputOptions(in);
  in.ExtraOptions = "vhook=" + HookOk;
  const std::size_t mark = OpenCount();
  // The refusal happens in AddTask, before any library is opened.
  EXPECT_EQ(Encoder.AddTask(Input, &in), -1);
  EXPECT_EQ(Encoder.LastError(), "Frame hooks are switched off: " + HookOk);
  EXPECT_EQ(OpensSince(mark, "hook"), 0);
}

}  // namespace
