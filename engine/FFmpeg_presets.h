// Presets: named lists of codec options applied in one go. The engine
// carries the libx264 presets built in, so that "libx264-default" and the
// like work without any preset file on disk; any other name is a file of the
// same "name=value" lines.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct TOptionsPreset {
  std::string_view Name;
  std::string_view Text;
};

// The 36 built-in presets, in table order. Read-only, for the whole process.
std::span<const TOptionsPreset> BuiltInPresets();

// The text of the first built-in preset whose name equals `name` (ASCII,
// case-blind); empty when there is none.
std::string_view FindBuiltInPreset(std::string_view name);

// One option line of a preset. A line without "=", or with nothing before or
// after it, has no name and value: the caller refuses it (PresetSyntaxError)
// when it comes to it, after applying the lines before it.
struct TPresetLine {
  std::string Line;  // trimmed, for messages
  std::string Name;
  std::string Value;
  bool Valid() const { return !Name.empty() && !Value.empty(); }
};

// The option lines of a preset text: line ends of any kind (CR LF, LF, CR),
// blank lines and lines whose first non-blank character is "#" skipped, each
// line split at its first "=" with nothing else trimmed (blanks around "="
// stay part of the name or value).
std::vector<TPresetLine> ParsePresetText(std::string_view text);

// "<label>: Invalid syntax: "<line>"".
std::string PresetSyntaxError(const std::string& label, const std::string& line);

// "Preset "<name>" not found".
std::string PresetNotFoundError(const std::string& name);

// Preset files are read whole; anything larger than this is refused.
constexpr std::int64_t MaxPresetFileSize = 1 << 20;

enum class TPresetFileResult { Ok, NotFound, Failed };

// Reads a preset file (a path, relative to the current folder when not
// absolute) as raw bytes. NotFound when there is no such file (a folder is
// none), with PresetNotFoundError's text; Failed when it cannot be opened or
// read, or is larger than MaxPresetFileSize, with the reason.
TPresetFileResult ReadPresetFile(const std::string& fileName, std::string& text, std::string& errorText);
