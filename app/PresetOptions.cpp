/*
 * Builds a complete TOutputOptions for one input file from the output format and preset chosen in
 * GlobalVars. Two constant tables drive it. FormatRows maps a format class and number to a preset
 * slot, an extension and the fields that all of that format's presets share. PresetRows holds each
 * preset's values, keyed by slot and by position in the list. MakeOutputOptionsFor resets the
 * options, names the output file through a TBatchNamer, then lays the format row and then the
 * preset row over the reset values; each layer changes only the fields it sets. MakeOutputOptions
 * reads the input's audio bit rate from the decoder first, but only when the chosen preset asks
 * for it.
 */
#include "PresetOptions.h"

#include "FFDecode.h"
#include "UtilFuncs.h"
#include "globals.h"

#include <QFileInfo>

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace {

// The x264 settings of the Apple devices and of the PSP. Each line is one
// option; the engine translates the names x264 no longer knows.
constexpr char X264OptionTextA[] =
    "flags=+loop\r\n"
    "cmp=+chroma\r\n"
    "deblockalpha=0\r\n"
    "deblockbeta=0\r\n"
    "crf=24\r\n"
    "refs=1\r\n"
    "coder=0\r\n"
    "me_range=16\r\n"
    "subq=5\r\n"
    "partitions=+parti4x4+parti8x8+partp8x8\r\n"
    "g=250\r\n"
    "keyint_min=25\r\n"
    "level=30\r\n"
    "qmin=10\r\n"
    "qmax=51\r\n"
    "trellis=2\r\n"
    "sc_threshold=40\r\n"
    "i_qfactor=0.71\r\n";
// No line end after the last line, unlike text A.
constexpr char X264OptionTextB[] =
    "flags=+loop\r\n"
    "cmp=+chroma\r\n"
    "partitions=+parti4x4+partp8x8+partb8x8\r\n"
    "me_method=umh\r\n"
    "subq=5\r\n"
    "trellis=1\r\n"
    "refs=2\r\n"
    "bf=1\r\n"
    "coder=1\r\n"
    "me_range=16\r\n"
    "g=300\r\n"
    "keyint_min=25\r\n"
    "sc_threshold=40\r\n"
    "i_qfactor=0.71\r\n"
    "bt=64k\r\n"
    "maxrate=4M\r\n"
    "bufsize=4M\r\n"
    "rc_eq='blurCplx^(1-qComp)'\r\n"
    "qcomp=0.6\r\n"
    "qmin=10\r\n"
    "qmax=51\r\n"
    "qdiff=4\r\n"
    "level=21";
// Pins the character count of both texts, so any edit to either one fails the build until these
// numbers are updated to match.
static_assert(sizeof(X264OptionTextA) - 1 == 237 && sizeof(X264OptionTextB) - 1 == 297);

// The DVD rows keep their mp2, but the dvd target sets 448 kbit/s, more than
// mp2 takes, and a target makes the engine ignore AudioBitRate. An option
// line is read after the target is set, so the row's own 224 kbit/s wins.
constexpr char DvdAudioBitRate[] = "ab=224000";

// The numbering follows GlobalVars.OutputFormatClass. ChosenFormat uses the class as an index into
// ClassFormatFields, and MakeOutputOptionsFor compares it with fcAudio to turn video off.
enum TFormatClass : std::uint8_t { fcVideo = 0, fcDevice = 1, fcAudio = 2 };

// A format, its extension, and the fields every one of its presets shares
// (also set when the preset index names no preset).
struct TFormatRow {
  // Class and Format together pick the row. ChosenFormat matches them against
  // GlobalVars.OutputFormatClass and the format field that ClassFormatFields names for that class.
  TFormatClass Class;
  std::uint8_t Format;  // the class's format number
  // The slot is looked up in GlobalVars.OutputPresets to get the preset index, and it is the key
  // under which this format's rows sit in PresetRows.
  TPresetSlot Slot;
  // GetOutputExtension returns this text as it stands, and MakeOutputOptionsFor appends it to the
  // output file's name.
  const char* Extension;
  // An empty text leaves the reset value in place. These four fields are written before the preset
  // row, so a non-empty preset value replaces them.
  const char* VideoCodec;
  const char* AudioCodec;
  const char* FileFormat;
  // A whole option text such as X264OptionTextA, not a fragment. A preset's non-empty ExtraOptions
  // replaces it and is not appended to it.
  const char* ExtraOptions;
};

// Each (Class, Format) pair must appear only once, because ChosenFormat returns the first match.
// Every device row uses ".mp4", and only the PSP row sets a file format ("psp").
constexpr TFormatRow FormatRows[] = {
    {fcVideo, 0, psAVI, ".avi", "", "", "", ""},
    {fcVideo, 1, psMP4, ".mp4", "", "", "", ""},
    {fcVideo, 2, psFLV, ".flv", "", "", "", ""},
    {fcVideo, 3, psSWF, ".swf", "", "", "", ""},
    {fcVideo, 4, psMPEG, ".mpg", "", "", "", ""},
    {fcVideo, 5, psRM, ".rm", "", "", "", ""},
    {fcVideo, 6, psWMV, ".wmv", "", "", "", ""},
    {fcVideo, 7, psMOV, ".mov", "", "", "", ""},
    {fcVideo, 8, ps3GP, ".3gp", "", "", "", ""},
    {fcDevice, 0, psIPod, ".mp4", "libx264", "libfaac", "", X264OptionTextA},
    {fcDevice, 1, psIPhone, ".mp4", "libx264", "libfaac", "", X264OptionTextA},
    {fcDevice, 2, psAppleTV, ".mp4", "libx264", "libfaac", "", X264OptionTextA},
    {fcDevice, 3, psPSP, ".mp4", "libx264", "libfaac", "psp", X264OptionTextB},
    {fcDevice, 4, psBlackBerry, ".mp4", "", "", "", ""},
    {fcDevice, 5, psMobilePhone, ".mp4", "", "", "", ""},
    {fcDevice, 6, psIPad, ".mp4", "libx264", "libfaac", "", X264OptionTextA},
    {fcAudio, 0, psWAV, ".wav", "", "", "", ""},
    {fcAudio, 1, psMP3, ".mp3", "", "libmp3lame", "", ""},
    {fcAudio, 2, psWMA, ".wma", "", "wmav2", "", ""},
    {fcAudio, 3, psOGG, ".ogg", "libtheora", "libvorbis", "", ""},
    {fcAudio, 4, psAAC, ".aac", "", "libfaac", "", ""},
    {fcAudio, 5, psM4A, ".m4a", "", "", "", ""},
    {fcAudio, 6, psFLAC, ".flac", "", "flac", "", ""},
    {fcAudio, 7, psMP2, ".mp2", "", "", "", ""},
};

// AudioBitRate of the one preset that takes the input's own bit rate.
constexpr std::int32_t InputAudioBitRate = -2;

// One preset: the values it sets. "" and -1 set nothing (the format's field
// or the reset value stays); a target of 0 is none, as after a reset.
struct TPresetRow {
  // With Index, this must match a format row's Slot, or ChosenPreset can never reach the preset.
  TPresetSlot Slot;
  std::int32_t Index;  // position in the format's preset list
  // Passed on as text. "" keeps the format row's codec, so a row such as FLV 2 encodes with
  // whatever the format or the reset left.
  const char* VideoCodec;
  const char* VideoTag;
  const char* VideoPreset;
  const char* FrameSize;
  const char* AspectRatio;
  const char* FrameRate;
  // Values of 0 or more are written. -1 keeps the reset value, as in the rawvideo AVI row and the
  // audio-only rows.
  std::int32_t VideoBitRate;
  std::int32_t VideoMaxMinRate;  // VideoMaxRate and VideoMinRate alike
  std::int32_t VideoBufferSize;
  // Written even when it is 0, because SetNumber accepts 0, so every row that ApplyPreset applies
  // also sets a target type. Only the MPEG rows 2, 3 and 10 to 13 use a non-zero value, paired
  // with a non-zero TargetNorm.
  std::int32_t TargetType;
  std::int32_t TargetNorm;
  const char* AudioCodec;
  std::int32_t AudioChannels;
  std::int32_t AudioSampleRate;
  // -1 keeps the reset value. InputAudioBitRate makes ApplyPreset copy the input's rate instead,
  // within the range it checks.
  std::int32_t AudioBitRate;
  const char* FileFormat;
  // Replaces the format row's ExtraOptions wholesale. For example, the DVD rows put
  // DvdAudioBitRate in place of the format's empty text.
  const char* ExtraOptions;
};

// Every value as the program has always set it, also where the caption
// says otherwise (44000 Hz, 22500 Hz, 44800 Hz, 276x144 and the like): the
// captions are display texts only, and users' files depend on the values.
constexpr TPresetRow PresetRows[] = {
    // Slot, #, VideoCodec, VideoTag, VideoPreset, FrameSize, AspectRatio, FrameRate, VideoBitRate,
    // VideoMaxRate=VideoMinRate, VideoBufferSize, TargetType, TargetNorm, AudioCodec, AudioChannels,
    // AudioSampleRate, AudioBitRate, FileFormat, ExtraOptions
    // WAV
    {psWAV, 0, "", "", "", "", "", "", -1, -1, -1, 0, 0, "pcm_s16le", 1, 11025, -1, "", ""},
    {psWAV, 1, "", "", "", "", "", "", -1, -1, -1, 0, 0, "pcm_s16le", 1, 22050, -1, "", ""},
    {psWAV, 2, "", "", "", "", "", "", -1, -1, -1, 0, 0, "pcm_s24le", 2, 22050, -1, "", ""},
    {psWAV, 3, "", "", "", "", "", "", -1, -1, -1, 0, 0, "pcm_s32le", 2, 48000, -1, "", ""},
    {psWAV, 4, "", "", "", "", "", "", -1, -1, -1, 0, 0, "pcm_s16le", 2, 44000, -1, "", ""},
    // MP3
    {psMP3, 0, "", "", "", "", "", "", -1, -1, -1, 0, 0, "libmp3lame", 2, 44100, 112000, "", ""},
    {psMP3, 1, "", "", "", "", "", "", -1, -1, -1, 0, 0, "libmp3lame", 2, 48000, 128000, "", ""},
    {psMP3, 2, "", "", "", "", "", "", -1, -1, -1, 0, 0, "libmp3lame", 2, 48000, 256000, "", ""},
    {psMP3, 3, "", "", "", "", "", "", -1, -1, -1, 0, 0, "libmp3lame", 2, 48000, 320000, "", ""},
    // WMA
    {psWMA, 0, "", "", "", "", "", "", -1, -1, -1, 0, 0, "wmav2", 2, 48000, 192000, "", ""},
    {psWMA, 1, "", "", "", "", "", "", -1, -1, -1, 0, 0, "wmav2", 2, 44100, 96000, "", ""},
    {psWMA, 2, "", "", "", "", "", "", -1, -1, -1, 0, 0, "wmav2", 2, 44100, 128000, "", ""},
    {psWMA, 3, "", "", "", "", "", "", -1, -1, -1, 0, 0, "wmav2", 2, 44100, 128000, "", ""},
    {psWMA, 4, "", "", "", "", "", "", -1, -1, -1, 0, 0, "wmav2", 2, 48000, InputAudioBitRate, "", ""},
    // OGG
    {psOGG, 0, "libtheora", "", "", "", "", "", -1, -1, -1, 0, 0, "libvorbis", -1, 11025, -1, "", "aq=4.97"},
    {psOGG, 1, "libtheora", "", "", "", "", "", -1, -1, -1, 0, 0, "libvorbis", -1, 22050, -1, "", "aq=4.97"},
    {psOGG, 2, "libtheora", "", "", "", "", "", -1, -1, -1, 0, 0, "libvorbis", -1, 22050, -1, "", "aq=4.97"},
    {psOGG, 3, "libtheora", "", "", "", "", "", -1, -1, -1, 0, 0, "libvorbis", -1, 44100, -1, "", "aq=4.97"},
    {psOGG, 4, "libtheora", "", "", "", "", "", -1, -1, -1, 0, 0, "libvorbis", -1, 48000, -1, "", "aq=8.05"},
    // AAC
    {psAAC, 0, "", "", "", "", "", "", -1, -1, -1, 0, 0, "libfaac", 1, 16000, 96000, "", ""},
    {psAAC, 1, "", "", "", "", "", "", -1, -1, -1, 0, 0, "libfaac", 1, 22500, 112000, "", ""},
    {psAAC, 2, "", "", "", "", "", "", -1, -1, -1, 0, 0, "libfaac", 2, 22500, 224000, "", ""},
    {psAAC, 3, "", "", "", "", "", "", -1, -1, -1, 0, 0, "libfaac", 2, 44100, 256000, "", ""},
    {psAAC, 4, "", "", "", "", "", "", -1, -1, -1, 0, 0, "libfaac", 2, 48000, 256000, "", ""},
    // M4A
    {psM4A, 0, "", "", "", "", "", "", -1, -1, -1, 0, 0, "", 2, 44100, 96000, "", ""},
    {psM4A, 1, "", "", "", "", "", "", -1, -1, -1, 0, 0, "", 2, 44800, 256000, "", ""},
    // FLAC
    {psFLAC, 0, "", "", "", "", "", "", -1, -1, -1, 0, 0, "flac", -1, -1, -1, "", "compression_level=0"},
    {psFLAC, 1, "", "", "", "", "", "", -1, -1, -1, 0, 0, "flac", -1, -1, -1, "", "compression_level=1"},
    {psFLAC, 2, "", "", "", "", "", "", -1, -1, -1, 0, 0, "flac", -1, -1, -1, "", "compression_level=2"},
    {psFLAC, 3, "", "", "", "", "", "", -1, -1, -1, 0, 0, "flac", -1, -1, -1, "", "compression_level=3"},
    {psFLAC, 4, "", "", "", "", "", "", -1, -1, -1, 0, 0, "flac", -1, -1, -1, "", "compression_level=4"},
    {psFLAC, 5, "", "", "", "", "", "", -1, -1, -1, 0, 0, "flac", -1, -1, -1, "", "compression_level=5"},
    {psFLAC, 6, "", "", "", "", "", "", -1, -1, -1, 0, 0, "flac", -1, -1, -1, "", "compression_level=6"},
    {psFLAC, 7, "", "", "", "", "", "", -1, -1, -1, 0, 0, "flac", -1, -1, -1, "", "compression_level=7"},
    {psFLAC, 8, "", "", "", "", "", "", -1, -1, -1, 0, 0, "flac", -1, -1, -1, "", "compression_level=8"},
    // MP2
    {psMP2, 0, "", "", "", "", "", "", -1, -1, -1, 0, 0, "", 1, 22050, 96000, "", ""},
    {psMP2, 1, "", "", "", "", "", "", -1, -1, -1, 0, 0, "", 1, 22050, 112000, "", ""},
    {psMP2, 2, "", "", "", "", "", "", -1, -1, -1, 0, 0, "", 2, 22050, 128000, "", ""},
    // AVI
    {psAVI, 0, "mpeg4", "XVID", "", "1280x720", "16:9", "", 4500000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 192000, "", ""},
    {psAVI, 1, "libx264", "", "libx264-default", "1920x1080", "16:9", "", 4200000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 256000, "", ""},
    {psAVI, 2, "mpeg4", "XVID", "", "", "", "", 2500000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 256000, "", ""},
    {psAVI, 3, "mpeg4", "XVID", "", "", "", "", 1500000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 192000, "", ""},
    {psAVI, 4, "mpeg4", "XVID", "", "", "", "", 768000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 96000, "", ""},
    {psAVI, 5, "mpeg4", "XVID", "", "720x540", "", "", 2500000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 256000, "", ""},
    {psAVI, 6, "mpeg4", "XVID", "", "512x384", "", "", 1500000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 192000, "", ""},
    {psAVI, 7, "mpeg4", "XVID", "", "320x240", "", "", 768000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 96000, "", ""},
    {psAVI, 8, "libx264", "", "libx264-default", "", "", "", 1200000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 192000, "", ""},
    {psAVI, 9, "libx264", "", "libx264-default", "", "", "", 768000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 96000, "", ""},
    {psAVI, 10, "mpeg4", "FMP4", "", "320x240", "", "", 460000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 96000, "", ""},
    {psAVI, 11, "mpeg4", "FMP4", "", "240x180", "", "", 324000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 96000, "", ""},
    {psAVI, 12, "mpeg4", "XVID", "", "", "", "", 1600000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 192000, "", ""},
    {psAVI, 13, "mpeg4", "XVID", "", "480x272", "", "", 760000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 128000, "", ""},
    {psAVI, 14, "mpeg4", "XVID", "", "720x480", "", "", 1400000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 192000, "", ""},
    {psAVI, 15, "mpeg4", "XVID", "", "640x480", "", "", 1000000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 192000, "", ""},
    {psAVI, 16, "mpeg4", "XVID", "", "320x240", "", "", 600000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 128000, "", ""},
    {psAVI, 17, "mpeg4", "XVID", "", "720x480", "", "30", 1200000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 705000, "", ""},
    {psAVI, 18, "mpeg4", "XVID", "", "320x240", "", "15", 224000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 96000, "", ""},
    {psAVI, 19, "mpeg4", "XVID", "", "320x240", "", "15", 460000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 96000, "", ""},
    {psAVI, 20, "mpeg4", "XVID", "", "160x120", "", "15", 480000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 128000, "", ""},
    {psAVI, 21, "mjpeg", "", "", "640x480", "", "", 4096000, -1, -1, 0, 0, "pcm_s16le", 2, 44100, 1411000, "", ""},
    {psAVI, 22, "mpeg4", "XVID", "", "640x480", "", "25", 1500000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 128000, "", ""},
    {psAVI, 23, "mpeg4", "XVID", "", "320x240", "", "30", 768000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 96000, "", ""},
    {psAVI, 24, "mpeg4", "XVID", "", "640x480", "", "30", 2000000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 128000, "", ""},
    {psAVI, 25, "mpeg4", "XVID", "", "320x240", "", "", 2700000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 128000, "", ""},
    {psAVI, 26, "mpeg4", "XVID", "", "320x240", "", "25", 1000000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 128000, "", ""},
    {psAVI, 27, "mpeg4", "DIVX", "", "", "", "", 1200000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 192000, "", ""},
    {psAVI, 28, "rawvideo", "", "", "", "", "", -1, -1, -1, 0, 0, "pcm_s16le", 2, 44100, 1411000, "", ""},
    // MP4
    {psMP4, 0, "libx264", "", "", "320x240", "", "30", 640000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "", X264OptionTextA},
    {psMP4, 1, "libx264", "", "", "640x480", "", "30", 640000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "", X264OptionTextA},
    {psMP4, 2, "mpeg4", "", "", "320x240", "", "30", 600000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "", ""},
    {psMP4, 3, "libx264", "", "", "640x420", "", "30", 640000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "", X264OptionTextA},
    {psMP4, 4, "libx264", "", "libx264-default", "848x480", "16:9", "30000/1001", 2600000, -1, -1, 0, 0, "libfaac", 2, 48000, 256000, "", ""},
    {psMP4, 5, "libx264", "", "", "848x480", "16:9", "30000/1001", 2600000, -1, -1, 0, 0, "libfaac", 2, 48000, 256000, "psp", X264OptionTextB},
    {psMP4, 6, "libx264", "", "", "848x480", "16:9", "30000/1001", 2600000, -1, -1, 0, 0, "libfaac", 2, 48000, 768000, "psp", X264OptionTextB},
    {psMP4, 7, "libx264", "", "", "368x208", "16:9", "30000/1001", 520000, -1, -1, 0, 0, "libfaac", 2, 48000, 128000, "psp", X264OptionTextB},
    {psMP4, 8, "libx264", "", "", "480x272", "16:9", "30000/1001", 720000, -1, -1, 0, 0, "libfaac", 2, 48000, 128000, "psp", X264OptionTextB},
    {psMP4, 9, "mpeg4", "", "", "640x480", "", "", 1200000, -1, -1, 0, 0, "libfaac", 2, 24000, 96000, "", ""},
    {psMP4, 10, "mpeg4", "", "", "320x240", "", "", 640000, -1, -1, 0, 0, "libfaac", 2, 22050, 64000, "", ""},
    {psMP4, 11, "mpeg4", "", "", "720x480", "", "", 1200000, -1, -1, 0, 0, "libfaac", 2, 48000, 96000, "", ""},
    {psMP4, 12, "mpeg4", "", "", "176x144", "", "15", 120000, -1, -1, 0, 0, "libfaac", 2, 44100, 96000, "", ""},
    {psMP4, 13, "mpeg4", "", "", "128x96", "", "12", 56000, -1, -1, 0, 0, "libfaac", 2, 22050, 56000, "", ""},
    {psMP4, 14, "mpeg4", "", "", "", "", "25", 2500000, -1, -1, 0, 0, "libfaac", 2, 48000, 256000, "", ""},
    {psMP4, 15, "mpeg4", "", "", "", "", "25", 1200000, -1, -1, 0, 0, "libfaac", 2, 48000, 192000, "", ""},
    {psMP4, 16, "mpeg4", "", "", "", "", "25", 700000, -1, -1, 0, 0, "libfaac", 2, 48000, 128000, "", ""},
    {psMP4, 17, "mpeg4", "", "", "640x480", "", "24", 1500000, -1, -1, 0, 0, "libfaac", 2, 48000, 128000, "", ""},
    {psMP4, 18, "mpeg4", "", "", "320x240", "", "30", 768000, -1, -1, 0, 0, "libfaac", 2, 48000, 96000, "", ""},
    // FLV
    {psFLV, 0, "libx264", "", "libx264-default", "", "", "", 1200000, -1, -1, 0, 0, "", 2, 44100, 160000, "", ""},
    {psFLV, 1, "libx264", "", "libx264-default", "", "", "20", 930000, -1, -1, 0, 0, "", 2, 44100, 160000, "", ""},
    {psFLV, 2, "", "", "", "352x288", "", "15", 780000, -1, -1, 0, 0, "", 2, 22050, 64000, "", ""},
    {psFLV, 3, "", "", "", "320x240", "", "15", 640000, -1, -1, 0, 0, "", 2, 11025, 48000, "", ""},
    {psFLV, 4, "", "", "", "276x144", "", "15", 480000, -1, -1, 0, 0, "", 1, 11025, 24000, "", ""},
    // SWF
    {psSWF, 0, "", "", "", "", "", "25", 1200000, -1, -1, 0, 0, "", 2, 44100, 160000, "", ""},
    {psSWF, 1, "", "", "", "", "", "25", 920000, -1, -1, 0, 0, "", 2, 44100, 112000, "", ""},
    {psSWF, 2, "", "", "", "352x288", "", "15", 780000, -1, -1, 0, 0, "", 2, 22050, 64000, "", ""},
    {psSWF, 3, "", "", "", "320x240", "", "25", 640000, -1, -1, 0, 0, "", 2, 11025, 48000, "", ""},
    {psSWF, 4, "", "", "", "176x144", "", "15", 480000, -1, -1, 0, 0, "", 1, 11025, 24000, "", ""},
    // MPEG
    {psMPEG, 0, "mpeg2video", "", "", "1920x1080", "4:3", "30000/1001", 15000000, 15000000, 6881000, 0, 0, "mp2", 2, 48000, 224000, "", ""},
    {psMPEG, 1, "mpeg2video", "", "", "1280x720", "4:3", "30000/1001", 9000000, -1, -1, 0, 0, "mp2", 2, 48000, 224000, "", ""},
    {psMPEG, 2, "", "", "", "", "4:3", "30000/1001", 4000000, -1, -1, 3, 2, "mp2", 2, 48000, 224000, "", DvdAudioBitRate},
    {psMPEG, 3, "", "", "", "", "4:3", "25", 4000000, -1, -1, 3, 1, "mp2", 2, 48000, 224000, "", DvdAudioBitRate},
    {psMPEG, 4, "mpeg1video", "", "", "", "", "30000/1001", 4000000, 4000000, 1835000, 0, 0, "mp2", 2, 44100, 224000, "", ""},
    {psMPEG, 5, "mpeg2video", "", "", "", "", "30000/1001", 4000000, 4000000, 1835000, 0, 0, "mp2", 2, 44100, 224000, "", ""},
    {psMPEG, 6, "mpeg1video", "", "", "720x480", "", "30000/1001", 1150000, 1150000, 527000, 0, 0, "mp2", 2, 44100, 128000, "", ""},
    {psMPEG, 7, "mpeg1video", "", "", "720x480", "", "30000/1001", 860000, 860000, 394000, 0, 0, "mp2", 2, 44100, 128000, "", ""},
    {psMPEG, 8, "mpeg1video", "", "", "320x240", "", "30000/1001", 780000, 780000, 357000, 0, 0, "mp2", 2, 44100, 112000, "", ""},
    {psMPEG, 9, "mpeg1video", "", "", "720x480", "", "30", 2000000, 2000000, 917000, 0, 0, "mp2", 2, 44100, 192000, "", ""},
    {psMPEG, 10, "", "", "", "", "4:3", "30000/1001", 2376000, -1, -1, 2, 2, "mp2", 2, 44100, 224000, "", ""},
    {psMPEG, 11, "", "", "", "", "4:3", "25", 2376000, -1, -1, 2, 1, "mp2", 2, 44100, 224000, "", ""},
    {psMPEG, 12, "", "", "", "", "4:3", "30000/1001", 1150000, -1, -1, 1, 2, "mp2", 2, 44100, 224000, "", ""},
    {psMPEG, 13, "", "", "", "", "4:3", "25", 1150000, -1, -1, 1, 1, "mp2", 2, 44100, 224000, "", ""},
    // RM
    {psRM, 0, "rv20", "", "", "", "", "", 1024000, -1, -1, 0, 0, "", -1, -1, -1, "", ""},
    {psRM, 1, "rv20", "", "", "", "", "", 750000, -1, -1, 0, 0, "", -1, -1, -1, "", ""},
    {psRM, 2, "rv20", "", "", "", "", "", 512000, -1, -1, 0, 0, "", -1, -1, -1, "", ""},
    {psRM, 3, "rv20", "", "", "", "", "", 256000, -1, -1, 0, 0, "", -1, -1, -1, "", ""},
    {psRM, 4, "rv20", "", "", "", "", "", 128000, -1, -1, 0, 0, "", -1, -1, -1, "", ""},
    // WMV
    {psWMV, 0, "wmv2", "", "", "1920x1080", "", "30000/1001", 9000000, -1, -1, 0, 0, "wmav2", 2, 48000, 384000, "", ""},
    {psWMV, 1, "wmv2", "", "", "1280x720", "", "30000/1001", 7000000, -1, -1, 0, 0, "wmav2", 2, 48000, 384000, "", ""},
    {psWMV, 2, "wmv2", "", "", "320x240", "", "25", 1112000, -1, -1, 0, 0, "wmav2", 2, 44100, 192000, "", ""},
    {psWMV, 3, "wmv2", "", "", "320x240", "", "25", 568000, -1, -1, 0, 0, "wmav2", 2, 44100, 128000, "", ""},
    {psWMV, 4, "wmv2", "", "", "192x144", "", "20", 176000, -1, -1, 0, 0, "wmav2", 2, 32000, 48000, "", ""},
    {psWMV, 5, "wmv2", "", "", "352x288", "", "25", 920000, -1, -1, 0, 0, "wmav2", 2, 44100, 128000, "", ""},
    {psWMV, 6, "wmv2", "", "", "320x240", "", "25", 600000, -1, -1, 0, 0, "wmav2", 2, 44100, 128000, "", ""},
    {psWMV, 7, "wmv2", "", "", "352x288", "", "25", 400000, -1, -1, 0, 0, "wmav2", 2, 44100, 96000, "", ""},
    {psWMV, 8, "wmv2", "", "", "480x272", "", "25", 700000, -1, -1, 0, 0, "wmav2", 2, 44100, 192000, "", ""},
    {psWMV, 9, "wmv2", "", "", "320x240", "", "25", 720000, -1, -1, 0, 0, "wmav2", 2, 44100, 128000, "", ""},
    {psWMV, 10, "wmv2", "", "", "320x240", "", "25", 480000, -1, -1, 0, 0, "wmav2", 2, 44100, 128000, "", ""},
    {psWMV, 11, "wmv2", "", "", "352x288", "", "24", 768000, -1, -1, 0, 0, "wmav2", 2, 44100, 128000, "", ""},
    {psWMV, 12, "wmv2", "", "", "320x240", "", "30", 768000, -1, -1, 0, 0, "wmav2", 2, 48000, 128000, "", ""},
    {psWMV, 13, "wmv2", "", "", "320x240", "", "25", 380000, -1, -1, 0, 0, "wmav2", 2, 44100, 128000, "", ""},
    {psWMV, 14, "wmv2", "", "", "320x240", "", "25", 220000, -1, -1, 0, 0, "wmav2", 2, 44100, 96000, "", ""},
    {psWMV, 15, "wmv2", "", "", "320x240", "", "25", 2500000, -1, -1, 0, 0, "wmav2", 2, 48000, 196000, "", ""},
    {psWMV, 16, "wmv2", "", "", "320x240", "", "25", 720000, -1, -1, 0, 0, "wmav2", 2, 44100, 128000, "", ""},
    {psWMV, 17, "wmv2", "", "", "320x240", "", "25", 480000, -1, -1, 0, 0, "wmav2", 2, 44100, 96000, "", ""},
    // MOV
    {psMOV, 0, "libx264", "", "libx264-default", "", "", "", 1200000, -1, -1, 0, 0, "libfaac", 2, 48000, 320000, "", ""},
    {psMOV, 1, "libx264", "", "libx264-default", "848x480", "", "", 1200000, -1, -1, 0, 0, "libfaac", 2, 48000, 320000, "", ""},
    {psMOV, 2, "libx264", "", "libx264-default", "720x576", "", "", 1200000, -1, -1, 0, 0, "libfaac", 2, 48000, 320000, "", ""},
    {psMOV, 3, "mjpeg", "", "", "", "", "", 16384000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 256000, "", ""},
    {psMOV, 4, "h263", "", "", "352x288", "", "", 6144000, -1, -1, 0, 0, "libmp3lame", 2, 44100, 128000, "", ""},
    {psMOV, 5, "mpeg4", "", "", "", "", "", 921600, -1, -1, 0, 0, "libmp3lame", 2, 44100, 192000, "", ""},
    {psMOV, 6, "h263", "", "", "176x144", "", "", 4014080, -1, -1, 0, 0, "libmp3lame", 2, 44100, 128000, "", ""},
    {psMOV, 7, "mpeg4", "", "", "", "", "", 614400, -1, -1, 0, 0, "libmp3lame", 2, 44100, 96000, "", ""},
    {psMOV, 8, "svq1", "", "", "", "", "", 921600, -1, -1, 0, 0, "libmp3lame", 2, 44100, 96000, "", ""},
    {psMOV, 9, "svq1", "", "", "", "", "", 921600, -1, -1, 0, 0, "adpcm_ima_qt", 2, 44100, 352000, "", ""},
    // 3GP
    {ps3GP, 0, "h263", "", "", "176x144", "", "12", 240000, -1, -1, 0, 0, "", 1, 8000, 12200, "", ""},
    {ps3GP, 1, "mpeg4", "", "", "176x144", "", "15", 104000, -1, -1, 0, 0, "libfaac", 1, 32000, 64000, "", ""},
    {ps3GP, 2, "mpeg4", "", "", "176x144", "", "12", 64000, -1, -1, 0, 0, "", 1, 8000, 12200, "", ""},
    {ps3GP, 3, "h263", "", "", "128x96", "", "10", 140000, -1, -1, 0, 0, "", 1, 8000, 10200, "", ""},
    {ps3GP, 4, "mpeg4", "", "", "128x96", "", "10", 44000, -1, -1, 0, 0, "", 1, 8000, 6700, "", ""},
    // iPod
    {psIPod, 0, "libx264", "", "", "640x480", "", "30", 2500000, -1, -1, 0, 0, "libfaac", 2, 48000, 160000, "", X264OptionTextA},
    {psIPod, 1, "libx264", "", "", "480x320", "", "30", 2500000, -1, -1, 0, 0, "libfaac", 2, 48000, 160000, "", X264OptionTextA},
    {psIPod, 2, "libx264", "", "", "480x320", "", "24", 1300000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "", X264OptionTextA},
    {psIPod, 3, "libx264", "", "", "320x240", "", "15", 500000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "", X264OptionTextA},
    {psIPod, 4, "libx264", "", "", "320x240", "", "30", 2500000, -1, -1, 0, 0, "libfaac", 2, 48000, 160000, "", X264OptionTextA},
    {psIPod, 5, "libx264", "", "", "320x240", "", "24", 1000000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "", X264OptionTextA},
    {psIPod, 6, "libx264", "", "", "320x240", "", "15", 500000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "", X264OptionTextA},
    {psIPod, 7, "libx264", "", "", "320x240", "", "30", 2500000, -1, -1, 0, 0, "libfaac", 2, 48000, 160000, "", X264OptionTextA},
    {psIPod, 8, "libx264", "", "", "320x240", "", "24", 1000000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "", X264OptionTextA},
    {psIPod, 9, "libx264", "", "", "320x240", "", "15", 500000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "", X264OptionTextA},
    // iPhone
    {psIPhone, 0, "libx264", "", "", "640x480", "", "30", 2500000, -1, -1, 0, 0, "libfaac", 2, 48000, 160000, "", X264OptionTextA},
    {psIPhone, 1, "libx264", "", "", "480x320", "", "30", 1300000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "", X264OptionTextA},
    {psIPhone, 2, "libx264", "", "", "320x240", "", "15", 500000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "", X264OptionTextA},
    // AppleTV
    {psAppleTV, 0, "libx264", "", "", "640x480", "", "24", 5000000, -1, -1, 0, 0, "libfaac", 2, 48000, 160000, "", X264OptionTextA},
    {psAppleTV, 1, "libx264", "", "", "720x540", "", "24", 2000000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "", X264OptionTextA},
    {psAppleTV, 2, "libx264", "", "", "480x360", "", "24", 1000000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "", X264OptionTextA},
    // PSP
    {psPSP, 0, "libx264", "", "", "480x272", "", "30", 1500000, -1, -1, 0, 0, "libfaac", 2, 48000, 160000, "psp", X264OptionTextB},
    {psPSP, 1, "libx264", "", "", "368x208", "", "24", 1000000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "psp", X264OptionTextB},
    {psPSP, 2, "libx264", "", "", "368x208", "", "15", 500000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "psp", X264OptionTextB},
    // BlackBerry
    {psBlackBerry, 0, "libx264", "", "libx264-default", "640x480", "", "30", 2500000, -1, -1, 0, 0, "libfaac", 2, 48000, 160000, "", ""},
    {psBlackBerry, 1, "libx264", "", "libx264-default", "480x320", "", "30", 1300000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "", ""},
    {psBlackBerry, 2, "libx264", "", "libx264-default", "320x240", "", "15", 500000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "", ""},
    // MobilePhone
    {psMobilePhone, 0, "mpeg4", "", "", "320x240", "", "15", 600000, -1, -1, 0, 0, "libfaac", 2, 48000, 192000, "", ""},
    {psMobilePhone, 1, "mpeg4", "", "", "176x144", "", "15", 256000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "", ""},
    {psMobilePhone, 2, "mpeg4", "", "", "176x144", "", "12", 146000, -1, -1, 0, 0, "libfaac", 2, 32000, 96000, "", ""},
    {psMobilePhone, 3, "mpeg4", "", "", "128x96", "", "10", 119000, -1, -1, 0, 0, "libfaac", 2, 22050, 64000, "", ""},
    // iPad
    {psIPad, 0, "libx264", "", "", "640x480", "", "30", 2500000, -1, -1, 0, 0, "libfaac", 2, 48000, 160000, "", X264OptionTextA},
    {psIPad, 1, "libx264", "", "", "480x320", "", "30", 1300000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "", X264OptionTextA},
    {psIPad, 2, "libx264", "", "", "320x240", "", "15", 500000, -1, -1, 0, 0, "libfaac", 2, 44100, 128000, "", X264OptionTextA},
};
// Pins the row count, so adding or removing a preset needs this number changed too. Within one
// slot each Index must also be unique, because ChosenPreset takes the first match.
static_assert(std::size(PresetRows) == 177);

// Returns null when the class is beyond ClassFormatFields or when no row has that class and format
// number. In either case the output has no extension and no format or preset fields.
const TFormatRow* ChosenFormat() {
  const std::uint8_t cls = GlobalVars.OutputFormatClass;
  if (cls >= std::size(ClassFormatFields)) return nullptr;
  // ClassFormatFields holds pointers to GlobalVars members, one per class, so the same class value
  // picks which format field to read.
  const std::uint8_t format = GlobalVars.*ClassFormatFields[cls];
  const auto* row = std::find_if(std::begin(FormatRows), std::end(FormatRows),
                                 [&](const TFormatRow& r) { return r.Class == cls && r.Format == format; });
  return row == std::end(FormatRows) ? nullptr : row;
}

// Example: for the AVI row the slot is psAVI, and if OutputPresets[psAVI] is 21 the mjpeg row is
// returned. An index of 29 or -1 matches nothing and gives null, leaving only the format's shared
// fields. The slot is used as an index into OutputPresets without a check.
const TPresetRow* ChosenPreset(const TFormatRow& format) {
  const std::int32_t index = GlobalVars.OutputPresets[format.Slot];
  const auto* row = std::find_if(std::begin(PresetRows), std::end(PresetRows),
                                 [&](const TPresetRow& r) { return r.Slot == format.Slot && r.Index == index; });
  return row == std::end(PresetRows) ? nullptr : row;
}

// value must not be null. An empty text is how the tables say "set nothing", so the field keeps
// what it had.
void SetText(std::string& field, const char* value) {
  if (*value) field = value;
}

// Negative values, both -1 and InputAudioBitRate, leave the field alone. Zero is written, which is
// what lets a preset set a target of none.
void SetNumber(std::int32_t& field, std::int32_t value) {
  if (value >= 0) field = value;
}

// Copies only the codecs, file format and extra options. The extension is set separately from
// GetOutputExtension.
void ApplyFormatFields(const TFormatRow& row, TOutputOptions& o) {
  SetText(o.VideoCodec, row.VideoCodec);
  SetText(o.AudioCodec, row.AudioCodec);
  SetText(o.FileFormat, row.FileFormat);
  SetText(o.ExtraOptions, row.ExtraOptions);
}

// Must run after ApplyFormatFields, because its non-empty texts and non-negative numbers overwrite
// the format's values. inputAudioBitRate is looked at only for the row marked InputAudioBitRate.
void ApplyPreset(const TPresetRow& row, std::int64_t inputAudioBitRate, TOutputOptions& o) {
  SetText(o.VideoCodec, row.VideoCodec);
  SetText(o.VideoTag, row.VideoTag);
  SetText(o.VideoPreset, row.VideoPreset);
  SetText(o.FrameSize, row.FrameSize);
  SetText(o.AspectRatio, row.AspectRatio);
  SetText(o.FrameRate, row.FrameRate);
  SetNumber(o.VideoBitRate, row.VideoBitRate);
  // A single table value feeds both rates. For example, MPEG row 6 sets both the maximum and the
  // minimum to 1150000.
  SetNumber(o.VideoMaxRate, row.VideoMaxMinRate);
  SetNumber(o.VideoMinRate, row.VideoMaxMinRate);
  SetNumber(o.VideoBufferSize, row.VideoBufferSize);
  SetNumber(o.TargetType, row.TargetType);
  SetNumber(o.TargetNorm, row.TargetNorm);
  SetText(o.AudioCodec, row.AudioCodec);
  SetNumber(o.AudioChannels, row.AudioChannels);
  SetNumber(o.AudioSampleRate, row.AudioSampleRate);
  // InputAudioBitRate is negative, so SetNumber alone would already skip it. The branch exists to
  // put the input's rate in its place.
  if (row.AudioBitRate != InputAudioBitRate) {
    SetNumber(o.AudioBitRate, row.AudioBitRate);
  } else if (inputAudioBitRate >= 24000 && inputAudioBitRate <= std::numeric_limits<std::int32_t>::max()) {
    // wmav2 refuses less than 24 kbit/s ("bitrate too low"): a low-rate
    // input (AMR speech, say) keeps the encoder's default instead.
    o.AudioBitRate = static_cast<std::int32_t>(inputAudioBitRate);
  }
  // For the PSP presets this writes "psp" and X264OptionTextB again over the same values from the
  // format row. For MP4 rows 5 to 8 it brings them in where the MP4 format row has none.
  SetText(o.FileFormat, row.FileFormat);
  SetText(o.ExtraOptions, row.ExtraOptions);
}

// Repeats the lookups that MakeOutputOptionsFor performs, so the caller can decide whether to open
// the audio stream info at all. Among the rows shown, only WMA index 4 carries the marker.
bool ChosenPresetReadsInputAudio() {
  const TFormatRow* format = ChosenFormat();
  const TPresetRow* preset = format ? ChosenPreset(*format) : nullptr;
  return preset && preset->AudioBitRate == InputAudioBitRate;
}

}  // namespace

