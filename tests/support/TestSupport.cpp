/*
 * Gives the tests their process-level scaffolding: temporary folders, whole-file input and output,
 * a wait that keeps the main thread's queue moving, a deadline that kills a hung process, a WAV
 * file built byte by byte, a comma-decimal locale and a loopback server that never answers. The
 * watchdog and the silent server each start one background thread in their constructor, and their
 * destructor wakes and joins it. Each object must therefore outlive anything that waits on it.
 */
#include "TestSupport.h"

#include "FFLoad.h"
#include "MyUtils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

bool LoadEngineLibrariesForTest() {
  // Returns early when the set is already loaded, so a second call in the same process leaves the
  // library path alone.
  if (FFLoader().LibsLoaded(EngineLibraries)) return true;
  FFLoader().SetLibraryPath("");
  return FFLoader().LoadLibs(EngineLibraries);
}

TTempDir::TTempDir() {
  // mkdtemp replaces the six trailing Xs in place, so the template is a writable string ending in
  // exactly those, e.g. /tmp/convtest-a1B2c3.
  std::string templ = (std::filesystem::temp_directory_path() / "convtest-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = templ;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // Owner permissions are added back first so that a folder whose permissions a test narrowed can
  // still be emptied; the error_code overloads keep the destructor from throwing.
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(FPath, ec);
}

void WriteTextFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open yields no characters, so the result is empty.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool TEventWaitPumpingFor(TEvent& event, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Waits in 10 ms slices and pumps between them; the deadline is checked only after a slice, so a
  // time-out can overrun by one slice plus one pump.
  while (!event.WaitFor(std::chrono::milliseconds(10))) {
    PumpMessages();
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

struct TWatchdog::TState {
  std::mutex Lock;
  std::condition_variable Cond;
  bool Done = false;
  std::thread Thread;
};

TWatchdog::TWatchdog(std::chrono::milliseconds limit) : FState(new TState) {
  FState->Thread = std::thread([state = FState, limit] {
    std::unique_lock lock(state->Lock);
    // With the predicate, wait_for returns false only when the limit passes with Done still false;
    // spurious wakes are re-checked.
    if (!state->Cond.wait_for(lock, limit, [state] { return state->Done; })) {
      std::fprintf(stderr, "watchdog: the test did not finish in time (deadlock?)\n");
      std::fflush(stderr);
      // abort ends the whole process rather than one test, so the runner reports a crash instead
      // of hanging.
      std::abort();
    }
  });
}

TWatchdog::~TWatchdog() {
  {
    // Done is set under the lock so the thread cannot miss it between testing the predicate and
    // going to sleep.
    std::lock_guard lock(FState->Lock);
    FState->Done = true;
  }
  FState->Cond.notify_all();
  FState->Thread.join();
  delete FState;
}

namespace {
// Appends the low `bytes` bytes of v, least significant first: v = 0x12345678 with bytes = 2 gives
// 0x78, 0x56.
void PutLE(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace

void WriteToneWav(const std::string& path, double seconds, int sampleRate, int channels) {
  // Truncated toward zero: 0.5 s at 44100 Hz gives 22050 frames, and for stereo 16-bit that is
  // 22050 * 2 * 2 = 88200 data bytes.
  const std::uint32_t frames = static_cast<std::uint32_t>(seconds * sampleRate);
  const std::uint32_t dataBytes = frames * static_cast<std::uint32_t>(channels) * 2;
  std::vector<std::uint8_t> out;
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk (24) and the data
  // header (8), hence 36 plus the data.
  PutLE(out, 36 + dataBytes, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLE(out, 16, 4);
  PutLE(out, 1, 2);  // PCM
  PutLE(out, static_cast<std::uint32_t>(channels), 2);
  PutLE(out, static_cast<std::uint32_t>(sampleRate), 4);
  // Byte rate, then block align: 44100 Hz stereo gives 176400 and 4.
  PutLE(out, static_cast<std::uint32_t>(sampleRate * channels * 2), 4);
  PutLE(out, static_cast<std::uint32_t>(channels * 2), 2);
  PutLE(out, 16, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  PutLE(out, dataBytes, 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / sampleRate;
    // The phase (440 + 220 t) t makes the pitch rise with time; an amplitude of 8000 keeps every
    // sample well inside the 16-bit range.
    const auto sample = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * (440 + 220 * t) * t));
    for (int c = 0; c < channels; ++c) PutLE(out, static_cast<std::uint16_t>(sample), 2);
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
}

// FArgc and FArgv are declared before FApp, so they exist before QCoreApplication, which keeps a
// reference to argc, is built.
TTestApp::TTestApp() : FApp(std::make_unique<QCoreApplication>(FArgc, FArgv)) {}

TTestApp::~TTestApp() = default;

bool SetCommaDecimalLocale() {
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return true;
  // Made once per test process and removed with it.
  static const TTempDir dir;
  // Runs once per process; a failed localedef is remembered as an empty folder, so later calls
  // return false without running it again.
  static const std::string folder = [] {
    const std::string command = "localedef -i de_DE -f UTF-8 '" + dir.path() + "/de_DE.UTF-8' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? dir.path() : std::string();
  }();
  if (folder.empty()) return false;
  ::setenv("LOCPATH", folder.c_str(), 1);
  return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

TSilentServer::TSilentServer() {
  FListen = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then reads the one it gave.
  addr.sin_port = 0;
  ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
  FPort = ntohs(addr.sin_port);
  ::listen(FListen, 4);
  FThread = std::thread([this] {
    const int c = ::accept(FListen, nullptr, nullptr);
    if (c >= 0) {
      Accepted.Set();
      // Holds the connection open, silent, until the destructor sets FClose.
      FClose.Wait();
      ::close(c);
    }
  });
}

TSilentServer::~TSilentServer() {
  // FClose is set first so a thread holding a connection leaves its wait; shutdown makes a thread
  // still blocked in accept return, and only then can join finish.
  FClose.Set();
  ::shutdown(FListen, SHUT_RDWR);
  ::close(FListen);
  FThread.join();
}
