// The error and time-stamp texts of the engine's small routines (defined in
// FFUtils.cpp). Apart from FFUtils.h because they need none of FFmpeg's
// headers, and the application shows time stamps the same way.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// ---- error and time-stamp texts ---------------------------------------------

// One row of the error text table. A row without a text shares the text of
// the code in SameTextAs (WinSock codes that have a C error equivalent).
struct TErrorTextRow {
  std::int32_t Code;
  const char* Text;
  std::int32_t SameTextAs = 0;
};

// The table itself: FFmpeg's tag errors, negated C error numbers and negated
// WinSock codes, in that order.
std::span<const TErrorTextRow> ErrorTextRows();

// The fixed text of a code (the table, plus the few FFmpeg codes that reuse a
// C error's text); nullptr when the code has none. Never asks the libraries.
const char* ErrorTableText(int code);

// "<name>: <text>" for an error code from the libraries or the engine's own
// file protocol. Codes the table lacks are put to av_strerror when libavutil
// is loaded, and end as "Error number %d occurred".
std::string PrintError(const std::string& name, int code);

// "hh:mm:ss.zzz" of a time in microseconds, "N/A" for AV_NOPTS_VALUE.
std::string FormatTimestamp(std::int64_t us);
