// Synthetic media for the tests, written with the FFmpeg libraries through the
// engine's bound table (no test binary links an FFmpeg library, and no
// command-line tool is run). Video is a moving pattern, audio is one sine
// tone per channel, so decoded output can be told apart frame by frame and
// channel by channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Solid colours for pictures that a test tells apart by eye or by a pixel.
enum class TFixtureColour { Red, Green, Blue };

// The streams of a fixture that a deliberate fault touches.
enum class TFixtureStreams { All, Video, Audio };

// A chapter written into the file's header, times in seconds.
struct TFixtureChapter {
  double start = 0;
  double end = 0;
  std::string title;
};

struct TFixtureParams {
  // Muxer short name ("wav", "avi", "mp4", "mkv", "mp3", "mpeg", "flv",
  // "ogg", ...); empty picks the muxer by the file's extension.
  std::string container;
  // Encoder name ("mpeg4", "libx264", "mjpeg", "mpeg2video", "flv", ...);
  // empty writes no video stream.
  std::string videoCodec;
  int width = 320;
  int height = 240;
  // Pixel format the video encoder is given, by FFmpeg's name ("yuv420p10le",
  // "yuv444p10le", "rgb24", ...); the encoder must take it. The pictures are
  // drawn in 8-bit YUV 4:2:0 and converted. Empty: the encoder's YUV 4:2:0
  // format, else its first.
  std::string pixelFormat = {};
  int fps = 25;
  double seconds = 2.0;
  // Encoder name ("pcm_s16le", "mp2", "aac", "libmp3lame", "ac3",
  // "libvorbis", ...); empty writes no audio stream.
  std::string audioCodec;
  int sampleRate = 44100;
  int channels = 2;
  int gop = 12;
  // B-frames the video encoder may use; -1 leaves the encoder's default.
  int maxBFrames = -1;
  // 0 leaves the encoder's default.
  std::int64_t videoBitRate = 0;
  std::int64_t audioBitRate = 0;
  // Audio streams of the same shape, each with its own tones (see
  // FixtureToneHz); 1 to 4.
  int audioStreams = 1;
  // Packets from `jumpAt` seconds on (by their decoding time; every packet,
  // those an encoder puts before 0 too, when `jumpAt` is 0) are written
  // `jumpBy` seconds later than they belong: a forward time-stamp jump in
  // every stream. 0 writes no jump.
  double jumpAt = 0;
  double jumpBy = 0;
  // The streams that jump. A jump at 0 in one kind alone makes that kind
  // start `jumpBy` seconds after the others (a clock hours ahead).
  TFixtureStreams jumpIn = TFixtureStreams::All;
  // Written into the header; the muxer must store chapters.
  std::vector<TFixtureChapter> chapters;
  // 0-based index of the video packet written with only half of its bytes,
  // so that decoding that one packet fails; -1 truncates none.
  int truncatedVideoPacket = -1;
  // Solid pictures instead of the moving pattern: the pictures are split into
  // as many equal runs as there are colours, in this order. Empty draws the
  // pattern.
  std::vector<TFixtureColour> colours;
  // Time of the first picture and of the first sample, in seconds (to the
  // nearest picture and sample).
  double startSeconds = 0;
  // The audio's own length and start in seconds, where they differ from the
  // video's (a dub track that starts late, sound that runs on past the
  // pictures): 0 and -1 take `seconds` and `startSeconds`.
  double audioSeconds = 0;
  double audioStartSeconds = -1;
  // From picture `sizeChangeAt` (0-based) on the pictures are
  // `changedWidth` x `changedHeight`: the encoder starts again with its
  // headers in the stream, so the stream itself says so (a container that
  // keeps one header for the stream, such as MPEG-TS, does not contradict
  // it). -1 keeps one size.
  int sizeChangeAt = -1;
  int changedWidth = 0;
  int changedHeight = 0;
  // Tags written into the container's header.
  std::vector<std::pair<std::string, std::string>> metadata;
  // Options of the muxer by name, given when the header is written; one the
  // muxer does not take fails the fixture. {"output_ts_offset", "3600"}
  // starts every stream's clock an hour in, as broadcast and camcorder
  // recordings do.
  std::vector<std::pair<std::string, std::string>> muxerOptions;
  // AVI only: the audio is encoded at a variable bit rate (the encoder's
  // quality scale) and its stream header then rewritten as a constant-rate
  // one (one-byte samples at the stream's average byte rate), as some muxers
  // label VBR MP3. A reader takes each packet's time from its byte position,
  // so the audio stamps wander some tens of milliseconds around the decoded
  // clock, now ahead of it, now behind, a packet now and then sooner than a
  // frame after the one before.
  bool aviAudioByteClock = false;
  // A cover picture as taggers store album art: one `coverWidth` x
  // `coverHeight` picture by this encoder ("mjpeg", "png"), which a reader
  // presents as a stream of its own marked as the file's attached picture.
  // The MP3, FLAC and MP4 muxers keep it in their tags; in Matroska it is an
  // attachment, which a reader lists after the tracks. Empty writes none.
  std::string coverCodec;
  int coverWidth = 300;
  int coverHeight = 300;
  // The cover's stream comes before the others. In MP4, where a reader
  // finds the cover among the tags, the tags are then moved ahead of the
  // tracks, as some taggers write them. Matroska keeps its order.
  bool coverFirst = false;
  // The video stream's display matrix, as phones write it (the MP4, MOV and
  // 3GP muxers store it): a player turns the stored pictures this many
  // degrees clockwise, after mirroring them left to right with
  // `displayMirror`. Neither writes no matrix.
  std::optional<double> displayTurn;
  bool displayMirror = false;
  // Dark pictures with a bright band along the left half of the top edge of
  // the stored picture: where a player shows the band tells how the picture
  // was turned or mirrored.
  bool orientationBand = false;
  // Interlaced pictures as a camera records them: the two fields of each
  // picture were taken at different moments (a ramp from dark at the left
  // to bright at the right in the even rows, flat light grey in the odd
  // ones), and the stream says it is interlaced, top field first.
  bool interlacedFields = false;
  // The pictures' sample aspect ratio (anamorphic pictures: 4 and 3 make a
  // 320x180 picture show 427 pixels wide); a numerator of 0 writes none.
  int sampleAspectNum = 0;
  int sampleAspectDen = 1;
  // The pixel aspect the container states, where it differs from the one in
  // the coded pictures (set by an editor that fixed the aspect without
  // coding the pictures again): players honour the container's. A
  // numerator of 0 states the pictures' own.
  int containerAspectNum = 0;
  int containerAspectDen = 1;
  // MP3 audio only: a VBR header frame goes in front of the sound, as
  // encoders write one: a silent 224 kb/s frame (731 bytes at 44.1 kHz) that
  // carries the tag and no sound data; the sound follows one frame later.
  // With aviAudioByteClock it is the first, large packet of a byte clock.
  bool mp3VbrHeaderFrame = false;
  // With aviAudioByteClock: the encoder's VBR quality (0 best to 9 smallest);
  // -1 takes 4.
  int audioVbrQuality = -1;
  // The video stream's header states no frame rate, so Matroska writes no
  // default duration and a reader learns the rate from the packets alone, as
  // with files from recorders.
  bool videoRateUnstated = false;
  // MPEG-TS with at least two audio streams: the last audio stream is a
  // programme of its own (number 2), as a radio service sits beside a
  // television service (number 1: the video and the other audio) in a
  // broadcast multiplex. False puts every stream in one programme.
  bool tsRadioProgramme = false;
};

