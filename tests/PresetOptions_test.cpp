// The preset mapping against data/presets.json, the expected record of every
// preset of every format as the program has always set it (the values each
// row sets, the fields shared by a format, the extensions and the two x264
// texts), and the output naming of a batch.
#include "PresetOptions.h"

#include "FFDecode.h"
#include "MediaFixtures.h"
#include "PresetCatalogue.h"
#include "TestSupport.h"
#include "globals.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>

namespace {

// ---- the fixture ------------------------------------------------------------------

const QJsonObject& Fixture() {
  // Loaded once on first use: the path is built from this source file's own folder, so the data is
  // found whatever the working directory; a file that cannot be opened gives an empty object,
  // which SetUp rejects.
  static const QJsonObject fixture = [] {
    QFile file(QString::fromStdString((std::filesystem::path(__FILE__).parent_path() / "data" / "presets.json").string()));
    if (!file.open(QIODevice::ReadOnly)) return QJsonObject();
    // Text that does not parse as JSON also ends up as an empty object here, so a broken fixture
    // fails in SetUp rather than mid-table.
    return QJsonDocument::fromJson(file.readAll()).object();
  }();
  return fixture;
}

// Looks the name up in the fixture's "texts" object; an unknown name yields an empty string.
std::string FixtureText(const QString& name) {
  return Fixture()["texts"].toObject()[name].toString().toStdString();
}

// Every field of the record, one per line, so that a mismatch shows as a
// line-by-line difference.
std::string Describe(const TOutputOptions& o) {
  // Each field becomes one "name=value" line; the generic lambda streams any field type, and
  // booleans print as 1 or 0.
  std::ostringstream s;
  const auto line = [&s](const char* name, const auto& value) { s << name << "=" << value << "\n"; };
  line("FileName", o.FileName);
  line("FileExtension", o.FileExtension);
  line("FileFormat", o.FileFormat);
  line("PacketSize", o.PacketSize);
  line("MuxRate", o.MuxRate);
  line("MuxDelay", o.MuxDelay);
  line("MuxPreload", o.MuxPreload);
  line("AudioCodec", o.AudioCodec);
  line("AudioPreset", o.AudioPreset);
  line("DisableAudio", o.DisableAudio);
  line("AudioVolume", o.AudioVolume);
  line("AudioChannels", o.AudioChannels);
  line("AudioSampleRate", o.AudioSampleRate);
  line("AudioBitRate", o.AudioBitRate);
  line("AudioBitRateTolerance", o.AudioBitRateTolerance);
  line("AudioLanguage", o.AudioLanguage);
  line("AudioSync", o.AudioSync);
  line("AudioTag", o.AudioTag);
  line("VideoCodec", o.VideoCodec);
  line("VideoPreset", o.VideoPreset);
  line("DisableVideo", o.DisableVideo);
  line("FrameRate", o.FrameRate);
  line("FrameSize", o.FrameSize);
  line("AspectRatio", o.AspectRatio);
  line("GopSize", o.GopSize);
  line("VideoBitRate", o.VideoBitRate);
  line("VideoMaxRate", o.VideoMaxRate);
  line("VideoMinRate", o.VideoMinRate);
  line("VideoBitRateTolerance", o.VideoBitRateTolerance);
  line("VideoBufferSize", o.VideoBufferSize);
  line("VideoSync", o.VideoSync);
  line("VideoTag", o.VideoTag);
  line("VideoFilters", o.VideoFilters);
  line("VideoLanguage", o.VideoLanguage);
  line("SubtitleCodec", o.SubtitleCodec);
  line("SubtitlePreset", o.SubtitlePreset);
  line("DisableSubtitle", o.DisableSubtitle);
  line("SubtitleLanguage", o.SubtitleLanguage);
  line("InputSync", o.InputSync);
  line("CopyTimestamps", o.CopyTimestamps);
  line("StartTime", o.StartTime);
  line("Duration", o.Duration);
  line("StreamInfo.Timestamp", o.StreamInfo.Timestamp);
  line("StreamInfo.Year", o.StreamInfo.Year);
  line("StreamInfo.Track", o.StreamInfo.Track);
  line("StreamInfo.Title", o.StreamInfo.Title);
  line("StreamInfo.Author", o.StreamInfo.Author);
  line("StreamInfo.CopyrightText", o.StreamInfo.CopyrightText);
  line("StreamInfo.Comment", o.StreamInfo.Comment);
  line("StreamInfo.Album", o.StreamInfo.Album);
  line("StreamInfo.Genre", o.StreamInfo.Genre);
  line("TargetType", o.TargetType);
  line("TargetNorm", o.TargetNorm);
  line("TargetDefaultNorm", o.TargetDefaultNorm);
  line("AudioHook", o.AudioHook);
  line("VideoInputHook", o.VideoInputHook);
  line("VideoOutputHook", o.VideoOutputHook);
  line("HookBitsPixel", o.HookBitsPixel);
  line("Join", o.Join);
  line("ExtraOptions", o.ExtraOptions);
  return s.str();
}

// The input bit rate the golden run hands in: only WMA 4 may take it.
constexpr std::int64_t GoldenInputBitRate = 128000;

// Sets the fields a fixture object names on the record; a name the test does
// not know fails, so that no expected value is silently skipped.
void ApplyFixtureFields(const QJsonObject& fields, TOutputOptions& o) {
  // Pairs each fixture key with a pointer to a string member of the record, so one loop can set
  // whichever field a key names.
  const std::pair<const char*, std::string TOutputOptions::*> texts[] = {
      {"FileFormat", &TOutputOptions::FileFormat},   {"AudioCodec", &TOutputOptions::AudioCodec},
      {"VideoCodec", &TOutputOptions::VideoCodec},   {"VideoTag", &TOutputOptions::VideoTag},
      {"VideoPreset", &TOutputOptions::VideoPreset}, {"FrameSize", &TOutputOptions::FrameSize},
      {"AspectRatio", &TOutputOptions::AspectRatio}, {"FrameRate", &TOutputOptions::FrameRate},
      {"ExtraOptions", &TOutputOptions::ExtraOptions},
  };
  // The same for the 32-bit number fields.
  const std::pair<const char*, std::int32_t TOutputOptions::*> numbers[] = {
      {"VideoBitRate", &TOutputOptions::VideoBitRate},       {"VideoMaxRate", &TOutputOptions::VideoMaxRate},
      {"VideoMinRate", &TOutputOptions::VideoMinRate},       {"VideoBufferSize", &TOutputOptions::VideoBufferSize},
      {"TargetType", &TOutputOptions::TargetType},           {"TargetNorm", &TOutputOptions::TargetNorm},
      {"AudioChannels", &TOutputOptions::AudioChannels},     {"AudioSampleRate", &TOutputOptions::AudioSampleRate},
      {"AudioBitRate", &TOutputOptions::AudioBitRate},
  };
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    const QString key = it.key();
    // "#" and "Caption" describe the row itself and are checked by the golden test, not set on the
    // record.
    if (key == "#" || key == "Caption") continue;
    bool known = false;
    for (const auto& [name, field] : texts) {
      if (key != name) continue;
      known = true;
      const QString value = it.value().toString();
      // A value that starts with '@' names an entry of the fixture's texts, so "@A" puts text A in
      // the field; any other value is taken as it stands.
      o.*field = value.startsWith('@') ? FixtureText(value.mid(1)) : value.toStdString();
    }
    for (const auto& [name, field] : numbers) {
      if (key != name) continue;
      known = true;
      // "@input" stands for the bit rate the golden run hands in (128000); a value that is not a
      // whole number reads as -99.
      o.*field = it.value() == QJsonValue("@input") ? std::int32_t(GoldenInputBitRate) : it.value().toInt(-99);
    }
    // A key matched by neither table fails here, so a misspelt or new fixture field cannot pass
    // unnoticed.
    EXPECT_TRUE(known) << "field " << key.toStdString() << " in the fixture";
  }
}

