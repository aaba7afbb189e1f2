// The option context: codec, format and scaler options that the transcoder's
// own option table does not know are checked against blank template contexts
// (or the private option classes of the codecs and muxers), remembered, and
// later copied by name onto each real context a task opens. Old option names
// and values that today's libraries refuse or misread are rewritten on the
// way in, and old encoder names are mapped to the encoders of this build.
#pragma once

#include "FFLoad.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The libraries' option flags, as the callers of ApplyStoredOptions combine
// them: 2 and the format template for an input, 18/10 for input decoders,
// 1 for an output, 17/9/33 for new output streams.
constexpr int OptFlagEncoding = AV_OPT_FLAG_ENCODING_PARAM;  // 1
constexpr int OptFlagDecoding = AV_OPT_FLAG_DECODING_PARAM;  // 2
constexpr int OptFlagAudio = AV_OPT_FLAG_AUDIO_PARAM;        // 8
constexpr int OptFlagVideo = AV_OPT_FLAG_VIDEO_PARAM;        // 16
constexpr int OptFlagSubtitle = AV_OPT_FLAG_SUBTITLE_PARAM;  // 32

// One codec template per media type, indexed by the library's type numbers.
constexpr int OptionMediaTypeCount = 5;  // video, audio, data, subtitle, attachment

// A template format context was never opened: it is released with
// avformat_free_context, not closed as an input.
struct TFormatTemplateDeleter {
  void operator()(AVFormatContext* c) const { FF.avformat_free_context(c); }
};
using TFormatTemplatePtr = std::unique_ptr<AVFormatContext, TFormatTemplateDeleter>;

// The two deblocking strengths the old option names set one at a time;
// libx264 takes them only as one "alpha:beta" pair, so the last of each is
// kept to write the pair again whenever one changes.
struct TLegacyDeblock {
  std::string Alpha = "0";
  std::string Beta = "0";
};

struct TOptionContexts {
  std::vector<std::string> OptionNames;
  // No value: the template holds it. A value: the option is known only to a
  // private option class and goes in as given.
  std::vector<std::optional<std::string>> OptionValues;
  // -1: the option goes to every kind of context its flags name. A media
  // type: the option was given with that type's letter ("abt") and goes to
  // that type's contexts only, whatever media its flags name (in today's
  // libraries "bt" is documented for video alone).
  std::vector<int> OptionTypes;
  std::int32_t OptionCount = 0;
  std::array<TCodecContextPtr, OptionMediaTypeCount> CodecOptions;
  TFormatTemplatePtr FormatOptions;
  TSwsContextPtr ScalerOptions;
  // The reason of the last refusal; each task has its own.
  std::string LastOptionError;
  TLegacyDeblock Deblock;
};

// Frees whatever the record holds, then makes fresh templates (the scaler
// template with the given flags) and an empty list. Needs the engine's
// libraries loaded.
void InitOptionContexts(TOptionContexts& ctx, std::int32_t scalerFlags);

// Releases templates and list; the count becomes 0.
void FreeOptionContexts(TOptionContexts& ctx);

// Rewrites the old name and value into what the libraries understand now,
// logging the rewrite at verbose level, then checks and remembers each
// resulting option. False with LastOptionError set when one is refused; the
// list is then as it was before the call.
bool SetDefaultOption(TOptionContexts& ctx, const std::string& name, const std::string& value);

// The same check without any rewriting: the name and value reach the
// libraries exactly as given.
bool SetDefaultOptionUntranslated(TOptionContexts& ctx, const std::string& name,
                                  const std::string& value);

// Copies every remembered option that `source` (a template of the record)
// knows and whose flags include `requiredFlags` onto `target`; options known
// only to a private class go to the target's private data (a codec context
// opened for `codec`, or an output format context). Never fails: a value the
// real context refuses is skipped (with a warning for private options).
// An encoder that took some settings from the codec context in the days of
// the old option texts (libx264) then gets that context's old default for
// each of them that no stored option sets (and none at all when the stored
// options name the encoder's own preset), logged at verbose level; with
// nothing stored it still gets them.
void ApplyStoredOptions(const TOptionContexts& ctx, void* target, void* source, const AVCodec* codec,
                        int requiredFlags);

using TOptionPairs = std::vector<std::pair<std::string, std::string>>;

// Old option names and values (from the time the built-in presets and the
// application's option texts were written) as today's libraries take them.
// A pair that needs nothing comes back unchanged as the only element. With
// `deblock`, the deblocking pair remembers its other half across calls;
// without it the other half is 0, the old default.
TOptionPairs TranslateLegacyOption(const std::string& name, const std::string& value,
                                   TLegacyDeblock* deblock = nullptr);

// The encoder of this build that stands for an old encoder name (libfaac is
// the built-in aac now); any other name comes back unchanged. Logs the
// replacement at info level.
std::string EncoderAlias(const std::string& name);