// Names taken earlier through this namer are passed to MakeUniqueFileName in FGiven, so one batch
// can give out the same name twice only if MakeUniqueFileName ignores them.
QString TBatchNamer::UniqueName(const QString& name, const QString& folder) {
  const QString result = MakeUniqueFileName(name, folder, &FGiven);
  // Stores the full path, with the folder ending in a backslash, so entries compare alike whatever
  // form the folder was given in. An empty result is not stored.
  if (!result.isEmpty()) FGiven.insert(WithTrailingBackslash(folder) + result);
  return result;
}

// Returns an empty string when ChosenFormat finds no row, so the output name then gets no
// extension.
QString GetOutputExtension() {
  const TFormatRow* format = ChosenFormat();
  return format ? QString::fromLatin1(format->Extension) : QString();
}

// firstAudioBitRate matters only for a preset marked InputAudioBitRate. Any value below 24000 or
// above the int32 range, including -1, leaves the reset bit rate.
void MakeOutputOptionsFor(const QString& inputFileName, std::int64_t firstAudioBitRate, TOutputOptions& out,
                          TBatchNamer& namer) {
  // Built in a local copy and moved into out at the end, so out is written only once, after every
  // step. Resetting first gives every field that the tables leave at ""/-1 its reset value.
  TOutputOptions o;
  ResetOutputOptions(o);
  const QString extension = GetOutputExtension();
  o.FileExtension = extension.toStdString();
  // The name part as the file system has it, whatever its characters; on
  // Linux a backslash or a colon belongs to the name.
  const QString name = StripFileExtension(QFileInfo(inputFileName).fileName()) + extension;
  // The folder gets a trailing backslash here, and UniqueName adds it again to the same folder.
  // The two forms then agree when the path is stored in FGiven.
  const QString folder = WithTrailingBackslash(GlobalVars.OutputFileDir);
  // The unique part is asked for in the same folder that the output path uses, so the name that
  // was checked is the name that gets written.
  o.FileName = (folder + namer.UniqueName(name, folder)).toStdString();

  // Set apart from the tables: every audio-class format turns video off. This includes OGG, even
  // though its rows name a video codec.
  o.DisableVideo = GlobalVars.OutputFormatClass == fcAudio;
  // Format fields first, then the preset, so the preset wins where both set a value. Without a
  // format row neither table is applied.
  if (const TFormatRow* format = ChosenFormat()) {
    ApplyFormatFields(*format, o);
    if (const TPresetRow* preset = ChosenPreset(*format)) ApplyPreset(*preset, firstAudioBitRate, o);
  }
  out = std::move(o);
}

// Reads the decoder only when it is needed, so for every other preset the decoder's audio stream
// info is never requested.
void MakeOutputOptions(TFFDecoder& decoder, TOutputOptions& out, TBatchNamer& namer) {
  // -1 lies outside the range ApplyPreset accepts, so if it reached that branch the bit rate would
  // stay at its reset value.
  std::int64_t bitRate = -1;
  if (ChosenPresetReadsInputAudio()) {
    TAudioStreamInfo info;
    // Uses the first audio stream's bit rate, which is why the parameter of MakeOutputOptionsFor
    // is called firstAudioBitRate.
    decoder.GetAudioStreamInfo(decoder.FirstAudioStreamIndex(), info);
    bitRate = info.BitRate;
  }
  // The output name comes from the decoder's file name, so the output file takes the input's base
  // name with the chosen extension.
  MakeOutputOptionsFor(QString::fromStdString(decoder.GetFileName()), bitRate, out, namer);
}