// Which GlobalVars field holds a class's format.
std::uint8_t& ClassFormat(int cls) {
  // Class 0 maps to the video format, class 1 to the device format, and every other class to the
  // audio format.
  return cls == 0 ? GlobalVars.OutputVideoFormat : cls == 1 ? GlobalVars.OutputDeviceFormat : GlobalVars.OutputAudioFormat;
}

// Finds the preset list whose name equals the fixture's format name.
TPresetSlot SlotOf(const QString& format) {
  for (const TPresetList& list : PresetLists())
    if (format == list.Name) return list.Slot;
  // An unknown name fails the test but still returns a slot, so the loop can go on and report
  // further mismatches.
  ADD_FAILURE() << "no preset list " << format.toStdString();
  return psWAV;
}

class PresetOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Fixture().isEmpty()) << "data/presets.json unreadable";
    // Every test starts from default globals, with output written into this test's own temporary
    // folder.
    ResetGlobalVars();
    GlobalVars.OutputFileDir = QString::fromStdString(Dir.path());
  }
  // Resetting again keeps this test's choices from reaching any later test.
  void TearDown() override { ResetGlobalVars(); }

  // Chooses the class, the format and the format's preset; every other
  // format gets preset 0 and the other classes other formats, so that a
  // mapping reading the wrong setting shows.
  static void Choose(int cls, int format, int preset, TPresetSlot slot) {
    GlobalVars.OutputFormatClass = std::uint8_t(cls);
    // The three format fields get fixed values that differ from the chosen one; the line below
    // then overwrites only the chosen class's field.
    GlobalVars.OutputVideoFormat = 3;
    GlobalVars.OutputDeviceFormat = 2;
    GlobalVars.OutputAudioFormat = 5;
    ClassFormat(cls) = std::uint8_t(format);
    // All slots are cleared first, so only the chosen slot carries the preset under test.
    GlobalVars.OutputPresets.fill(0);
    GlobalVars.OutputPresets[slot] = preset;
  }

  TOutputOptions Make(const QString& input, std::int64_t inputBitRate = -1) {
    // A fresh namer per call keeps the name from depending on names handed out by earlier calls.
    TBatchNamer namer;
    return MakeFor(input, namer, inputBitRate);
  }
  TOutputOptions MakeFor(const QString& input, TBatchNamer& namer, std::int64_t inputBitRate = -1) {
    TOutputOptions o;
    // Both are set to non-default values before the mapping runs; the expected records start from
    // a reset, so any field the mapping fails to reset shows as a mismatch.
    o.Join = true;  // overwritten: the record starts from a reset
    o.ExtraOptions = "stale";
    MakeOutputOptionsFor(input, inputBitRate, o, namer);
    return o;
  }
  // The expected output path: the folder SetUp chose, then the name.
  std::string OutPath(const std::string& name) const { return Dir.path() + "/" + name; }

  TTempDir Dir;
};

