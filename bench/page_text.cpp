// Reading a video page's text on the main thread: the title's character
// references, the information record's splitter and the record itself, on the largest page the
// download accepts (16 MiB) in the shapes that cost them most. Prints each
// time and its ratio to one plain copy of the same text; a page must never
// hold the window for long, so each should stay well under 100 ms.
// Then the download row of a 4 MiB title against a short one: the row is
// updated on every arrival of bytes, so it must cost the same whatever the
// page sent (ratio near 1).
#include "FormParts.h"
#include "Main.h"
#include "UtilFuncs.h"

#include <QApplication>
#include <QByteArray>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace {

using TClock = std::chrono::steady_clock;

constexpr qsizetype PageSize = 16 * 1024 * 1024;
constexpr int Rounds = 5;
// A row update takes milliseconds: more rounds steady its best.
constexpr int RowRounds = 50;

QByteArray Repeated(const QByteArray& piece) {
  QByteArray text;
  text.reserve(PageSize);
  while (text.size() + piece.size() <= PageSize) text += piece;
  return text;
}

// The best of a few rounds, in milliseconds.
double BestMs(const std::function<void()>& work, int rounds = Rounds) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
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

// The download list's row as the road updates it: the caption becomes the
// page's title (with the current-file label), then a progress update, the
// columns shared out and the list painted, as each arrival of bytes does.
class TRowBench {
 public:
  TRowBench() {
    FList.setHeaderLabels({"Name", "Status", "Size", "Speed", "Progress", "URL"});
    FList.setRootIsDecorated(false);
    const int widths[] = {150, 150, 60, 70, 55, 200};
    for (int column = 0; column < 6; ++column) FList.setColumnWidth(column, widths[column]);
    // The name column takes the list's width here, so that sharing it out
    // is measured with the row.
    TFormMain::SetColumnAutoSize(&FList, 0, true);
    FList.header()->setStretchLastSection(false);
    FList.resize(535, 190);
    FList.show();
    FLabel.resize(445, 18);
    FRow = new QTreeWidgetItem(&FList, {"http://site/watch?v=1", "Waiting...", "0 KB", "0 KB/s", "0%", "..."});
    new QTreeWidgetItem(&FList, {"http://site/watch?v=2", "Waiting...", "0 KB", "0 KB/s", "0%", "..."});
    QCoreApplication::processEvents();
  }

  void PageDone(const QString& title) {
    TFormMain::SetDownloadRowText(FRow, 0, title);
    SetFittedText(&FLabel, BoundedLineText(title));
    FLabel.repaint();
  }

  void Progress(int percent) {
    TFormMain::ShowDownloadRowStatus(FRow, "Downloading...", 1048576 * qint64(percent), {}, percent, "12.50 KB/s");
    TFormMain::AutoSizeColumns(&FList);
    FList.viewport()->repaint();
  }

 private:
  QTreeWidget FList;
  QLabel FLabel;
  QTreeWidgetItem* FRow = nullptr;
};

// The 4 MiB title's row against a short title's, and against a title just
// as long as the cell shows: that one costs what any longer title costs.
void ReportRow(TRowBench& bench, const QString& title) {
  const QString titles[] = {QStringLiteral("Short title"), title.left(BoundedLineMaxChars), title};
  int percent = 0;
  double updateMs[3], progressMs[3];
  for (int i = 0; i < 3; ++i) {
    updateMs[i] = BestMs(
        [&] {
          bench.PageDone(titles[i]);
          bench.Progress(++percent % 100 + 1);
        },
        RowRounds);
    progressMs[i] = BestMs([&] { bench.Progress(++percent % 100 + 1); }, RowRounds);
  }
  const auto print = [](const char* what, const double* ms) {
    std::printf("%-40s %7.2f ms   ratio to a short title %6.2f, to one at the bound %6.2f\n", what, ms[2],
                ms[2] / std::max(ms[0], 1e-3), ms[2] / std::max(ms[1], 1e-3));
  };
  print("Download row, title set and one progress", updateMs);
  print("Download row, one progress update", progressMs);
}

}  // namespace

int main(int argc, char** argv) {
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

  // The list is painted off any screen unless another platform is asked for.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QString title = QStringLiteral("Rivers of\nTessalind ");
  while (title.size() < 4 * 1024 * 1024) title += QStringLiteral("river song ");
  std::printf("\nThe download row with a 4 MiB title (a line break in it), best of %d rounds (goal: ratios near 1)\n",
              RowRounds);
  TRowBench bench;
  ReportRow(bench, title);
  return 0;
}
