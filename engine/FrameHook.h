// Frame hooks: shared objects, named by "vhook" options, that change decoded
// pictures in place before they are scaled and encoded.
//
// The contract with a hook library. It exports, with C linkage and by these
// names (see the function pointer types below):
//   int  Configure(void** context, int argc, char** argv, int highIndex);
//        Only required when the option gives arguments after the library.
//        The hook stores its own context in *context and returns 0 on
//        success. argv[0] is the library's resolved absolute path, argv[1] ..
//        argv[argc-1] its arguments; the strings stay valid until the hook is
//        released, the array itself only during the call. highIndex is 63 and
//        may be ignored (a hook declared with three parameters works).
//   void Process(void* context, HookPicture* picture, int pixelFormat,
//                int width, int height, int64_t pts);
//        Required. Called for each decoded picture, on the task's worker
//        thread. pixelFormat is an AVPixelFormat number of libavutil 57
//        (FFmpeg 5.x: 0 is yuv420p), not of the 2010 libraries; pts is in
//        microseconds. One library may serve several tasks running at once,
//        each with its own context.
//   void Release(void* context);
//        Optional. Called once per configured entry when the chain is
//        released.
// A library is opened once per process and per path and never closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The picture a hook changes: four plane pointers and four line sizes, laid
// out as FFmpeg's former AVPicture.
struct HookPicture {
  std::uint8_t* data[4];
  int linesize[4];
};

extern "C" {
using TFrameHookConfigure = int (*)(void** context, int argc, char** argv, int highIndex);
using TFrameHookProcess = void (*)(void* context, HookPicture* picture, int pixelFormat, int width, int height,
                                   std::int64_t pts);
using TFrameHookRelease = void (*)(void* context);
}

// Words of one "vhook" option beyond this count are not taken.
inline constexpr int MaxFrameHookWords = 64;

// One added hook.
struct THookEntry {
  TFrameHookConfigure Configure = nullptr;
  TFrameHookProcess Process = nullptr;  // always present in a chain entry
  TFrameHookRelease Release = nullptr;
  void* context = nullptr;  // written by Configure; 0 without one
  // The words the hook was configured with: the hook may keep pointers into
  // them.
  std::vector<std::string> Words;
};

// A transcoder's hooks in the order of its "vhook" options. Releasing (or
// destroying) the chain calls each hook's Release.
class TFrameHookChain {
 public:
  TFrameHookChain() = default;
  ~TFrameHookChain();
  TFrameHookChain(const TFrameHookChain&) = delete;
  TFrameHookChain& operator=(const TFrameHookChain&) = delete;

  bool Empty() const { return Entries.empty(); }
  int Count() const { return static_cast<int>(Entries.size()); }

  std::vector<std::unique_ptr<THookEntry>> Entries;
};

// Opens the library argv[0] (once per process and path; an absolute path is
// required), binds its exports, configures it with the words and appends it
// to the chain. 0 on success; -2 without words, without Process, or without
// Configure while arguments are given; -1 when the library cannot be opened;
// -12 when no entry can be made; -22 when Configure fails. Failures are
// logged at llError; a library that opened stays open.
int AddFrameHook(TFrameHookChain& chain, int argc, char** argv);

// Runs every hook of the chain over the picture, in chain order.
void ProcessFrameHooks(const TFrameHookChain& chain, HookPicture* picture, int pixelFormat, int width, int height,
                       std::int64_t pts);

// Releases every hook in chain order and empties the chain; the libraries
// stay open.
void ReleaseFrameHooks(TFrameHookChain& chain);

// The words of a "vhook" option text: split at "|" when the text has one
// (so a path with blanks can be given), else at blanks; empty words are
// dropped and at most MaxFrameHookWords are taken.
std::vector<std::string> SplitFrameHookWords(const std::string& text);

// The library a "vhook" option may load: `path` must be absolute and name a
// regular file (through links). Returns the resolved path; raises
// FFmpegException with the reason otherwise.
std::string ResolveFrameHookLibrary(const std::string& path);