// ---- the golden table ---------------------------------------------------------------

TEST_F(PresetOptions, EveryPresetOfEveryFormatSetsExactlyItsRowOverTheFormatsFields) {
  int presets = 0;
  for (const QJsonValue& clsValue : Fixture()["classes"].toArray()) {
    const QJsonObject cls = clsValue.toObject();
    for (const QJsonValue& formatValue : cls["formats"].toArray()) {
      const QJsonObject format = formatValue.toObject();
      const QString name = format["format"].toString();
      const TPresetSlot slot = SlotOf(name);
      const QJsonArray rows = format["presets"].toArray();
      // The fixture must list exactly as many rows as the format has captions.
      ASSERT_EQ(std::size_t(rows.size()), PresetList(slot).Captions.size()) << name.toStdString();
      presets += int(rows.size());
      // Every row, then no choice (-1) and an index past the list: both give
      // the format's own fields alone.
      for (int index = -1; index <= rows.size(); ++index) {
        SCOPED_TRACE(name.toStdString() + " preset " + std::to_string(index));
        TOutputOptions expected;
        // The expected record is built in layers: reset values, then the extension and name, the
        // class's DisableVideo, the format's shared fields, and last the row's fields, which win
        // over the format's.
        ResetOutputOptions(expected);
        expected.FileExtension = format["extension"].toString().toStdString();
        // The input is clip.avi, so the output is "clip" plus the format's extension inside the
        // output folder.
        expected.FileName = OutPath("clip" + expected.FileExtension);
        expected.DisableVideo = cls["disableVideo"].toBool();
        ApplyFixtureFields(format["formatFields"].toObject(), expected);
        if (index >= 0 && index < rows.size()) {
          const QJsonObject row = rows[index].toObject();
          // A row's "#" must equal its position, so a row left out or moved shows up here.
          ASSERT_EQ(row["#"].toInt(), index);
          EXPECT_EQ(row["Caption"].toString().toStdString(), PresetList(slot).Captions[std::size_t(index)]);
          ApplyFixtureFields(row, expected);
        }
        // The index, whether -1 or past the end, is stored as the slot's preset just as a real row
        // would be.
        Choose(cls["class"].toInt(), format["index"].toInt(), index, slot);
        // Comparing the two descriptions rather than the records shows every differing field as
        // its own line.
        EXPECT_EQ(Describe(Make("/media/in/clip.avi", GoldenInputBitRate)), Describe(expected));
      }
    }
  }
  // The total across every format of every class.
  EXPECT_EQ(presets, 177);
}

