/*
 * Keeps the built-in libx264 presets as a fixed table of name and option text, looks one up by
 * name without regard to ASCII case, splits preset text into trimmed "name=value" lines, and reads
 * preset files from disk up to a size cap. FindBuiltInPreset and ReadPresetFile are the two
 * sources of preset text, and ParsePresetText takes text from either. Lookup, parsing and the
 * error builders keep no state between calls. ReadPresetFile reports failures through a result
 * code plus an error text, not through exceptions.
 */
#include "FFmpeg_presets.h"

#include "MyUtils.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <iterator>

namespace {

// The libx264 presets as FFmpeg shipped them in 2010, kept word for word:
// the option context rewrites the names and values that today's libx264
// takes differently.

constexpr char TextBaseline[] =
    "coder=0\n"
    "bf=0\n"
    "flags2=-wpred-dct8x8\n"
    "wpredp=0\n";

// Differs from TextMedium only in flags2, where TextMedium adds +bpyramid; every other key and
// value is the same.
constexpr char TextDefault[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
    "me_method=hex\n"
    "subq=7\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=3\n"
    "directpred=1\n"
    "trellis=1\n"
    "flags2=+mixed_refs+wpred+dct8x8+fastpskip\n"
    "wpredp=2\n";

// Same keys as TextDefault, with a lower subq, refs=2 and +bpyramid in flags2.
constexpr char TextFast[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
    "me_method=hex\n"
    "subq=6\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=2\n"
    "directpred=1\n"
    "trellis=1\n"
    "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
    "wpredp=2\n";

// The firstpass texts turn the partitions off, use dia and subq=2, and drop to refs=1 and
// trellis=0. This text differs from TextFasterFirstpass only in wpredp. It also serves the
// "libx264-medium_firstpass" row of the table.
constexpr char TextFastFirstpass[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
    "me_method=dia\n"
    "subq=2\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=1\n"
    "directpred=1\n"
    "trellis=0\n"
    "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\n"
    "wpredp=2\n";

constexpr char TextFaster[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
    "me_method=hex\n"
    "subq=4\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=2\n"
    "directpred=1\n"
    "trellis=1\n"
    "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip\n"
    "wpredp=1\n";

// Identical to TextFastFirstpass except that wpredp is 1 here.
constexpr char TextFasterFirstpass[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
    "me_method=dia\n"
    "subq=2\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=1\n"
    "directpred=1\n"
    "trellis=0\n"
    "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\n"
    "wpredp=1\n";

// Not the same text as TextFastFirstpass despite the near-identical name. It also turns partp4x4
// off, uses directpred=3, and turns bpyramid, wpred, mixed_refs and dct8x8 all off. The table
// keeps the two apart as "libx264-fastfirstpass" and "libx264-fast_firstpass".
constexpr char TextFastfirstpass[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8\n"
    "me_method=dia\n"
    "subq=2\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=1\n"
    "directpred=3\n"
    "trellis=0\n"
    "flags2=-bpyramid-wpred-mixed_refs-dct8x8+fastpskip\n"
    "wpredp=2\n";

constexpr char TextHq[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
    "me_method=umh\n"
    "subq=8\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=2\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=4\n"
    "directpred=3\n"
    "trellis=1\n"
    "flags2=+wpred+mixed_refs+dct8x8+fastpskip\n"
    "wpredp=2\n";

// The ipod and baseline texts name only a handful of keys, coder=0 and bf=0 among them; no other
// option appears in them.
constexpr char TextIpod320[] =
    "coder=0\n"
    "bf=0\n"
    "flags2=-wpred-dct8x8\n"
    "level=13\n"
    "maxrate=768000\n"
    "bufsize=3000000\n"
    "wpredp=0\n";

constexpr char TextIpod640[] =
    "coder=0\n"
    "bf=0\n"
    "refs=1\n"
    "flags2=-wpred-dct8x8\n"
    "level=30\n"
    "maxrate=10000000\n"
    "bufsize=10000000\n"
    "wpredp=0\n";

// Each lossless text carries cqp=0, and none of them lists bf or trellis. The fast, medium and
// ultrafast variants also omit refs.
constexpr char TextLosslessFast[] =
    "coder=0\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8+parti4x4+partp8x8-partp4x4-partb8x8\n"
    "me_method=hex\n"
    "subq=3\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "directpred=1\n"
    "flags2=+fastpskip\n"
    "cqp=0\n"
    "wpredp=0\n";

constexpr char TextLosslessMax[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\n"
    "me_method=esa\n"
    "subq=8\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "refs=16\n"
    "directpred=1\n"
    "flags2=+mixed_refs+dct8x8+fastpskip\n"
    "cqp=0\n"
    "wpredp=2\n";

constexpr char TextLosslessMedium[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\n"
    "me_method=hex\n"
    "subq=5\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "directpred=1\n"
    "flags2=+fastpskip\n"
    "cqp=0\n"
    "wpredp=2\n";

constexpr char TextLosslessSlow[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\n"
    "me_method=umh\n"
    "subq=6\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "refs=2\n"
    "directpred=1\n"
    "flags2=+dct8x8+fastpskip\n"
    "cqp=0\n"
    "wpredp=2\n";

constexpr char TextLosslessSlower[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\n"
    "me_method=umh\n"
    "subq=8\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "refs=4\n"
    "directpred=1\n"
    "flags2=+mixed_refs+dct8x8+fastpskip\n"
    "cqp=0\n"
    "wpredp=2\n";

// The only lossless text without a wpredp line.
constexpr char TextLosslessUltrafast[] =
    "coder=0\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8\n"
    "me_method=dia\n"
    "subq=0\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "directpred=1\n"
    "flags2=+fastpskip\n"
    "cqp=0\n";

// The shortest text: a single flags2 change.
constexpr char TextMain[] =
    "flags2=-dct8x8\n";

// Matches TextPlacebo except for bf=3 instead of 16 and no +bpyramid in flags2.
constexpr char TextMax[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
    "me_method=tesa\n"
    "subq=10\n"
    "me_range=24\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=2\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=16\n"
    "directpred=3\n"
    "trellis=2\n"
    "flags2=+wpred+mixed_refs+dct8x8-fastpskip\n"
    "wpredp=2\n";

constexpr char TextMedium[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
    "me_method=hex\n"
    "subq=7\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=3\n"
    "directpred=1\n"
    "trellis=1\n"
    "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
    "wpredp=2\n";

constexpr char TextNormal[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
    "me_method=hex\n"
    "subq=6\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=2\n"
    "directpred=3\n"
    "trellis=0\n"
    "flags2=+wpred+dct8x8+fastpskip\n"
    "wpredp=2\n";

// Also serves the "libx264-placebo_firstpass" row, so that name gets the full placebo settings.
constexpr char TextPlacebo[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
    "me_method=tesa\n"
    "subq=10\n"
    "me_range=24\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=2\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=16\n"
    "refs=16\n"
    "directpred=3\n"
    "trellis=2\n"
    "flags2=+bpyramid+mixed_refs+wpred+dct8x8-fastpskip\n"
    "wpredp=2\n";

constexpr char TextSlow[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
    "me_method=umh\n"
    "subq=8\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=2\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=5\n"
    "directpred=3\n"
    "trellis=1\n"
    "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
    "wpredp=2\n";

// Used for both "libx264-slow_firstpass" and "libx264-slower_firstpass". TextSlowfirstpass below
// is a different text with partitions on and hex search.
constexpr char TextSlowFirstpass[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
    "me_method=dia\n"
    "subq=2\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=2\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=1\n"
    "directpred=3\n"
    "trellis=0\n"
    "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\n"
    "wpredp=2\n";

constexpr char TextSlower[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
    "me_method=umh\n"
    "subq=9\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=2\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=8\n"
    "directpred=3\n"
    "trellis=2\n"
    "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
    "wpredp=2\n";

constexpr char TextSlowfirstpass[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
    "me_method=hex\n"
    "subq=6\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=2\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=1\n"
    "directpred=3\n"
    "trellis=0\n"
    "flags2=+wpred+dct8x8+fastpskip\n"
    "wpredp=2\n";

// The superfast, veryfast and ultrafast texts are the ones that add -mbtree to flags2.
constexpr char TextSuperfast[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4-partp8x8-partb8x8\n"
    "me_method=dia\n"
    "subq=1\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=1\n"
    "directpred=1\n"
    "trellis=0\n"
    "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip-mbtree\n"
    "wpredp=0\n";

constexpr char TextSuperfastFirstpass[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
    "me_method=dia\n"
    "subq=1\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=1\n"
    "directpred=1\n"
    "trellis=0\n"
    "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip-mbtree\n"
    "wpredp=0\n";

// The only full preset with flags=-loop, sc_threshold=0 and b_strategy=0. It also serves
// "libx264-ultrafast_firstpass".
constexpr char TextUltrafast[] =
    "coder=0\n"
    "flags=-loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
    "me_method=dia\n"
    "subq=0\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=0\n"
    "i_qfactor=0.71\n"
    "b_strategy=0\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=0\n"
    "refs=1\n"
    "directpred=1\n"
    "trellis=0\n"
    "flags2=-bpyramid-mixed_refs-wpred-dct8x8+fastpskip-mbtree\n"
    "wpredp=0\n";

constexpr char TextVeryfast[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
    "me_method=hex\n"
    "subq=2\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=1\n"
    "directpred=1\n"
    "trellis=0\n"
    "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip-mbtree\n"
    "wpredp=0\n";

constexpr char TextVeryfastFirstpass[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
    "me_method=dia\n"
    "subq=2\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=1\n"
    "directpred=1\n"
    "trellis=0\n"
    "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip-mbtree\n"
    "wpredp=0\n";

constexpr char TextVeryslow[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
    "me_method=umh\n"
    "subq=10\n"
    "me_range=24\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=2\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=8\n"
    "refs=16\n"
    "directpred=3\n"
    "trellis=2\n"
    "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
    "wpredp=2\n";

constexpr char TextVeryslowFirstpass[] =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
    "me_method=dia\n"
    "subq=2\n"
    "me_range=24\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=2\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=8\n"
    "refs=1\n"
    "directpred=3\n"
    "trellis=0\n"
    "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\n"
    "wpredp=2\n";

// Each row pairs a lowercase name with its text. Some rows point at the same array:
// medium_firstpass uses TextFastFirstpass, placebo_firstpass uses TextPlacebo, slower_firstpass
// uses TextSlowFirstpass, and ultrafast_firstpass uses TextUltrafast.
constexpr TOptionsPreset BuiltInPresetTable[] = {
    {"libx264-baseline", TextBaseline},
    {"libx264-default", TextDefault},
    {"libx264-fast", TextFast},
    {"libx264-fast_firstpass", TextFastFirstpass},
    {"libx264-faster", TextFaster},
    {"libx264-faster_firstpass", TextFasterFirstpass},
    {"libx264-fastfirstpass", TextFastfirstpass},
    {"libx264-hq", TextHq},
    {"libx264-ipod320", TextIpod320},
    {"libx264-ipod640", TextIpod640},
    {"libx264-lossless_fast", TextLosslessFast},
    {"libx264-lossless_max", TextLosslessMax},
    {"libx264-lossless_medium", TextLosslessMedium},
    {"libx264-lossless_slow", TextLosslessSlow},
    {"libx264-lossless_slower", TextLosslessSlower},
    {"libx264-lossless_ultrafast", TextLosslessUltrafast},
    {"libx264-main", TextMain},
    {"libx264-max", TextMax},
    {"libx264-medium", TextMedium},
    {"libx264-medium_firstpass", TextFastFirstpass},
    {"libx264-normal", TextNormal},
    {"libx264-placebo", TextPlacebo},
    {"libx264-placebo_firstpass", TextPlacebo},
    {"libx264-slow", TextSlow},
    {"libx264-slow_firstpass", TextSlowFirstpass},
    {"libx264-slower", TextSlower},
    {"libx264-slower_firstpass", TextSlowFirstpass},
    {"libx264-slowfirstpass", TextSlowfirstpass},
    {"libx264-superfast", TextSuperfast},
    {"libx264-superfast_firstpass", TextSuperfastFirstpass},
    {"libx264-ultrafast", TextUltrafast},
    {"libx264-ultrafast_firstpass", TextUltrafast},
    {"libx264-veryfast", TextVeryfast},
    {"libx264-veryfast_firstpass", TextVeryfastFirstpass},
    {"libx264-veryslow", TextVeryslow},
    {"libx264-veryslow_firstpass", TextVeryslowFirstpass},
};

// Breaks the build when a row is added or removed without updating the count, so the table's
// length stays a deliberate choice.
static_assert(std::size(BuiltInPresetTable) == 36);

// Folds only 'A' to 'Z', with no locale involved. Bytes outside that range, including non-ASCII
// ones, pass through unchanged.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Comparing the sizes first keeps std::equal from reading past the end of b. For example,
// "LIBX264-Fast" matches "libx264-fast" but not "libx264-fast_firstpass".
bool SameTextAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}


}  // namespace

// A view over the static table, valid for the whole run of the program, with all 36 rows in table
// order.
std::span<const TOptionsPreset> BuiltInPresets() { return BuiltInPresetTable; }

// A linear scan over the table. Since all names are lowercase and distinct, at most one row can
// match.
std::string_view FindBuiltInPreset(std::string_view name) {
  // Returns a view of the static text, so the caller may keep it without copying.
  for (const auto& preset : BuiltInPresetTable)
    if (SameTextAscii(preset.Name, name)) return preset.Text;
  // Every built-in text is non-empty, so an empty view can only mean that no preset has this name.
  return {};
}

// Produces one entry per line that is neither blank nor a comment, in file order, whether or not
// the line parses. For example, "a=1\r\nb=2" yields "a=1", then an empty line that is skipped,
// then "b=2".
std::vector<TPresetLine> ParsePresetText(std::string_view text) {
  std::vector<TPresetLine> lines;
  // Trimming the whole text first means that leading or trailing blank space adds no iterations.
  text = TrimText(text);
  // Each pass consumes one line and its one break character, so the loop ends once the text is
  // used up.
  while (!text.empty()) {
    // CR LF, LF and CR all end a line; the empty lines a CR LF pair would
    // leave are blank and skipped below.
    const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
    // Only the ends of the line are trimmed. In "bf = 3" the spaces stay, giving Name "bf " and
    // Value " 3".
    const std::string_view line = TrimText(text.substr(0, end));
    // Drops the line plus one break character. On the last line end equals size, so the whole rest
    // is removed and the loop ends.
    text.remove_prefix(std::min(end + 1, text.size()));
    // Lines starting with '#' after trimming are comments. They and blank lines produce no entry
    // at all.
    if (line.empty() || line.front() == '#') continue;
    TPresetLine entry;
    entry.Line = line;
    // The split is at the first '=', so the value may itself contain '='; "x=a=b" gives Name "x"
    // and Value "a=b". A line without '=' leaves both empty.
    if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
      entry.Name = line.substr(0, eq);
      entry.Value = line.substr(eq + 1);
    }
    // An entry that Valid rejects keeps its Line but loses Name and Value. Callers can still quote
    // the raw line, for example through PresetSyntaxError.
    if (!entry.Valid()) {
      entry.Name.clear();
      entry.Value.clear();
    }
    lines.push_back(std::move(entry));
  }
  return lines;
}

// For example, label "x.ffpreset" and line "abc" give: x.ffpreset: Invalid syntax: "abc".
std::string PresetSyntaxError(const std::string& label, const std::string& line) {
  return FormatText("%s: Invalid syntax: \"%s\"", label, line);
}

// ReadPresetFile reuses this text for a missing file, so a missing path and an unknown name read
// alike.
std::string PresetNotFoundError(const std::string& name) { return FormatText("Preset \"%s\" not found", name); }

// Both outputs are cleared first, so on any failure text is empty and errorText holds the reason.
// NotFound stays separate from Failed so that callers can tell a missing file from one that could
// not be read.
TPresetFileResult ReadPresetFile(const std::string& fileName, std::string& text, std::string& errorText) {
  text.clear();
  errorText.clear();
  // Checked before opening, so a missing file never reaches the QFile error texts.
  if (!FileExistsW(fileName)) {
    errorText = PresetNotFoundError(fileName);
    return TPresetFileResult::NotFound;
  }
  QFile file(QString::fromStdString(fileName));
  // An existing file that cannot be opened, for example for lack of rights, is a failure rather
  // than NotFound.
  if (!file.open(QIODevice::ReadOnly)) {
    errorText = FormatText("Cannot open file \"%s\". %s", fileName, file.errorString().toStdString());
    return TPresetFileResult::Failed;
  }
  // A value that names no built-in preset is taken as a path, whatever it
  // names: read at most one byte past the cap to tell a too large file.
  const QByteArray data = file.read(MaxPresetFileSize + 1);
  // A null array together with a device error is a failed read. An empty file gives no data but no
  // error either, so it passes as Ok with empty text.
  if (data.isNull() && file.error() != QFileDevice::NoError) {
    errorText = FormatText("Cannot read file \"%s\". %s", fileName, file.errorString().toStdString());
    return TPresetFileResult::Failed;
  }
  // With a cap of N bytes, a file of exactly N bytes passes. A file of N+1 bytes or more reads N+1
  // and is refused.
  if (data.size() > MaxPresetFileSize) {
    errorText = FormatText("Preset file \"%s\" is larger than %d bytes", fileName, MaxPresetFileSize);
    return TPresetFileResult::Failed;
  }
  // The bytes are copied as read, without decoding. Line breaks of any kind are left for
  // ParsePresetText to split.
  text.assign(data.constData(), static_cast<std::size_t>(data.size()));
  return TPresetFileResult::Ok;
}
