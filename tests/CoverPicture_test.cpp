// Files that carry a cover picture, as taggers and rippers store album art:
// the libraries present the picture as a video stream of one packet marked
// as the file's attached picture. A song with its cover is a sound file all
// the same: the reader reports no video, the file list shows it as it shows
// the same song without a cover, and every preset, those for films too,
// converts it to sound alone, as long as the song. A film that also carries
// a cover keeps its own pictures as its video, wherever the cover's stream
// lies; an explicit stream map may still take the cover.
#include "FFDecode.h"
#include "FFLoad.h"
#include "FileListModel.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "PresetCatalogue.h"
#include "PresetOptions.h"
#include "PresetRunSupport.h"
#include "TestSupport.h"
#include "TranscodeHarness.h"
#include "globals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double SongSeconds = 3.0;
constexpr double FilmSeconds = 2.0;
constexpr int FilmFps = 25;

// ---- the inputs -------------------------------------------------------------------------------

struct TSong {
  const char* Name;  // file name, its extension the container's
  const char* Container;
  const char* AudioCodec;
  const char* CoverCodec;
};

constexpr TSong Songs[] = {
    {"song.mp3", "mp3", "libmp3lame", "mjpeg"},
    {"song.m4a", "ipod", "aac", "png"},
    {"song.flac", "flac", "flac", "mjpeg"},
};

void PrintTo(const TSong& song, std::ostream* os) { *os << song.Name; }

TFixtureParams SongParams(const TSong& song) {
  TFixtureParams p;
  p.container = song.Container;
  p.audioCodec = song.AudioCodec;
  p.seconds = SongSeconds;
  p.coverCodec = song.CoverCodec;
  p.coverWidth = 500;
  p.coverHeight = 500;
  return p;
}

std::string SongFile(const TSong& song) { return FixtureFile(std::string("cover-") + song.Name, SongParams(song)); }

// The same song without its cover.
std::string BareSongFile(const TSong& song) {
  TFixtureParams p = SongParams(song);
  p.coverCodec.clear();
  return FixtureFile(std::string("bare-") + song.Name, p);
}

// A 320x240 film at 25 fps with sound and a 200x200 cover: in MP4 the cover
// comes first (the tags ahead of the tracks), in Matroska after the tracks.
struct TFilm {
  const char* Name;
  const char* Container;
  const char* AudioCodec;
  bool CoverFirst;
  int CoverIndex, VideoIndex;  // as the library lists them
};

constexpr TFilm Films[] = {
    {"film.mp4", "mp4", "aac", true, 0, 1},
    {"film.mkv", "matroska", "mp2", false, 2, 0},
};

void PrintTo(const TFilm& film, std::ostream* os) { *os << film.Name; }

std::string FilmFile(const TFilm& film) {
  TFixtureParams p;
  p.container = film.Container;
  p.videoCodec = "mpeg4";
  p.width = 320;
  p.height = 240;
  p.fps = FilmFps;
  p.seconds = FilmSeconds;
  p.audioCodec = film.AudioCodec;
  p.coverCodec = "mjpeg";
  p.coverWidth = 200;
  p.coverHeight = 200;
  p.coverFirst = film.CoverFirst;
  return FixtureFile(std::string("cover-") + film.Name, p);
}

// ---- what a converted file holds --------------------------------------------------------------

struct TOutputStreams {
  int Video = 0;  // cover pictures too
  int Audio = 0;
  int VideoFrames = 0;
  std::set<std::pair<int, int>> Sizes;
  bool VideoMarkedAsCover = false;
  std::string VideoCodec;
  double AudioSeconds = 0;
};

