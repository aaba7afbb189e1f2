#include "FFUtils_options.h"

#include "FFLog.h"
#include "MyUtils.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <locale.h>
#include <span>

namespace {

// ---- numbers in the C locale ------------------------------------------------------


// ---- small text helpers ------------------------------------------------------------

bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

bool IsInteger(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ---- the templates ------------------------------------------------------------------

// Flag masks for the codec template search, in media-type order: an option
// must carry the type's flag; data and attachment take any codec option.
constexpr int TypeMasks[OptionMediaTypeCount] = {OptFlagVideo, OptFlagAudio, 0, OptFlagSubtitle, 0};

constexpr AVMediaType TemplateTypes[OptionMediaTypeCount] = {
    AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_DATA, AVMEDIA_TYPE_SUBTITLE, AVMEDIA_TYPE_ATTACHMENT};

// The template that takes an option given with a one-letter type prefix.
int PrefixTemplate(char letter) {
  switch (letter) {
    case 'v': return AVMEDIA_TYPE_VIDEO;
    case 'a': return AVMEDIA_TYPE_AUDIO;
    case 's': return AVMEDIA_TYPE_SUBTITLE;
    default: return -1;
  }
}

// Options that no template has may belong to an encoder's or a muxer's own
// option class; the first class that knows the name is enough.
bool KnownToPrivateClass(const char* name) {
  void* it = nullptr;
  while (const AVCodec* codec = FF.av_codec_iterate(&it)) {
    if (codec->priv_class &&
        FF.av_opt_find(const_cast<AVClass**>(&codec->priv_class), name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
      return true;
  }
  it = nullptr;
  while (const AVOutputFormat* format = FF.av_muxer_iterate(&it)) {
    if (format->priv_class &&
        FF.av_opt_find(const_cast<AVClass**>(&format->priv_class), name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
      return true;
  }
  return false;
}

// Whether some encoder of `type` has a private option of that name: one an
// encoder of that kind without it really drops (options of muxers, decoders
// or encoders of other kinds are applied where they belong).
bool KnownToEncodersOf(AVMediaType type, const char* name) {
  void* it = nullptr;
  while (const AVCodec* codec = FF.av_codec_iterate(&it)) {
    if (codec->type == type && codec->priv_class && FF.av_codec_is_encoder(codec) &&
        FF.av_opt_find(const_cast<AVClass**>(&codec->priv_class), name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
      return true;
  }
  return false;
}

const char* ClassName(void* object) {
  const AVClass* cls = object ? *static_cast<const AVClass* const*>(object) : nullptr;
  return cls && cls->class_name ? cls->class_name : "";
}

// The media type of a codec template; -1 for any other object.
int TemplateMediaType(void* object) {
  return std::strcmp(ClassName(object), "AVCodecContext") == 0 ? static_cast<AVCodecContext*>(object)->codec_type
                                                                : -1;
}

// The private option object of a real context, when it has one.
void* PrivateContext(void* target, const AVCodec* codec) {
  const char* className = ClassName(target);
  if (std::strcmp(className, "AVCodecContext") == 0) {
    auto* c = static_cast<AVCodecContext*>(target);
    return codec && codec->priv_class ? c->priv_data : nullptr;
  }
  if (std::strcmp(className, "AVFormatContext") == 0) {
    auto* f = static_cast<AVFormatContext*>(target);
    return f->oformat && f->oformat->priv_class ? f->priv_data : nullptr;
  }
  return nullptr;
}

// ---- old option names ------------------------------------------------------------------

// One item of an old flag option. The flag leaves the option unless
// StaysInFlags; an empty value adds nothing for that sign.
struct TLegacyFlag {
  std::string_view Flag;
  std::string_view Name;
  std::string_view OnValue;
  std::string_view OffValue;
  bool StaysInFlags;
};

// The x264 switches that "flags2" carried; "flags2" itself refuses them now.
constexpr TLegacyFlag LegacyFlags2[] = {
    {"wpred", "weightb", "1", "0", false},         {"dct8x8", "8x8dct", "1", "0", false},
    {"mixed_refs", "mixed-refs", "1", "0", false}, {"fastpskip", "fast-pskip", "1", "0", false},
    {"mbtree", "mbtree", "1", "0", false},         {"bpyramid", "b-pyramid", "normal", "none", false},
};

// "loop" is still a flag, but libx264 no longer reads it: switching it off
// must reach x264 itself. "scan_offset" moved to the MPEG-1/2 encoders.
constexpr TLegacyFlag LegacyFlags[] = {
    {"loop", "x264-params", "", "no-deblock=1", true},
    {"scan_offset", "scan_offset", "1", "0", false},
};

struct TLegacyFlagOption {
  std::string_view Option;
  std::span<const TLegacyFlag> Flags;
};

constexpr TLegacyFlagOption LegacyFlagOptions[] = {{"flags", LegacyFlags}, {"flags2", LegacyFlags2}};

// Renamed options that take an integer.
struct TLegacyRename {
  std::string_view Old;
  std::string_view New;
};

constexpr TLegacyRename LegacyRenames[] = {{"directpred", "direct-pred"}, {"cqp", "qp"}};

// The old partition flags and x264's names for them, in x264's order. x264
// searches its "partitions" text for these names, so the old "-parti8x8"
// would switch the partition on: only the flags that end up set are listed.
constexpr std::string_view PartitionNames[][2] = {
    {"parti4x4", "i4x4"}, {"parti8x8", "i8x8"}, {"partp8x8", "p8x8"}, {"partp4x4", "p4x4"}, {"partb8x8", "b8x8"}};

struct TFlagToken {
  char Sign;  // '+', '-' or 0 for a first item without a sign
  std::string_view Name;
  std::string Text() const { return Sign ? Sign + std::string(Name) : std::string(Name); }
};

// "+a-b+c" (the first sign may be missing) into its items; nothing when the
// text is not of that form.
std::optional<std::vector<TFlagToken>> SplitFlags(std::string_view value) {
  std::vector<TFlagToken> tokens;
  std::size_t i = 0;
  while (i < value.size()) {
    char sign = 0;
    if (value[i] == '+' || value[i] == '-') sign = value[i++];
    std::size_t end = value.find_first_of("+-", i);
    if (end == std::string_view::npos) end = value.size();
    if (end == i) return std::nullopt;
    tokens.push_back({sign, value.substr(i, end - i)});
    i = end;
  }
  if (tokens.empty()) return std::nullopt;
  return tokens;
}

std::optional<TOptionPairs> TranslateFlags(const std::string& name, const std::string& value,
                                           std::span<const TLegacyFlag> table) {
  const auto tokens = SplitFlags(value);
  if (!tokens) return std::nullopt;
  std::string kept;
  TOptionPairs added;
  bool changed = false;
  for (const auto& token : *tokens) {
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const TLegacyFlag& r) { return r.Flag == token.Name; });
    if (row == table.end()) {
      kept += token.Text();
      continue;
    }
    if (row->StaysInFlags)
      kept += token.Text();
    else
      changed = true;
    const std::string_view v = token.Sign == '-' ? row->OffValue : row->OnValue;
    if (!v.empty()) {
      added.emplace_back(row->Name, v);
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  TOptionPairs result;
  if (!kept.empty()) result.emplace_back(name, kept);
  result.insert(result.end(), added.begin(), added.end());
  return result;
}

std::optional<TOptionPairs> TranslatePartitions(const std::string& value) {
  const auto tokens = SplitFlags(value);
  if (!tokens) return std::nullopt;
  bool set[std::size(PartitionNames)] = {};
  for (const auto& token : *tokens) {
    const auto row = std::find_if(std::begin(PartitionNames), std::end(PartitionNames),
                                  [&](const auto& r) { return r[0] == token.Name; });
    if (row == std::end(PartitionNames)) return std::nullopt;
    // The old flags started from none, so a first item without a sign sets.
    set[row - std::begin(PartitionNames)] = token.Sign != '-';
  }
  std::string list;
  for (std::size_t i = 0; i < std::size(PartitionNames); ++i) {
    if (!set[i]) continue;
    if (!list.empty()) list += ',';
    list += PartitionNames[i][1];
  }
  return TOptionPairs{{"partitions", list.empty() ? "none" : list}};
}

// The settings that the libx264 of 2010 took from the codec context, where
// the context's defaults left them all off. Today's wrapper leaves a setting
// it is not given to x264's own preset, which turns every one of them on and
// makes High profile of what the old texts wrote as Baseline or Main. The old
// default goes in wherever no stored option sets that setting.
struct TLegacyDefault {
  std::string_view Name;
  std::string_view Value;
  std::string_view AlsoSetBy;  // another name for the same setting; empty when none
};

constexpr TLegacyDefault X264LegacyDefaults[] = {
    {"bf", "0", ""},
    {"coder", "0", ""},  // CAVLC
    {"8x8dct", "0", ""},
    {"weightb", "0", ""},
    // The wrapper lets "weightp" overrule the old "wpredp", so a text that
    // gives "wpredp" must not get a "weightp" of ours.
    {"weightp", "0", "wpredp"},
    {"b-pyramid", "none", ""},
    {"mixed-refs", "0", ""},
};

struct TLegacyEncoderDefaults {
  std::string_view Encoder;
  // The encoder's own preset option: whoever names it asks for the encoder's
  // choice of all of these (no text of that time could name it).
  std::string_view OwnPreset;
  std::span<const TLegacyDefault> Defaults;
};

constexpr TLegacyEncoderDefaults LegacyEncoderDefaults[] = {{"libx264", "preset", X264LegacyDefaults}};

std::string JoinPairs(const TOptionPairs& pairs) {
  std::string text;
  for (const auto& [n, v] : pairs) {
    if (!text.empty()) text += ", ";
    text += FormatText("\"%s=%s\"", n, v);
  }
  return text;
}

bool IsStored(const TOptionContexts& ctx, std::string_view name) {
  return !name.empty() && std::find(ctx.OptionNames.begin(), ctx.OptionNames.end(), name) != ctx.OptionNames.end();
}

// After the stored options: the old default of every setting of the table
// that none of them set, on the encoder's private data or, for a setting of
// the codec context ("bf"), on the context.
void ApplyLegacyDefaults(const TOptionContexts& ctx, AVCodecContext* enc, void* priv, const AVCodec* codec) {
  const auto encoder = std::find_if(std::begin(LegacyEncoderDefaults), std::end(LegacyEncoderDefaults),
                                    [&](const TLegacyEncoderDefaults& r) { return r.Encoder == codec->name; });
  if (encoder == std::end(LegacyEncoderDefaults) || IsStored(ctx, encoder->OwnPreset)) return;
  TOptionPairs applied;
  for (const TLegacyDefault& d : encoder->Defaults) {
    if (IsStored(ctx, d.Name) || IsStored(ctx, d.AlsoSetBy)) continue;
    const std::string name(d.Name);
    const std::string value(d.Value);
    void* object = priv && FF.av_opt_find(priv, name.c_str(), nullptr, 0, 0) ? priv : static_cast<void*>(enc);
    if (!FF.av_opt_find(object, name.c_str(), nullptr, 0, 0)) continue;
    if (FF.av_opt_set(object, name.c_str(), value.c_str(), 0) >= 0) applied.emplace_back(name, value);
  }
  if (!applied.empty())
    LogMessageFmt(nullptr, llVerbose, "Options not given to %s keep their old defaults: %s", codec->name,
                  JoinPairs(applied));
}

// ---- encoder names ---------------------------------------------------------------------

struct TEncoderAlias {
  std::string_view Old;
  std::string_view Current;
};

// libfaac left FFmpeg long ago; the built-in AAC encoder replaces it.
constexpr TEncoderAlias EncoderAliases[] = {{"libfaac", "aac"}};

}  // namespace

// ---- record life ---------------------------------------------------------------------------

void InitOptionContexts(TOptionContexts& ctx, std::int32_t scalerFlags) {
  FreeOptionContexts(ctx);
  for (int type = 0; type < OptionMediaTypeCount; ++type) {
    ctx.CodecOptions[type].reset(FF.avcodec_alloc_context3(nullptr));
    if (ctx.CodecOptions[type]) ctx.CodecOptions[type]->codec_type = TemplateTypes[type];
  }
  ctx.FormatOptions.reset(FF.avformat_alloc_context());
  ctx.ScalerOptions.reset(FF.sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P,
                                            scalerFlags, nullptr, nullptr, nullptr));
}

void FreeOptionContexts(TOptionContexts& ctx) {
  for (auto& codecTemplate : ctx.CodecOptions) codecTemplate.reset();
  ctx.FormatOptions.reset();
  ctx.ScalerOptions.reset();
  ctx.OptionNames.clear();
  ctx.OptionValues.clear();
  ctx.OptionTypes.clear();
  ctx.OptionCount = 0;
  ctx.Deblock = {};
}

// ---- setting --------------------------------------------------------------------------------

bool SetDefaultOptionUntranslated(TOptionContexts& ctx, const std::string& name, const std::string& value) {
  if (IsBlank(name)) return false;
  const TCLocaleScope cLocale;
  const char* n = name.c_str();
  const char* v = value.c_str();
  const AVOption* found = nullptr;
  int result = 0;

  // The video template serves as the class for all five searches.
  if (AVCodecContext* video = ctx.CodecOptions[AVMEDIA_TYPE_VIDEO].get()) {
    for (int type = 0; type < OptionMediaTypeCount; ++type) {
      const AVOption* o = FF.av_opt_find(video, n, nullptr, TypeMasks[type], 0);
      if (!o) continue;
      found = o;
      result = FF.av_opt_set(ctx.CodecOptions[type].get(), n, v, 0);
      if (result < 0) break;
    }
  }
  const auto trySet = [&](void* object, const char* optionName) {
    if (!object) return;
    const AVOption* o = FF.av_opt_find(object, optionName, nullptr, 0, 0);
    if (!o) return;
    found = o;
    result = FF.av_opt_set(object, optionName, v, 0);
  };
  if (!found) trySet(ctx.FormatOptions.get(), n);
  if (!found) trySet(ctx.ScalerOptions.get(), n);
  int addressedType = -1;
  if (!found) {
    const int type = PrefixTemplate(name[0]);
    if (type >= 0) trySet(ctx.CodecOptions[type].get(), n + 1);
    if (found) addressedType = type;
  }

  if (found && result < 0) {
    FF.av_log(nullptr, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", v, n);
    ctx.LastOptionError = FormatText("Invalid value \"%s\" for option \"%s\"", value, name);
    return false;
  }
  if (!found && !KnownToPrivateClass(n)) {
    FF.av_log(nullptr, AV_LOG_ERROR, "Unrecognized option \"%s\"\n", n);
    ctx.LastOptionError = FormatText("Unrecognized option \"%s\"", name);
    return false;
  }

  if (found) {
    ctx.OptionNames.emplace_back(found->name);
    ctx.OptionValues.emplace_back(std::nullopt);
  } else {
    ctx.OptionNames.push_back(name);
    ctx.OptionValues.emplace_back(value);
  }
  ctx.OptionTypes.push_back(addressedType);
  ++ctx.OptionCount;

  const AVCodecContext* video = ctx.CodecOptions[AVMEDIA_TYPE_VIDEO].get();
  if ((video && video->debug != 0) || (ctx.FormatOptions && ctx.FormatOptions->debug != 0))
    GetFFLogger()->SetLogLevel(llDebug);
  return true;
}

bool SetDefaultOption(TOptionContexts& ctx, const std::string& name, const std::string& value) {
  if (IsBlank(name)) return false;
  const TOptionPairs pairs = TranslateLegacyOption(name, value, &ctx.Deblock);
  if (pairs.size() == 1 && pairs[0].first == name && pairs[0].second == value)
    return SetDefaultOptionUntranslated(ctx, name, value);

  LogMessageFmt(nullptr, llVerbose, "Option \"%s=%s\" rewritten as %s", name, value, JoinPairs(pairs));
  // One old option is one option to its caller: all of its parts, or none.
  const std::size_t mark = ctx.OptionNames.size();
  for (const auto& [n, v] : pairs) {
    if (SetDefaultOptionUntranslated(ctx, n, v)) continue;
    ctx.OptionNames.resize(mark);
    ctx.OptionValues.resize(mark);
    ctx.OptionTypes.resize(mark);
    ctx.OptionCount = static_cast<std::int32_t>(mark);
    return false;
  }
  return true;
}

// ---- applying -------------------------------------------------------------------------------

void ApplyStoredOptions(const TOptionContexts& ctx, void* target, void* source, const AVCodec* codec,
                        int requiredFlags) {
  if (!target || !source) return;
  const TCLocaleScope cLocale;
  void* priv = PrivateContext(target, codec);
  const bool encoder =
      codec && FF.av_codec_is_encoder(codec) && std::strcmp(ClassName(target), "AVCodecContext") == 0;
  // Private options this encoder lacks, each once with its last value (an
  // old option can be stored twice, as the two halves of "deblock" are).
  std::vector<std::pair<std::string, std::string>> dropped;
  for (std::size_t i = 0; i < ctx.OptionNames.size(); ++i) {
    const char* name = ctx.OptionNames[i].c_str();
    const int addressedType = i < ctx.OptionTypes.size() ? ctx.OptionTypes[i] : -1;
    if (const AVOption* o = FF.av_opt_find(source, name, nullptr, 0, 0)) {
      int needed = requiredFlags;
      if (addressedType >= 0) {
        if (TemplateMediaType(source) != addressedType) continue;
        // Given with its type's letter: only the direction must fit.
        needed &= OptFlagEncoding | OptFlagDecoding;
      }
      if ((o->flags & needed) != needed) continue;
      std::uint8_t* text = nullptr;
      if (FF.av_opt_get(source, name, 0, &text) >= 0 && text)
        FF.av_opt_set(target, name, reinterpret_cast<const char*>(text), 0);
      FF.av_free(text);
      continue;
    }
    const auto& value = ctx.OptionValues[i];
    if (!value) continue;
    if (!priv || !FF.av_opt_find(priv, name, nullptr, 0, 0)) {
      if (!encoder || !KnownToEncodersOf(codec->type, name)) continue;
      const auto seen = std::find_if(dropped.begin(), dropped.end(), [&](const auto& d) { return d.first == name; });
      if (seen != dropped.end())
        seen->second = *value;
      else
        dropped.emplace_back(name, *value);
      continue;
    }
    // Private values were taken unchecked when they were stored; a bad one
    // is dropped here, as the libraries would, but not without a word.
    if (FF.av_opt_set(priv, name, value->c_str(), 0) < 0)
      LogMessageFmt(nullptr, llWarning, "Invalid value \"%s\" for option \"%s\" of %s ignored", *value, name,
                    ClassName(priv));
  }
  // A preset line meant for another encoder does nothing here: the log says so.
  for (const auto& [name, value] : dropped)
    LogMessageFmt(nullptr, llWarning, "Option \"%s=%s\" ignored: encoder %s has no such option", name, value,
                  codec->name);
  if (encoder) ApplyLegacyDefaults(ctx, static_cast<AVCodecContext*>(target), priv, codec);
}

// ---- translation -----------------------------------------------------------------------------

TOptionPairs TranslateLegacyOption(const std::string& name, const std::string& value, TLegacyDeblock* deblock) {
  for (const auto& option : LegacyFlagOptions) {
    if (option.Option != name) continue;
    if (auto pairs = TranslateFlags(name, value, option.Flags)) return *pairs;
  }
  if (name == "partitions") {
    if (auto pairs = TranslatePartitions(value)) return *pairs;
  }
  // The old "b" was the video bit rate; today it is every encoder's, and an
  // audio encoder given a video's rate refuses to open.
  if (name == "b") return {{"vb", value}};
  if (IsInteger(value)) {
    for (const auto& row : LegacyRenames)
      if (row.Old == name) return {{std::string(row.New), value}};
    if (name == "deblockalpha" || name == "deblockbeta") {
      TLegacyDeblock local;
      TLegacyDeblock& pair = deblock ? *deblock : local;
      (name == "deblockalpha" ? pair.Alpha : pair.Beta) = value;
      return {{"deblock", pair.Alpha + ":" + pair.Beta}};
    }
  }
  return {{name, value}};
}

std::string EncoderAlias(const std::string& name) {
  for (const auto& row : EncoderAliases) {
    if (row.Old != name) continue;
    LogMessageFmt(nullptr, llInfo, "Encoder '%s' is not available, using '%s' instead", name, row.Current);
    return std::string(row.Current);
  }
  return name;
}
