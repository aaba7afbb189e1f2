// Helpers shared by the tests.
#pragma once

#include <string>

// Loads the engine's library set through the system search; fails the
// calling test (ASSERT) when that is impossible.
bool LoadEngineLibrariesForTest();

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& path() const { return FPath; }
  std::string file(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

// Writes `content` to `path` (creating or truncating it).
void WriteTextFile(const std::string& path, const std::string& content);
