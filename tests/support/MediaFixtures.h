// Synthetic media for the tests, written with the FFmpeg libraries through the
// engine's bound table (no test binary links an FFmpeg library, and no
// command-line tool is run). Video is a moving pattern, audio is one sine
// tone per channel, so decoded output can be told apart frame by frame and
// channel by channel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TFixtureParams {
  // Muxer short name ("wav", "avi", "mp4", "mkv", "mp3", "mpeg", "flv",
  // "ogg", ...); empty picks the muxer by the file's extension.
  std::string container;
  // Encoder name ("mpeg4", "libx264", "mjpeg", "mpeg2video", "flv", ...);
  // empty writes no video stream.
  std::string videoCodec;
  int width = 320;
  int height = 240;
  int fps = 25;
  double seconds = 2.0;
  // Encoder name ("pcm_s16le", "mp2", "aac", "libmp3lame", "ac3",
  // "libvorbis", ...); empty writes no audio stream.
  std::string audioCodec;
  int sampleRate = 44100;
  int channels = 2;
  int gop = 12;
  // 0 leaves the encoder's default.
  std::int64_t videoBitRate = 0;
  std::int64_t audioBitRate = 0;
};

// Frequency of the tone written on a channel (0-based): 440 Hz, 660 Hz, ...
// at half of full scale.
constexpr double FixtureToneHz(int channel) { return 440.0 + 220.0 * channel; }
constexpr double FixtureToneAmplitude = 0.5;

// True when the loaded libavcodec has an encoder of that name.
bool HasEncoder(std::string_view name);

// "libx264" when that encoder is present, else "mpeg4".
std::string PreferredH264Encoder();

// Writes `params` to `path`. On failure returns false, puts the reason into
// `error` and leaves no file behind.
bool MakeMediaFile(const std::string& path, const TFixtureParams& params, std::string* error = nullptr);

// 16-bit PCM in a WAV file.
bool MakeWav(const std::string& path, double seconds = 2.0, int sampleRate = 44100,
             int channels = 2, std::string* error = nullptr);

// MPEG-4 video with `audioCodec` audio ("mp2", "pcm_s16le", ...; empty for
// none) in an AVI file.
bool MakeAvi(const std::string& path, double seconds = 2.0, int width = 320, int height = 240,
             const std::string& audioCodec = "mp2", std::string* error = nullptr);

// H.264 (MPEG-4 when libx264 is missing) with AAC stereo 44100 Hz in an MP4
// file. H.264 needs even sizes.
bool MakeMp4(const std::string& path, double seconds = 2.0, int width = 320, int height = 240,
             std::string* error = nullptr);

// A temporary folder made on first use by this process and removed with its
// contents when the process ends.
const std::string& FixtureDir();

// The file `name` in FixtureDir(), written from `params` the first time it is
// asked for in this process; later calls with the same name reuse it (the
// name stands for the params). Returns an empty string on failure.
std::string FixtureFile(const std::string& name, const TFixtureParams& params,
                        std::string* error = nullptr);
