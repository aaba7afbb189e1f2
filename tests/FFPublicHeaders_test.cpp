// The application's view of the engine: FFEncode.h, FFDecode.h and FFLog.h,
// with everything they include, bring in none of FFmpeg's headers (checked
// as this file compiles), and the application and platform sources neither
// call FFmpeg nor include an engine header that reaches FFmpeg's.
#include "FFDecode.h"
#include "FFEncode.h"
#include "FFLog.h"

// Right after the three: fails the build naming any FFmpeg header they
// pulled in.
#include "FFmpegHeaderGuards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path SourceDir{CONVERTER_SOURCE_DIR};

// A line without its "//" comment (no source line here has "//" in a text).
std::string Code(const std::string& line) { return line.substr(0, line.find("//")); }

std::vector<std::string> ReadLines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<fs::path> SourcesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto ext = entry.path().extension();
    if (ext == ".h" || ext == ".cpp") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

const std::regex QuotedInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
const std::regex FFmpegInclude(R"re(^\s*#\s*include\s*[<"](libav|libsw|libpostproc))re");

// The engine headers that include an FFmpeg header, directly or through
// another engine header.
std::set<std::string> EngineHeadersReachingFFmpeg() {
  std::map<std::string, std::vector<std::string>> includes;
  std::set<std::string> reaching;
  for (const auto& file : SourcesIn(SourceDir / "engine")) {
    if (file.extension() != ".h") continue;
    const std::string name = file.filename().string();
    includes[name];
    for (const auto& line : ReadLines(file)) {
      std::smatch m;
      if (std::regex_search(line, FFmpegInclude)) reaching.insert(name);
      if (std::regex_search(line, m, QuotedInclude)) includes[name].push_back(m[1]);
    }
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [name, list] : includes)
      if (!reaching.count(name) &&
          std::any_of(list.begin(), list.end(), [&](const std::string& h) { return reaching.count(h) > 0; }))
        grew = reaching.insert(name).second;
  }
  return reaching;
}

// "file:line: text" of each line of `files` that breaks one of the rules.
std::vector<std::string> Violations(const std::vector<fs::path>& files) {
  const std::set<std::string> reaching = EngineHeadersReachingFFmpeg();
  const std::regex rules[] = {
      FFmpegInclude,
      std::regex(R"(\bFF\s*\.\s*\w)"),  // the engine's bound table
      std::regex(R"(\b(av|avcodec|avformat|avfilter|avio|avdevice|sws|swr|pp)_\w+\s*\()"),
  };
  std::vector<std::string> found;
  for (const auto& file : files) {
    const auto lines = ReadLines(file);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string code = Code(lines[i]);
      std::smatch m;
      const bool included = std::regex_search(code, m, QuotedInclude) && reaching.count(m[1]) > 0;
      if (included || std::any_of(std::begin(rules), std::end(rules),
                                  [&](const std::regex& r) { return std::regex_search(code, r); }))
        found.push_back(file.filename().string() + ":" + std::to_string(i + 1) + ": " + lines[i]);
    }
  }
  return found;
}

}  // namespace

TEST(FFPublicHeaders, TheCompileCheckCoversWhatThePublicHeadersOnceIncluded) {
  // What FFEncode.h and FFDecode.h used to pull in: were these missing, the
  // compile-time check above would be empty.
  for (const std::string guard : {"AVCODEC_AVCODEC_H", "AVFORMAT_AVFORMAT_H", "AVUTIL_PIXFMT_H", "AVUTIL_SAMPLEFMT_H"})
    EXPECT_NE(std::find(std::begin(FFmpegHeaderGuards), std::end(FFmpegHeaderGuards), guard),
              std::end(FFmpegHeaderGuards))
        << guard;
}

TEST(FFPublicHeaders, OnlyTheImplementationHeadersReachFFmpeg) {
  const auto reaching = EngineHeadersReachingFFmpeg();
  for (const char* name : {"FFLoad.h", "FFmpeg.h", "FFUtils.h", "UnicodeProtocol.h"})
    EXPECT_TRUE(reaching.count(name)) << name;
  for (const char* name : {"FFEncode.h", "FFDecode.h", "FFLog.h", "FFUtils_texts.h"})
    EXPECT_FALSE(reaching.count(name)) << name;
}

TEST(FFPublicHeaders, ApplicationAndPlatformNeverTouchFFmpeg) {
  std::vector<fs::path> files = SourcesIn(SourceDir / "app");
  const auto platform = SourcesIn(SourceDir / "platform");
  files.insert(files.end(), platform.begin(), platform.end());
  ASSERT_GT(files.size(), 20u);
  const auto found = Violations(files);
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

TEST(FFPublicHeaders, TheScanFindsTheEnginesOwnCalls) {
  // The scan is no scan if it passes the engine itself.
  for (const char* name : {"FFDecode_frames.cpp", "FFmpeg.h", "FFUtils.h", "FFEncode.cpp"})
    EXPECT_FALSE(Violations({SourceDir / "engine" / name}).empty()) << name;
  EXPECT_TRUE(Violations({SourceDir / "engine" / "FFLog.h"}).empty());
}