// Frequency of the tone written on a channel (0-based) of an audio stream
// (0-based among the audio streams): 440 Hz, 660 Hz, ... on the first stream,
// 110 Hz higher on each further one, at half of full scale.
constexpr double FixtureToneHz(int channel, int audioStream = 0) {
  return 440.0 + 220.0 * channel + 110.0 * audioStream;
}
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

// ---- the shapes the transcode tests and the benchmark share ----------------------

// "A": 2 s of 160x120 MPEG-4 at 25 fps with 44.1 kHz stereo MP2, in Matroska.
TFixtureParams FixtureClipA();
// "B": clip A at 320x240.
TFixtureParams FixtureClipB();
// Clip A with a second audio stream (its own tones).
TFixtureParams FixtureTwoAudioClip();
// Clip A in `container` (a muxer name) whose `kind` streams alone start
// 3,600,000 s (1000 hours) after the others, which start at 0: a broken clock.
TFixtureParams FixtureBrokenClockClip(const std::string& container, TFixtureStreams kind);
// 2 s of MPEG-2 video (320x240) with MP2 in one MPEG-TS programme whose time
// stamps jump forward by `jumpBy` seconds after `jumpAt` seconds.
TFixtureParams FixtureJumpingTsClip(double jumpAt = 1.0, double jumpBy = 20.0);
// Clip A, `seconds` long, with chapters.
TFixtureParams FixtureChapterClip(std::vector<TFixtureChapter> chapters = {{0, 5, "One"}, {8, 20, "Two"}},
                                  double seconds = 20.0);
// 1 s of raw 64x48 YUV 4:2:0 pictures in NUT whose packet `packet` is cut to
// half its bytes: that picture cannot be decoded, the others can.
TFixtureParams FixtureTruncatedRawClip(int packet = 10);
// `seconds` of 320x240 MPEG-4 at 25 fps with 44.1 kHz stereo VBR MP3 in AVI,
// the audio labelled constant-rate (aviAudioByteClock): audio stamps that
// jitter around the decoded clock.
TFixtureParams FixtureByteClockMp3Avi(double seconds = 3.0);
// `seconds` of 48 kHz 5.1 AC-3 at 448 kb/s (a DVD's sound) in Matroska.
TFixtureParams FixtureSurroundClip(double seconds = 60.0);
// 1280x720 H.264 (libx264, made quickly) at 25 fps with 44.1 kHz stereo AAC
// in MP4, a key frame every 2 s: the benchmark's source.
TFixtureParams FixtureBenchmarkClip(double seconds = 30.0);

// Pictures in the formats other tools write, which encoders and containers
// may not take as they are.
enum class TFixturePictures {
  High10,   // 10-bit 4:2:0 H.264 (High 10) as phones record HDR video: 322x182 in MP4
  High444,  // 10-bit 4:4:4 H.264 (High 4:4:4) at an odd size: 321x241 in Matroska
  Rgb,      // RGB as screen recorders keep it (FFV1 in BGR0): 320x240 in Matroska
  Pro422,   // 8-bit 4:2:2 MPEG-2 as professional cameras record it: 320x240 in Matroska
  Jpeg444,  // full-range 4:4:4 motion JPEG: 320x240 in Matroska
};
// 1 s of such pictures at 25 fps, without sound.
TFixtureParams FixturePictureClip(TFixturePictures kind);

// Whether a track of the MP4 (or QuickTime) file at `path` begins with an
// empty edit: an "elst" entry whose media time is -1, a span the track shows
// nothing in. Players that skip edit lists play such a track early. False
// for a file without edit lists, or one that is not MP4.
bool Mp4HasEmptyEdit(const std::string& path);