// A class or format number the program does not know gives a record with
// the name alone: no extension, and no field but the audio class's
// DisableVideo.
TEST_F(PresetOptions, AFormatOutOfRangeGivesOnlyTheNameAndTheClassSwitch) {
  struct TCase {
    int Class, Format;
    bool DisableVideo;
  };
  const TCase cases[] = {{0, 9, false}, {0, 255, false}, {1, 7, false}, {2, 8, true}, {3, 0, false}, {255, 0, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE("class " + std::to_string(c.Class) + " format " + std::to_string(c.Format));
    GlobalVars.OutputFormatClass = std::uint8_t(c.Class);
    // Classes above 2 have no format field of their own, so none is set for them.
    if (c.Class <= 2) ClassFormat(c.Class) = std::uint8_t(c.Format);
    GlobalVars.OutputPresets.fill(0);
    TOutputOptions expected;
    ResetOutputOptions(expected);
    // With no extension the output name is the input's bare name part.
    expected.FileName = OutPath("clip");
    expected.DisableVideo = c.DisableVideo;
    EXPECT_EQ(Describe(Make("/media/in/clip.avi")), Describe(expected));
  }
}

TEST_F(PresetOptions, ExtensionsFollowTheChosenClassAndFormat) {
  struct TCase {
    int Class, Format;
    const char* Extension;
  };
  const TCase cases[] = {
      {0, 0, ".avi"},  {0, 1, ".mp4"},  {0, 2, ".flv"},  {0, 3, ".swf"}, {0, 4, ".mpg"}, {0, 5, ".rm"},
      {0, 6, ".wmv"},  {0, 7, ".mov"},  {0, 8, ".3gp"},  {0, 9, ""},     {1, 0, ".mp4"}, {1, 1, ".mp4"},
      {1, 2, ".mp4"},  {1, 3, ".mp4"},  {1, 4, ".mp4"},  {1, 5, ".mp4"}, {1, 6, ".mp4"}, {1, 7, ""},
      {2, 0, ".wav"},  {2, 1, ".mp3"},  {2, 2, ".wma"},  {2, 3, ".ogg"}, {2, 4, ".aac"}, {2, 5, ".m4a"},
      {2, 6, ".flac"}, {2, 7, ".mp2"},  {2, 8, ""},      {3, 0, ""},
  };
  for (const TCase& c : cases) {
    GlobalVars.OutputFormatClass = std::uint8_t(c.Class);
    // All three format fields get 99 first, so only the chosen class's field decides the
    // extension.
    GlobalVars.OutputVideoFormat = GlobalVars.OutputDeviceFormat = GlobalVars.OutputAudioFormat = 99;
    if (c.Class <= 2) ClassFormat(c.Class) = std::uint8_t(c.Format);
    EXPECT_EQ(GetOutputExtension().toStdString(), c.Extension) << "class " << c.Class << " format " << c.Format;
  }
}

// ---- the two x264 texts -----------------------------------------------------------------

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Each search resumes just past the previous match, so matches never overlap: "\r\n\r\n" holds
  // "\r\n" twice.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST_F(PresetOptions, TheTwoX264TextsAreByteExact) {
  // The Apple devices share text A, the PSP text B; with no preset chosen
  // the format's text is all there is.
  Choose(1, 0, -1, psIPod);
  // Device class, format 0, with no preset chosen (-1), so ExtraOptions holds the format's text
  // alone.
  const std::string a = Make("/media/clip.avi").ExtraOptions;
  Choose(1, 3, -1, psPSP);
  const std::string b = Make("/media/clip.avi").ExtraOptions;

  EXPECT_EQ(a, FixtureText("A"));
  EXPECT_EQ(a.size(), 237u);
  EXPECT_EQ(Count(a, "\r\n"), 18u);
  // Equal counts of "\r\n" and "\n" mean every line feed in the text follows a carriage return.
  EXPECT_EQ(Count(a, "\n"), 18u);
  EXPECT_EQ(a.substr(0, 13), "flags=+loop\r\n");
  EXPECT_EQ(a.substr(a.size() - 16), "i_qfactor=0.71\r\n");

  EXPECT_EQ(b, FixtureText("B"));
  EXPECT_EQ(b.size(), 297u);
  EXPECT_EQ(Count(b, "\r\n"), 22u);
  EXPECT_EQ(Count(b, "\n"), 22u);
  EXPECT_NE(b.find("\r\nrc_eq='blurCplx^(1-qComp)'\r\n"), std::string::npos);
  // Unlike text A, text B ends on its last option with no line break after it.
  EXPECT_EQ(b.substr(b.size() - 10), "\r\nlevel=21");
}