TOutputStreams ReadOutput(const std::string& path) {
  TOutputStreams out;
  std::int64_t samples = 0;
  int rate = 0;
  const int opened = DecodeStreams(
      path,
      [&](AVFormatContext&, AVStream& st) {
        if (st.codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
          ++out.Video;
          if (st.disposition & AV_DISPOSITION_ATTACHED_PIC) out.VideoMarkedAsCover = true;
          out.VideoCodec = FF.avcodec_get_name(st.codecpar->codec_id);
        }
        if (st.codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++out.Audio;
        return true;
      },
      [&](const AVStream& st, const AVFrame& frame) {
        if (st.codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
          samples += frame.nb_samples;
          rate = frame.sample_rate;
        } else if (st.codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
          ++out.VideoFrames;
          out.Sizes.emplace(frame.width, frame.height);
        }
        return true;
      });
  EXPECT_GE(opened, 0) << path << " does not open";
  if (rate > 0) out.AudioSeconds = double(samples) / rate;
  return out;
}

// ---- the presets ---------------------------------------------------------------------------------

struct TPreset {
  TPresetSlot Slot;
  int Index;
};

// The film formats whose tasks failed on a cover (AVI on the cover's clock
// rate, MP4 and MOV on its mark, MPEG with a video that does not decode, FLV
// with a film of one picture), a device and a sound format.
constexpr TPreset Presets[] = {{psAVI, 0}, {psMP4, 0}, {psMOV, 0}, {psMPEG, 0}, {psFLV, 0}, {psIPod, 0}, {psMP3, 0}};

std::string PresetName(const TPreset& p) { return std::string(PresetList(p.Slot).Name) + "_" + std::to_string(p.Index); }

class CoverTest : public TPresetRunTest {
 protected:
  // Converts the input through the record; the file written, or empty when
  // the task did not complete.
  std::string Convert(const std::string& input, const TOutputOptions& options) {
    TLogCapture log(nullptr, llWarning);
    TRun run;
    if (!run.Build({input}, options.FileName, options)) {
      ADD_FAILURE() << "refused: " << run.SetUpError << Complaints(log);
      return {};
    }
    const TTerminateInfo end = run.Go();
    if (!end.Completed || end.HasError) {
      ADD_FAILURE() << "ended with: \"" << end.ErrorText << "\"" << Complaints(log);
      return {};
    }
    return options.FileName;
  }
};

// ---- songs with a cover ------------------------------------------------------------------------------

class CoverSong : public CoverTest, public ::testing::WithParamInterface<TSong> {};

TEST_P(CoverSong, TheReaderReportsASoundFileWithoutVideo) {
  const std::string input = SongFile(GetParam());
  ASSERT_FALSE(input.empty());
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(input)) << decoder.LastError();
  // The library lists the cover as stream 1; it counts as a stream of the
  // file and as nothing else.
  EXPECT_EQ(decoder.StreamCount(), 2);
  EXPECT_EQ(decoder.AudioStreamCount(), 1);
  EXPECT_EQ(decoder.FirstAudioStreamIndex(), 0);
  EXPECT_EQ(decoder.VideoStreamCount(), 0);
  EXPECT_EQ(decoder.FirstVideoStreamIndex(), -1);

  TVideoStreamInfo video;
  decoder.GetVideoStreamInfo(-1, video);
  EXPECT_EQ(decoder.LastError(), "no video stream.");
  EXPECT_EQ(video.FrameRateNum, -1);
  decoder.GetVideoStreamInfo(1, video);
  EXPECT_EQ(decoder.LastError(), "stream #1 is not video stream.");
  EXPECT_EQ(video.Width, -1);
  EXPECT_EQ(decoder.SelectVideoStream(1), -1);
  EXPECT_FALSE(decoder.DecodeVideoFrame(-1));

  TFileStreamInfo file;
  decoder.GetFileStreamInfo(file);
  EXPECT_NEAR(file.Duration / 1e6, SongSeconds, 0.1);
}

