// The output-option translation: an output record (TOutputOptions) becomes
// the ordered list of calls that give a task's transcoder its output options,
// open the output file, add the extra streams the record's option text asks
// for and, in join mode, repeat the output once per further input.
//
// Building the list touches nothing (TranslateOutputOptions); the transcoder
// applies it (TCustomFFmpeg::ApplyOutputCalls), so the order and the choices
// can be read and checked on their own.
//
// The order: target, codecs, presets, the option lines of the record (those
// that apply before the output opens), the record's fields, frame size and
// filter chain, hooks, bits per pixel, the join request, the opening, the
// extra streams, the join. Record fields are applied after the option lines,
// so a field wins over a line of the same meaning; codec, preset, frame size
// and filter lines are kept for the extra streams, each extra stream taking
// the next unused line of its name or else the output's own choice.
#pragma once

#include "FFEncode_options.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QImage;
class TCustomFFmpeg;

// One call. A name that begins with an upper-case letter is a step of the
// transcoder ("SetTarget", "OpenOutputFile", ...; see FFEncode_output.cpp);
// any other name is an option of the option language and goes to SetOption
// (option lines are lower-cased, so they can never name a step).
struct TOutputCall {
  std::string Name;
  std::string Value;
  bool operator==(const TOutputCall&) const = default;
};
using TOutputCalls = std::vector<TOutputCall>;

// The component's relays the hook steps bind the transcoder's hook callbacks
// to. An empty relay binds nothing.
struct TOutputHookRelays {
  std::function<void(TCustomFFmpeg*, std::int64_t pts, std::uint8_t* samples, int size, int sampleRate,
                     int channels, AVSampleFormat format)>
      Audio;
  std::function<void(TCustomFFmpeg*, QImage*, int frameNumber, std::int64_t pts, bool& writeBack, bool& stopHook)>
      VideoInput;
  std::function<void(TCustomFFmpeg*, QImage*, int frameNumber, std::int64_t pts, bool& writeBack, bool& stopHook)>
      VideoOutput;
};

// The calls for the output file `fileName` with the record `options` (nil:
// only the opening, with the transcoder's current options and no join).
// `now` is the local date and time (days since 1899-12-30) that a record
// time stamp of 0 stands for. The record is only read.
TOutputCalls TranslateOutputOptions(const std::string& fileName, const TOutputOptions* options, double now);

// Unix seconds of a local date and time (days since 1899-12-30, to the
// nearest second), by the time-zone rules in force on that date, daylight
// saving included.
std::int64_t LocalTimeToUnix(double localDateTime);

// The current local date and time, in days since 1899-12-30.
double LocalNow();