// ---- names --------------------------------------------------------------------------------

// MP4 of the video class.
void ChooseMp4() {
  // Class 0, format 1 is MP4 in the extension table above.
  GlobalVars.OutputFormatClass = 0;
  GlobalVars.OutputVideoFormat = 1;
  GlobalVars.OutputPresets.fill(0);
}

TEST_F(PresetOptions, TheOutputNameIsTheInputsNamePartUnderTheNewExtension) {
  ChooseMp4();
  struct TCase {
    const char* Input;
    const char* Output;
  };
  const TCase cases[] = {
      {"/media/in/clip.avi", "clip.mp4"},
      {"/media/in/my.holiday.v2.mkv", "my.holiday.v2.mp4"},
      {"/media/in/noextension", "noextension.mp4"},
      {"/media/in.dir/clip", "clip.mp4"},
      // On Linux these belong to the name.
      {"/media/in/a\\b:c.avi", "a\\b:c.mp4"},
      // Kept as they are, not squeezed through a code page.
      {"/media/in/Übung 日本語 клип.avi", "Übung 日本語 клип.mp4"},
      {"relative/clip.wmv", "clip.mp4"},
  };
  for (const TCase& c : cases) {
    // The literals are UTF-8, so they are read as UTF-8 to keep the non-ASCII names intact.
    const TOutputOptions o = Make(QString::fromUtf8(c.Input));
    EXPECT_EQ(o.FileName, OutPath(c.Output)) << c.Input;
  }
}

TEST_F(PresetOptions, NamesAreUniqueAgainstTheFolderAndTheBatchUntilTheNextBatch) {
  ChooseMp4();
  TBatchNamer batch;
  EXPECT_EQ(MakeFor("/media/one/clip.avi", batch).FileName, OutPath("clip.mp4"));
  // The batch already handed out clip.mp4, so a second clip from another folder gets the next
  // number.
  EXPECT_EQ(MakeFor("/media/two/clip.wmv", batch).FileName, OutPath("clip(1).mp4"));
  EXPECT_EQ(MakeFor("/media/two/other.wmv", batch).FileName, OutPath("other.mp4"));

  // Nothing was written: the next batch may hand out the same names.
  TBatchNamer next;
  // A new namer knows nothing of the earlier batch, and no file was written, so clip.mp4 is free
  // again.
  EXPECT_EQ(MakeFor("/media/two/clip.wmv", next).FileName, OutPath("clip.mp4"));
}

TEST_F(PresetOptions, AFileAlreadyInTheFolderIsNeverNamedAgain) {
  ChooseMp4();
  WriteTextFile(OutPath("clip.mp4"), "x");
  WriteTextFile(OutPath("clip(2).mp4"), "x");
  TBatchNamer batch;
  // clip.mp4 exists on disk, so the first free number is 1.
  EXPECT_EQ(MakeFor("/media/one/clip.avi", batch).FileName, OutPath("clip(1).mp4"));
  // (1) went to this batch and (2) is on disk, so the next free name is clip(3).mp4.
  EXPECT_EQ(MakeFor("/media/two/clip.avi", batch).FileName, OutPath("clip(3).mp4"));
  // The folder's names count in another folder's batch only there.
  GlobalVars.OutputFileDir = QString::fromStdString(Dir.path() + "/sub/");
  QDir().mkpath(GlobalVars.OutputFileDir);
  // The new folder holds no files, so clip.mp4 is free there even though this batch already named
  // clips in the other folder.
  EXPECT_EQ(MakeFor("/media/one/clip.avi", batch).FileName, Dir.path() + "/sub/clip.mp4");
}