// The file list's row as the list makes it (the thumbnail rule: an audio
// icon without a video stream) is the row of the same song without a cover.
TEST_P(CoverSong, TheFileListShowsItAsTheSameSongWithoutACover) {
  auto rowOf = [](const std::string& path) {
    TFFDecoder decoder;
    EXPECT_TRUE(decoder.LoadFile(path)) << decoder.LastError();
    TProbedFile probed;
    probed.HasVideo = decoder.FirstVideoStreamIndex() >= 0;
    decoder.GetFileStreamInfo(probed.File);
    decoder.GetVideoStreamInfo(decoder.FirstVideoStreamIndex(), probed.Video);
    decoder.GetAudioStreamInfo(decoder.FirstAudioStreamIndex(), probed.Audio);
    return std::make_pair(probed.HasVideo, MakeFileListRow(probed));
  };
  const std::string covered = SongFile(GetParam()), bare = BareSongFile(GetParam());
  ASSERT_FALSE(covered.empty());
  ASSERT_FALSE(bare.empty());
  const auto [coverVideo, coverRow] = rowOf(covered);
  const auto [bareVideo, bareRow] = rowOf(bare);
  EXPECT_FALSE(coverVideo);
  EXPECT_FALSE(bareVideo);
  EXPECT_EQ(coverRow.DurationText.toStdString(), bareRow.DurationText.toStdString());
  EXPECT_EQ(coverRow.BitrateText.toStdString(), bareRow.BitrateText.toStdString());
  EXPECT_EQ(coverRow.DimensionText.toStdString(), bareRow.DimensionText.toStdString());
  EXPECT_EQ(coverRow.VideoEncoderText.toStdString(), bareRow.VideoEncoderText.toStdString());
  EXPECT_EQ(coverRow.FrameRateText.toStdString(), bareRow.FrameRateText.toStdString());
  EXPECT_EQ(coverRow.AudioEncoderText.toStdString(), bareRow.AudioEncoderText.toStdString());
  EXPECT_EQ(coverRow.Width, -1);
  EXPECT_EQ(coverRow.Height, -1);
  EXPECT_FALSE(coverRow.FrameRateText.contains(QStringLiteral("90000"))) << coverRow.FrameRateText.toStdString();
}

TEST_P(CoverSong, EveryPresetConvertsItToSoundAloneAsLongAsTheSong) {
  const std::string input = SongFile(GetParam());
  ASSERT_FALSE(input.empty());
  for (const TPreset& preset : Presets) {
    SCOPED_TRACE(PresetName(preset));
    ChoosePreset(preset.Slot, preset.Index);
    const std::string output = Convert(input, PresetRecordFor(input));
    if (output.empty()) continue;
    const TOutputStreams got = ReadOutput(output);
    EXPECT_EQ(got.Video, 0);
    EXPECT_EQ(got.Audio, 1);
    // Encoders prime and pad to whole frames.
    EXPECT_NEAR(got.AudioSeconds, SongSeconds, 0.15);
  }
}

// Songs with covers joined into one file of a film format: one sound as long
// as the songs together, no pictures.
TEST_F(CoverTest, SongsWithCoversJoinIntoOneSoundFile) {
  const std::string first = SongFile(Songs[0]), second = SongFile(Songs[2]);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  ChoosePreset(psAVI, 0);
  TOutputOptions options = PresetRecordFor(first);
  options.Join = true;
  TLogCapture log(nullptr, llWarning);
  TRun run;
  ASSERT_TRUE(run.Build({first, second}, options.FileName, options)) << run.SetUpError << Complaints(log);
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed && !end.HasError) << end.ErrorText << Complaints(log);
  const TOutputStreams got = ReadOutput(options.FileName);
  EXPECT_EQ(got.Video, 0);
  EXPECT_EQ(got.Audio, 1);
  EXPECT_NEAR(got.AudioSeconds, 2 * SongSeconds, 0.2);
}

INSTANTIATE_TEST_SUITE_P(Songs, CoverSong, ::testing::ValuesIn(Songs), [](const auto& info) {
  std::string name = info.param.Name;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
});

