/*
 * Implements the written-file interface over a local std::fstream opened in binary mode for both
 * reading and writing, which opens only an existing file and never truncates it. OpenWrittenFile
 * builds the object and returns null when the stream did not open. Each read and each write clears
 * the stream state and seeks first, so no call depends on where the previous one left the stream.
 */
#include "WrittenFile.h"

#include <filesystem>
#include <fstream>

namespace {

class TLocalWrittenFile final : public TWrittenFile {
 public:
  explicit TLocalWrittenFile(std::filesystem::path path)
      : FPath(std::move(path)), FStream(FPath, std::ios::in | std::ios::out | std::ios::binary) {}
  bool IsOpen() const { return FStream.is_open(); }

  std::optional<std::uint64_t> Size() override {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(FPath, ec);
    if (ec) return std::nullopt;
    return size;
  }

  bool Read(std::uint64_t offset, std::span<std::uint8_t> bytes) override {
    // A short read before this one leaves eof and fail set, and that would make this seek and read
    // fail too.
    FStream.clear();
    FStream.seekg(std::streamoff(offset));
    FStream.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return FStream.gcount() == std::streamsize(bytes.size());
  }

  bool Write(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    FStream.clear();
    FStream.seekp(std::streamoff(offset));
    FStream.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Flushed here so that success means the bytes left the stream's buffer.
    FStream.flush();
    return bool(FStream);
  }

 private:
  std::filesystem::path FPath;
  std::fstream FStream;
};

}  // namespace

TWrittenFilePtr OpenWrittenFile(const std::string& fileName) {
  auto file = std::make_unique<TLocalWrittenFile>(std::filesystem::path(fileName));
  if (!file->IsOpen()) return nullptr;
  return file;
}
