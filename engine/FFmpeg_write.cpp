// Packet writing: the output stream's bitstream filters, then the
// interleaving muxer; and subtitle output.
#include "FFmpeg_run.h"

#include "FFLog.h"

void TTranscodeRun::SetupBitstreamFilters(TOutputStream&, const AVCodecParameters*, AVRational) {}

void TTranscodeRun::WriteFrame(AVFormatContext* oc, AVPacket* pkt, TOutputStream& ost) {
  if (pkt->dts != AV_NOPTS_VALUE)
    ost.EndDts = pkt->dts + pkt->duration;
  else if (pkt->pts != AV_NOPTS_VALUE)
    ost.EndDts = pkt->pts + pkt->duration;
  const int ret = FF.av_interleaved_write_frame(oc, pkt);
  if (ret < 0) throw FFmpegException(PrintError("av_interleaved_write_frame()", ret));
}

void TTranscodeRun::DrainBitstreamFilters(AVFormatContext*, TOutputStream&) {}

void TTranscodeRun::EncodeSubtitle(AVFormatContext*, TOutputStream&, TInputStream&, const AVSubtitle&, std::int64_t) {}
