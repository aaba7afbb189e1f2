// Reading a video page's text on the main thread: the title's character
// references, the information record's splitter and the record itself, on the largest page the
// download accepts (16 MiB) in the shapes that cost them most. Prints each
// time and its ratio to one plain copy of the same text; a page must never
// hold the window for long, so each should stay well under 100 ms.
#include "UtilFuncs.h"

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace {

using TClock = std::chrono::steady_clock;

constexpr qsizetype PageSize = 16 * 1024 * 1024;
constexpr int Rounds = 5;

QByteArray Repeated(const QByteArray& piece) {
  QByteArray text;
  text.reserve(PageSize);
  while (text.size() + piece.size() <= PageSize) text += piece;
  return text;
}

// The best of a few rounds, in milliseconds.
double BestMs(const std::function<void()>& work) {
  double best = 1e300;
  for (int round = 0; round < Rounds; ++round) {
    const TClock::time_point start = TClock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(TClock::now() - start).count());
  }
  return best;
}

// Keeps the optimiser from dropping a result.
volatile qsizetype Sink = 0;

void Report(const char* what, const QByteArray& text, const std::function<qsizetype()>& work) {
  const double copyMs = BestMs([&] {
    QByteArray copy(text.constData(), text.size());
    Sink = Sink + copy.size();
  });
  const double ms = BestMs([&] { Sink = Sink + work(); });
  std::printf("%-44s %8.1f ms   ratio to one copy %8.1f\n", what, ms, ms / std::max(copyMs, 1e-3));
}

}  // namespace

int main() {
  std::printf("16 MiB page texts, best of %d rounds (goal: well under 100 ms each)\n", Rounds);

  const QByteArray amps = Repeated("&amp;");
  Report("DecodeHtmlEntities, \"&amp;\" repeated", amps, [&] { return DecodeHtmlEntities(amps).size(); });
  const QByteArray shortAmps = Repeated("&a");
  Report("DecodeHtmlEntities, \"&a\" repeated", shortAmps, [&] { return DecodeHtmlEntities(shortAmps).size(); });
  const QByteArray numbers = Repeated("&#39;x");
  Report("DecodeHtmlEntities, \"&#39;x\" repeated", numbers, [&] { return DecodeHtmlEntities(numbers).size(); });
  const QByteArray plain = Repeated("Cats and Dogs ");
  Report("DecodeHtmlEntities, no reference", plain, [&] { return DecodeHtmlEntities(plain).size(); });

  const QByteArray noDelimiter = Repeated("x");
  Report("SplitByText, no delimiter", noDelimiter, [&] { return SplitByText(noDelimiter, "&").size(); });
  const QByteArray fewItems = Repeated(QByteArray(4095, 'x') + '&');
  Report("SplitByText, \"&\" every 4 KiB", fewItems, [&] { return SplitByText(fewItems, "&").size(); });
  const QByteArray nearMisses = Repeated("&itag");
  Report("SplitByText, \"&itag\" repeated at \"&itag=\"", nearMisses,
         [&] { return SplitByText(nearMisses, "&itag=").size(); });

  // The whole information record, as the download reads it; it walks the
  // parts rather than listing them, as a list of millions of parts would
  // cost its allocations, not its text.
  const QByteArray ampsOnly = Repeated("&");
  Report("ParseVideoInfoRecord, \"&\" repeated", ampsOnly, [&] {
    TVideoStreamLinks links;
    ParseVideoInfoRecord(ampsOnly, links);
    return links.DefaultStream.size();
  });
  const QByteArray map = "url_encoded_fmt_stream_map=" + Repeated("url%3Dhttp%253A%252F%252Fx%26itag%3D5%2C");
  Report("ParseVideoInfoRecord, one stream map", map, [&] {
    TVideoStreamLinks links;
    ParseVideoInfoRecord(map, links);
    return links.DefaultStream.size();
  });
  return 0;
}