TEST_F(PresetOptions, AUnicodeNameIsNumberedLikeAnyOther) {
  ChooseMp4();
  const QString input = QString::fromUtf8("/media/in/Übung 日本語.avi");
  WriteTextFile(OutPath("Übung 日本語.mp4"), "x");
  TBatchNamer batch;
  // The number goes between the name part and the extension, as with ASCII names.
  EXPECT_EQ(MakeFor(input, batch).FileName, OutPath("Übung 日本語(1).mp4"));
  EXPECT_EQ(MakeFor(input, batch).FileName, OutPath("Übung 日本語(2).mp4"));
}

// ---- WMA 4 and the input's bit rate ---------------------------------------------------------

TEST_F(PresetOptions, WmaPreset4TakesTheInputsBitRateOnlyWhereWmav2CanUseIt) {
  // Audio class, format 2 (.wma), preset 4 of the WMA list.
  Choose(2, 2, 4, psWMA);
  struct TCase {
    std::int64_t Input;
    std::int32_t Expected;
  };
  // Rates below 24000, zero and -1 give -1; from 24000 up to the largest 32-bit value the rate
  // passes through unchanged; one past that gives -1 again.
  const TCase cases[] = {
      {-1, -1},       {0, -1},         {12200, -1}, {23999, -1}, {24000, 24000},
      {128000, 128000}, {std::int64_t(std::numeric_limits<std::int32_t>::max()), std::numeric_limits<std::int32_t>::max()},
      {std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1, -1},
  };
  for (const TCase& c : cases) EXPECT_EQ(Make("/media/clip.wav", c.Input).AudioBitRate, c.Expected) << c.Input;
}

// ---- from the probe decoder ----------------------------------------------------------------

class PresetOptionsFromDecoder : public PresetOptions {
 protected:
  void SetUp() override {
    PresetOptions::SetUp();
    // The decoder tests need the engine libraries, loaded after the base fixture has reset the
    // globals.
    ASSERT_TRUE(LoadEngineLibrariesForTest());
  }
};

TEST_F(PresetOptionsFromDecoder, TheProbedFilesNameAndFirstAudioBitRateAreUsed) {
  // 16-bit stereo PCM at 44100 Hz: 1411200 bit/s.
  const std::string wav = Dir.file("Übung.wav");
  WriteToneWav(wav, 0.5);
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(wav));
  Choose(2, 2, 4, psWMA);
  TBatchNamer namer;
  TOutputOptions o;
  // The output name comes from the probed file's name and WMA preset 4's bit rate from its first
  // audio stream.
  MakeOutputOptions(decoder, o, namer);
  EXPECT_EQ(o.FileName, OutPath("Übung.wma"));
  EXPECT_EQ(o.AudioBitRate, 1411200);
  // The decoder keeps the file open for the caller.
  EXPECT_EQ(decoder.GetFileName(), wav);

  // Another preset of the format leaves its own rate.
  Choose(2, 2, 1, psWMA);
  MakeOutputOptions(decoder, o, namer);
  // The same namer already handed out Übung.wma, so this run is numbered.
  EXPECT_EQ(o.FileName, OutPath("Übung(1).wma"));
  EXPECT_EQ(o.AudioBitRate, 96000);
}

TEST_F(PresetOptionsFromDecoder, AFileWithoutSoundLeavesWma4AtTheEncodersDefault) {
  TFixtureParams p;
  p.container = "avi";
  p.videoCodec = "mpeg4";
  p.seconds = 0.5;
  // An AVI holding MPEG-4 pictures only, so the probe finds no audio stream to take a bit rate
  // from.
  const std::string video = FixtureFile("preset-options-video-only.avi", p);
  ASSERT_FALSE(video.empty());
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(video));
  Choose(2, 2, 4, psWMA);
  TBatchNamer namer;
  TOutputOptions o;
  MakeOutputOptions(decoder, o, namer);
  // With no audio bit rate probed, preset 4 leaves the field at -1, as for the non-positive rates
  // in the table test.
  EXPECT_EQ(o.AudioBitRate, -1);
  EXPECT_EQ(o.FileName, OutPath("preset-options-video-only.wma"));
}

}  // namespace
