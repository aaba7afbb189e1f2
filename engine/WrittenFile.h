// A file the engine has written, opened again to mend a few bytes in place
// once its writer is done with them (FFmpeg_matroska.h). It reads and writes
// at given places and never changes the file's size.
//
// The transcoder opens it through a replaceable opener, so a test can put a
// file in its place whose reads or writes fail.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

class TWrittenFile {
 public:
  virtual ~TWrittenFile() = default;
  // The size, or none when it cannot be told.
  virtual std::optional<std::uint64_t> Size() = 0;
  // Fills `bytes` from `offset`; false on an error or a short read.
  virtual bool Read(std::uint64_t offset, std::span<std::uint8_t> bytes) = 0;
  // Writes `bytes` at `offset`; true only when all of them reached the file.
  virtual bool Write(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
};
using TWrittenFilePtr = std::unique_ptr<TWrittenFile>;

// Opens the local file `fileName` (UTF-8) for reading and writing in place;
// null when it cannot be opened.
TWrittenFilePtr OpenWrittenFile(const std::string& fileName);

using TWrittenFileOpener = std::function<TWrittenFilePtr(const std::string& fileName)>;