// ---- films with a cover ---------------------------------------------------------------------------------

class CoverFilm : public CoverTest, public ::testing::WithParamInterface<TFilm> {};

TEST_P(CoverFilm, TheReaderReportsTheFilmsOwnPicturesAsItsVideo) {
  const std::string input = FilmFile(GetParam());
  ASSERT_FALSE(input.empty());
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(input)) << decoder.LastError();
  EXPECT_EQ(decoder.StreamCount(), 3);
  EXPECT_EQ(decoder.VideoStreamCount(), 1);
  EXPECT_EQ(decoder.FirstVideoStreamIndex(), GetParam().VideoIndex);
  TVideoStreamInfo video;
  decoder.GetVideoStreamInfo(-1, video);
  EXPECT_EQ(video.Width, 320);
  EXPECT_EQ(video.Height, 240);
  EXPECT_EQ(video.FrameRateNum, FilmFps);
  EXPECT_EQ(video.FrameRateDen, 1);
  decoder.GetVideoStreamInfo(GetParam().CoverIndex, video);
  EXPECT_EQ(decoder.LastError(), FormatText("stream #%d is not video stream.", GetParam().CoverIndex));
}

// An AVI preset that keeps the input's size and an MP4 preset: the film's
// pictures at its own size and rate, not the cover's.
TEST_P(CoverFilm, ConvertsItsOwnPictures) {
  const std::string input = FilmFile(GetParam());
  ASSERT_FALSE(input.empty());
  for (const TPreset& preset : {TPreset{psAVI, 2}, TPreset{psMP4, 14}}) {
    SCOPED_TRACE(PresetName(preset));
    ChoosePreset(preset.Slot, preset.Index);
    const TOutputOptions options = PresetRecordFor(input);
    ASSERT_TRUE(options.FrameSize.empty()) << "a preset that keeps the input's size";
    const std::string output = Convert(input, options);
    if (output.empty()) continue;
    const TOutputStreams got = ReadOutput(output);
    EXPECT_EQ(got.Video, 1);
    EXPECT_EQ(got.Audio, 1);
    EXPECT_FALSE(got.VideoMarkedAsCover);
    EXPECT_EQ(got.Sizes, (std::set<std::pair<int, int>>{{320, 240}}));
    EXPECT_NEAR(got.VideoFrames, FilmSeconds * FilmFps, 2);
  }
}

// A map that names the cover takes it: encoded, it becomes a film whose
// stream is no cover any more (a container that keeps covers apart would
// look for a cover's image format); copied, it stays the file's cover.
TEST_P(CoverFilm, AnExplicitMapMayStillTakeTheCover) {
  const std::string input = FilmFile(GetParam());
  ASSERT_FALSE(input.empty());
  const TFilm& film = GetParam();
  const int audioIndex = 3 - film.CoverIndex - film.VideoIndex;
  const struct {
    const char* VideoCodec;
    bool Cover;
    const char* Codec;
  } rows[] = {{"mpeg4", false, "mpeg4"}, {"copy", true, "mjpeg"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.VideoCodec);
    TOutputOptions options =
        Record(row.VideoCodec, "aac", FormatText("map=0:%d\r\nmap=0:%d", film.CoverIndex, audioIndex));
    options.FileName = Out.file(std::string("mapped-") + row.VideoCodec + ".mp4");
    const std::string output = Convert(input, options);
    if (output.empty()) continue;
    const TOutputStreams got = ReadOutput(output);
    EXPECT_EQ(got.Video, 1);
    EXPECT_EQ(got.Audio, 1);
    EXPECT_EQ(got.VideoMarkedAsCover, row.Cover);
    EXPECT_EQ(got.VideoCodec, row.Codec);
    EXPECT_GE(got.VideoFrames, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Films, CoverFilm, ::testing::ValuesIn(Films), [](const auto& info) {
  std::string name = info.param.Name;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
});

}  // namespace
