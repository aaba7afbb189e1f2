#include "FFDecode_probe.h"

#include "FFLoad.h"
#include "FFLog.h"
#include "FFUtils.h"

#include <algorithm>
#include <limits>
#include <string>

namespace {

// A picture stream the probe saw no packet of: its decoder never gave a
// picture, so the pixel format is unknown (the rate may still come from the
// header). Without a decoder, only a rate nobody measured tells. A cover
// picture is a single packet by nature and is left alone, and so is a stream
// the chosen program leaves out: no probe reads it, however far it goes.
bool Unseen(const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  if (StreamKind(st) != AVMEDIA_TYPE_VIDEO || st->discard >= AVDISCARD_ALL) return false;
  if (FF.avcodec_find_decoder(par->codec_id)) return par->format == AV_PIX_FMT_NONE;
  return st->avg_frame_rate.num == 0 || st->avg_frame_rate.den == 0;
}

}  // namespace

std::optional<TProbeBounds> FurtherProbeBounds(AVFormatContext* ic, void* sender) {
  // A stream alone has nothing to wait behind: the probe read it. A pipe
  // cannot be read from its start again: what the first probe read of it
  // is gone, so it keeps what that probe found.
  if (!ic || !ic->pb || ic->nb_streams < 2 || !(ic->pb->seekable & AVIO_SEEKABLE_NORMAL)) return std::nullopt;
  int unseen = -1;
  for (unsigned i = 0; i < ic->nb_streams && unseen < 0; ++i)
    if (Unseen(ic->streams[i])) unseen = static_cast<int>(i);
  if (unseen < 0) return std::nullopt;
  const std::int64_t size = FF.avio_size(ic->pb);
  const std::int64_t position = FF.avio_seek(ic->pb, 0, SEEK_CUR);
  if (position < 0 || (size > 0 && position >= size)) return std::nullopt;

  TProbeBounds bounds;
  bounds.ProbeSize = size > 0 ? std::min(size, FurtherProbeBytes) : FurtherProbeBytes;
  // The bytes bound the probe; its time only has to reach the file's end.
  bounds.AnalyzeDuration = ic->duration > 0 && ic->duration < std::numeric_limits<std::int64_t>::max() - AV_TIME_BASE
                               ? ic->duration + AV_TIME_BASE
                               : std::int64_t{std::numeric_limits<std::int32_t>::max()} * AV_TIME_BASE;
  LogMessageFmt(sender, llVerbose, "%s: the probe did not reach stream #%d; probing again up to %d bytes",
                std::string(ic->url ? ic->url : ""), unseen, bounds.ProbeSize);
  return bounds;
}

void RaiseProbeBounds(AVFormatContext* ic, const TProbeBounds& bounds) {
  ic->probesize = std::max(ic->probesize, bounds.ProbeSize);
  ic->max_analyze_duration = std::max(ic->max_analyze_duration, bounds.AnalyzeDuration);
}

void NoteFurtherProbeFailed(void* sender, const std::string& reason) {
  LogMessageFmt(sender, llVerbose, "%s; probing again failed, the first probe stands", reason);
}
