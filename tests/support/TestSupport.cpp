#include "TestSupport.h"

#include "FFLoad.h"
#include "MyUtils.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

bool LoadEngineLibrariesForTest() {
  if (FFLoader().LibsLoaded(EngineLibraries)) return true;
  FFLoader().SetLibraryPath("");
  return FFLoader().LoadLibs(EngineLibraries);
}

TTempDir::TTempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "convtest-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = templ;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(FPath, ec);
}

void WriteTextFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool TEventWaitPumpingFor(TEvent& event, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!event.WaitFor(std::chrono::milliseconds(10))) {
    PumpMessages();
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}
