// The download road end to end: the real main window on the offscreen
// platform fetches pages, information records and streams from a video site
// on the loopback interface, saves the streams under the page titles and
// hands them to the file list. Also the link page's commands, the quality
// fall-back, failures, cancelling and closing, the file names and the
// status texts.
#include "Main.h"

#include "AppTestSupport.h"
#include "Edition.h"
#include "FileListModel.h"
#include "MainFormSupport.h"
#include "MediaFixtures.h"
#include "RunTreeSupport.h"
#include "UtilFuncs.h"
#include "VideoSite.h"
#include "WinHttp.h"
#include "YouTubeHQ.h"
#include "globals.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <filesystem>
#include <map>
#include <ostream>

#include <sys/resource.h>

// Lets GoogleTest print a QString in failure messages as quoted text instead of its raw object
// bytes.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using TSite = TVideoSite;

// Gives an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Two small real media files, told apart by their length.
QByteArray MediaBytes(int which) {
  // Any value other than 0 gives the second, longer fixture; both are 96 by 64 mp4 files with
  // mpeg4 video.
  TFixtureParams params;
  params.container = "mp4";
  params.videoCodec = "mpeg4";
  params.width = 96;
  params.height = 64;
  params.seconds = which == 0 ? 0.4 : 0.6;
  const std::string path = FixtureFile(which == 0 ? "download_a.mp4" : "download_b.mp4", params);
  // An empty result means the fixture could not be made, which the tests check before using it.
  return path.empty() ? QByteArray() : ReadFile(Q(path));
}

// Every body is served as video/mp4, whatever it holds.
TSite::TReply Ok(const QByteArray& body) { return TSite::TReply::Ok(body, "video/mp4"); }
TSite::TReply Status(int status) { return TSite::TReply::StatusOnly(status); }

// A title of nullopt gives a record with no title at all, as the "none" file-name row needs.
TSite::TVideo Video(std::optional<QByteArray> title, std::vector<TSite::TStream> streams) {
  TSite::TVideo video;
  video.Title = std::move(title);
  video.Streams = std::move(streams);
  return video;
}

// The stream requests' format numbers, in order.
std::vector<int> StreamItags(const QList<QByteArray>& targets) {
  std::vector<int> itags;
  for (const QByteArray& target : targets) {
    // Page and information requests are skipped; only stream requests are counted.
    if (!target.startsWith("/videoplayback?")) continue;
    const qsizetype at = target.indexOf("&itag=");
    // Reads the number after "&itag=", e.g. "/videoplayback?id=ID1&itag=18" gives 18.
    itags.push_back(target.mid(at + 6).toInt());
  }
  return itags;
}

class Download : public testing::Test, protected TAppSeams {
 protected:
  // Globals are reset before anything reads them; the video site domain is pointed at the loopback
  // site, keeping the previous one for TearDown, and the posted start-up events run before a test
  // acts.
  void SetUp() override {
    ResetGlobalVars();
    ASSERT_TRUE(LoadEngineLibrariesForTest());
    FPreviousDomain = SetVideoSiteDomain(Site.Domain());
    Form = MakeMainForm(Tree);
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    // The request hook captures the fixture and reads Form, so it is dropped before the form is
    // destroyed.
    Site.OnRequest = nullptr;
    // The global window pointer is cleared before the window it points to is deleted.
    FormMain = nullptr;
    Form.reset();
    // An empty clipboard keeps the next test's paste button disabled until it pastes.
    QGuiApplication::clipboard()->clear();
    SetVideoSiteDomain(FPreviousDomain);
    SetAppTitle({});
    SetExeDir({});
    ResetGlobalVars();
  }

  QWidget* Page() const { return Form->PageControlMain->currentWidget(); }

  // Mode page, download chosen, Next: the link page with our folder and the
  // preference as asked.
  void OpenLinkPage(bool preferQuality = true) {
    // Must be called on a fresh form, still on the mode page; TabSheetStep5 is the link page.
    ASSERT_EQ(Page(), Form->TabSheetMode);
    Form->RadioButtonDownloadVideo->setChecked(true);
    Form->ActionNext->trigger();
    ASSERT_EQ(Page(), Form->TabSheetStep5);
    // Downloads go to the test's own temporary folder, given with its trailing separator.
    Form->EditURLOutput->setText(Folder());
    Form->CheckBoxYouTubeQuality->setChecked(preferQuality);
  }

  void Paste(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    // Lets the form react to the clipboard change, which is what enables the paste button.
    QCoreApplication::processEvents();
    ASSERT_TRUE(Form->ButtonURLPaste->isEnabled());
    Form->ButtonURLPaste->click();
  }

  // Links are joined with CR LF, and one row per id is required, so none of them may have been
  // refused.
  void PasteLinks(const QStringList& ids) {
    QStringList links;
    for (const QString& id : ids) links << Site.PageUrl(id);
    Paste(links.join(QStringLiteral("\r\n")));
    ASSERT_EQ(Form->ListViewInputURL->topLevelItemCount(), ids.size());
  }

  // Next on the link page, then until the summary shows.
  bool RunBatch(int timeoutMs = 20000) {
    Form->ActionNext->trigger();
    EXPECT_EQ(Page(), Form->TabSheetStep6);
    return PumpEventsUntil([this] { return Page() == Form->TabSheetStep7; }, timeoutMs);
  }

  // Total, succeeded and failed, e.g. {2, 2, 0} for two links that both downloaded.
  std::vector<int> Summary() const {
    return {Form->LabelURLTotalFiles->text().toInt(), Form->LabelURLSucedded->text().toInt(),
            Form->LabelURLFailed->text().toInt()};
  }

  // The download rows as they stand when the page of `id` is requested:
  // caption and status of each row before it.
  void SnapshotRowsAt(const QString& id) {
    // Runs on every request but records only on the page request of `id`, which happens once per
    // batch: a snapshot at the second of two links gives two pairs, one per row.
    Site.OnRequest = [this, id](const TSite::TRequest& request) {
      if (request.Target != "/watch?v=" + id.toLatin1()) return;
      for (int row = 0; row < Form->ListViewURLDownload->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = Form->ListViewURLDownload->topLevelItem(row);
        RowsSeen.push_back({item->text(0), item->text(1)});
      }
    };
  }

  // With a trailing separator, as the form stores the output folder.
  QString Folder() const { return QString::fromStdString(FDownloads.path()) + u'/'; }
  QStringList FolderEntries() const {
    // Hidden and system entries are listed too, so a leftover partial or dot file shows up; the
    // names are sorted.
    return QDir(Folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                    QDir::Name);
  }

  // A modal window nobody answers would hang the test instead of failing it.
  TWatchdog Watchdog{std::chrono::seconds(100)};
  TTestUserFolders Users;
  TTestGuiApp App;
  TWinHttpNetwork Network{3000, false};
  // Installs Network for the fixture's life; declared after it, so it is destroyed first.
  TScopedSeam<const TWinHttpNetwork> NetworkSeam{Network, SetWinHttpNetwork};
  // Declared before Form, which SetUp builds from it.
  TRunTree Tree{DefaultEditionText().c_str()};
  TSite Site;
  // Reset in TearDown, so the window goes before the site and the network it uses.
  std::unique_ptr<TFormMain> Form;
  std::vector<std::pair<QString, QString>> RowsSeen;

 private:
  TTempDir FDownloads;
  QString FPreviousDomain;
};

}  // namespace

// ---- the whole road ----------------------------------------------------------------------

TEST_F(Download, TwoLinksAreSavedUnderTheirTitlesAndHandedToTheFileList) {
  // The two bodies differ in length, so each saved file can be matched to its own stream.
  const QByteArray first = MediaBytes(0), second = MediaBytes(1);
  ASSERT_FALSE(first.isEmpty());
  ASSERT_FALSE(second.isEmpty());
  // The "&amp;" in the record becomes "&" in both the row and the file name; only stream 18 is
  // fetched, the first preferred quality that succeeds, while 5 and 22 are never requested.
  Site.AddVideo("ID1", Video("Cats &amp; Dogs", {{5, Ok("default")}, {18, Ok(first)},
                                                 {22, Ok("hd"), "&quality=hd720"}}));
  Site.AddVideo("ID2", Video("Second", {{18, Ok(second)}}));
  // Taken when the second link's page is requested, so the first row is already finished.
  SnapshotRowsAt("ID2");
  OpenLinkPage();
  PasteLinks({"ID1", "ID2"});
  ASSERT_TRUE(RunBatch());

  // Strictly one link after another: page, information record and stream, each request only after
  // the one before.
  EXPECT_EQ(Site.Targets(), (QList<QByteArray>{"/watch?v=ID1", "/get_video_info?video_id=ID1&",
                                               "/videoplayback?id=ID1&itag=18", "/watch?v=ID2",
                                               "/get_video_info?video_id=ID2&", "/videoplayback?id=ID2&itag=18"}));
  for (const TSite::TRequest& request : Site.Requests()) {
    EXPECT_EQ(request.Method, "GET");
    EXPECT_EQ(request.Header("user-agent"), "[Tessalind]") << request.Target.toStdString();
    EXPECT_EQ(request.Header("accept"), "*/*") << request.Target.toStdString();
  }
  ASSERT_EQ(RowsSeen.size(), 2u);
  // The first row shows the decoded title and "Finish.", the second is still waiting.
  EXPECT_EQ(RowsSeen[0], std::make_pair(Q("Cats & Dogs"), Q("Finish.")));
  EXPECT_EQ(RowsSeen[1].second, "Waiting...");

  const QStringList expected{Folder() + "Cats & Dogs.mp4", Folder() + "Second.mp4"};
  // The downloaded files are kept in link order.
  EXPECT_EQ(GlobalVars.DownloadedFiles, expected);
  EXPECT_EQ(ReadFile(expected[0]), first);
  EXPECT_EQ(ReadFile(expected[1]), second);
  // Nothing else is left in the folder, temporary files included.
  EXPECT_EQ(FolderEntries(), (QStringList{"Cats & Dogs.mp4", "Second.mp4"}));
  // Saved files carry no execute permission.
  for (const QString& path : expected)
    EXPECT_FALSE(QFileInfo(path).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));

  EXPECT_EQ(Summary(), (std::vector<int>{2, 2, 0}));
  // After the batch, both the link list and the download list are empty and the status label is
  // back to "...".
  EXPECT_EQ(Form->ListViewInputURL->topLevelItemCount(), 0);
  EXPECT_EQ(Form->ListViewURLDownload->topLevelItemCount(), 0);
  EXPECT_EQ(Form->LabelURLStatus->text(), "...");
  EXPECT_EQ(Form->LabelTitle->text(), "The downloading is finished.");
  EXPECT_TRUE(Boxes.Calls.empty());
  // Nothing downloaded was opened.
  EXPECT_TRUE(Shell.Opened.empty());

  // Convert goes to the first step with the downloaded paths as the file list, in the same order.
  Form->ButtonConvertDownloaded->click();
  EXPECT_EQ(Page(), Form->TabSheetStep1);
  ASSERT_EQ(Form->FileList->rowCount(), 2);
  for (int row = 0; row < 2; ++row)
    EXPECT_EQ(Form->FileList->data(Form->FileList->index(row), Qt::DisplayRole).toString(), expected[row]);
  EXPECT_TRUE(GlobalVars.AddFileErrors.isEmpty()) << GlobalVars.AddFileErrors.join(u'\n').toStdString();
}

TEST_F(Download, WithThePreferenceOffOnlyTheDefaultQualityIsFetched) {
  // Stream 18 is listed first, yet with the preference off only the default stream 5 is requested,
  // and it is saved with the .flv extension.
  Site.AddVideo("ID1", Video("Plain", {{18, Ok("hq")}, {5, Ok("default stream")}}));
  OpenLinkPage(false);
  PasteLinks({"ID1"});
  ASSERT_TRUE(RunBatch());
  EXPECT_EQ(StreamItags(Site.Targets()), std::vector<int>{5});
  EXPECT_EQ(GlobalVars.DownloadedFiles, QStringList{Folder() + "Plain.flv"});
  EXPECT_EQ(ReadFile(Folder() + "Plain.flv"), "default stream");
  // The global preference follows the checkbox as it stood when Next was pressed.
  EXPECT_FALSE(GlobalVars.PreferYouTubeQuality);
}

TEST_F(Download, QualityFallBack) {
  struct Row {
    const char* Case;
    bool Prefer;
    std::vector<TSite::TStream> Streams;
    std::vector<int> Requested;
    QString Saved;  // "" when the link fails
  };
  const QByteArray body = "stream bytes";
  // In the first row stream 35 is not in the map, so the fall-back passes over it without a
  // request; in the third the eight preferred qualities are tried in the order 18, 35, 22, 6, 13,
  // 17, 34, 37 and the working default 5 is never tried.
  const Row rows[] = {
      {"404, then missing from the map, then ok", true, {{18, Status(404)}, {22, Ok(body)}, {5, Ok("d")}}, {18, 22},
       "V.mp4"},
      {"dropped mid-body, then ok", true, {{18, Ok(body).With(TSite::TDelivery::Drop)}, {35, Ok(body)}}, {18, 35},
       "V.flv"},
      {"all eight failing, the default never tried", true,
       {{5, Ok(body)}, {6, Status(404)}, {18, Status(404)}, {35, Status(500)}, {22, Status(404)}, {13, Status(403)},
        {17, Status(404)}, {34, Ok(body).With(TSite::TDelivery::Drop)}, {37, Status(404)}},
       {18, 35, 22, 6, 13, 17, 34, 37}, ""},
      {"an empty map: eight attempts, no request", true, {}, {}, ""},
      {"preference off: the default's failure fails the link", false, {{5, Status(404)}, {18, Ok(body)}}, {5}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Case);
    // A fresh form and fresh globals for each row; the site lives on, so its requests are cleared
    // by hand.
    TearDown();
    SetUp();
    Site.ClearRequests();
    RowsSeen.clear();
    // The folder is emptied so each row's saved name starts without a clash.
    std::filesystem::remove_all(Folder().toStdString());
    std::filesystem::create_directory(Folder().toStdString());
    Site.AddVideo("V", Video("V", row.Streams));
    // A second link after V shows that V's failure does not stop the batch, and its page request
    // is when V's row is snapshotted.
    Site.AddVideo("Z", Video("Z", {{5, Ok("z")}, {18, Ok("z")}}));
    SnapshotRowsAt("Z");
    OpenLinkPage(row.Prefer);
    PasteLinks({"V", "Z"});
    ASSERT_TRUE(RunBatch());
    QList<QByteArray> targets = Site.Targets();
    // Keeps only V's requests, those before Z's page.
    targets = targets.mid(0, targets.indexOf("/watch?v=Z"));
    EXPECT_EQ(StreamItags(targets), row.Requested);
    ASSERT_EQ(RowsSeen.size(), 2u);
    EXPECT_EQ(RowsSeen[0].second, row.Saved.isEmpty() ? "Failed." : "Finish.");
    // Picks V's file out of the downloaded list, leaving Z's aside.
    const QStringList saved = GlobalVars.DownloadedFiles.filter(QStringLiteral("/V"));
    EXPECT_EQ(saved, row.Saved.isEmpty() ? QStringList() : QStringList{Folder() + row.Saved});
    if (!row.Saved.isEmpty()) EXPECT_EQ(ReadFile(Folder() + row.Saved), body);
    // Two links in all: with V saved both succeed, otherwise one succeeds and one fails.
    EXPECT_EQ(Summary(), (std::vector<int>{2, row.Saved.isEmpty() ? 1 : 2, row.Saved.isEmpty() ? 1 : 0}));
  }
}

TEST_F(Download, QualityLabelTellsWhichQualityFailedAndWhichComesNext) {
  Site.AddVideo("V", Video("V", {{18, Status(404)}, {35, Status(404)}, {22, Ok("x")}}));
  std::map<int, QString> labelAt;
  // Records the quality label as each stream request goes out, keyed by its format number.
  Site.OnRequest = [&](const TSite::TRequest& request) {
    const std::vector<int> itags = StreamItags({request.Target});
    if (!itags.empty()) labelAt[itags[0]] = Form->LabelQuality->text();
  };
  OpenLinkPage();
  PasteLinks({"V"});
  ASSERT_TRUE(RunBatch());
  EXPECT_EQ(labelAt[18], QualityDescription("[HQ18]"));
  // Each later attempt names the quality that just failed and the one about to be tried.
  EXPECT_EQ(labelAt[35], "[HQ18] failed, try next: [HQ35]");
  EXPECT_EQ(labelAt[22], "[HQ35] failed, try next: [HQ22]");
  EXPECT_EQ(Form->LabelQuality->text(), "...");
}

TEST_F(Download, TitlesAndLinksWithMarkupShowTheirCharacters) {
  // A label left to guess would render both: bold text and a picture read
  // from the local disk.
  const QString title = Q("<b>Cats</b> <img src=\"/etc/x.png\">");
  // The record carries the markup as entities, so the decoded title is the markup text itself.
  Site.AddVideo("Cats", Video("&lt;b&gt;Cats&lt;/b&gt; &lt;img src=&quot;/etc/x.png&quot;&gt;", {{18, Ok("c")}}));
  // Markup appended to the link's query shows that the link text is kept as characters too.
  const QString link = Site.PageUrl("Cats") + Q("&t=<i>1</i><img src=x.png>");
  struct TShown {
    Qt::TextFormat Format = Qt::AutoText;
    QString Text, Shown, Tip;
  };
  // The current-file label as each request goes out, by the request's path.
  std::map<QByteArray, TShown> seen;
  auto* current = FindWidget<QLabel>(Form.get(), "LabelURLCurrentFile");
  Site.OnRequest = [&](const TSite::TRequest& request) {
    // Keyed by the path before '?', so each path keeps the label as its last request went out.
    seen[request.Target.left(request.Target.indexOf('?'))] = {current->textFormat(), current->text(),
                                                              ShownText(current), ShownToolTip(current)};
  };
  OpenLinkPage();
  Paste(link);
  ASSERT_EQ(Form->ListViewInputURL->topLevelItemCount(), 1);
  ASSERT_TRUE(RunBatch());
  EXPECT_EQ(Summary(), (std::vector<int>{1, 1, 0}));
  // The link while its page is read; the title once it is known.
  const std::pair<QByteArray, QString> expected[] = {{"/watch", link}, {"/videoplayback", title}};
  for (const auto& [path, text] : expected) {
    SCOPED_TRACE(path.toStdString());
    ASSERT_EQ(seen.count(path), 1u);
    // Plain-text format is what keeps the label from rendering the bold text or loading the
    // picture; the text, what is shown and the tooltip are all the raw characters.
    EXPECT_EQ(seen[path].Format, Qt::PlainText);
    EXPECT_EQ(seen[path].Text, text);
    EXPECT_EQ(seen[path].Shown, text);
    EXPECT_EQ(seen[path].Tip, text);
  }
}

TEST_F(Download, FailedPageOrRecordFailsTheLinkAndTheNextStarts) {
  TSite::TVideo missing = Video("Missing", {{18, Ok("a")}});
  // A failed page means no information request for ID1; a failed record means no stream request
  // for ID2.
  missing.PageStatus = 404;
  TSite::TVideo broken = Video("Broken", {{18, Ok("b")}});
  broken.InfoStatus = 500;
  Site.AddVideo("ID1", missing);
  Site.AddVideo("ID2", broken);
  Site.AddVideo("ID3", Video("Fine", {{18, Ok("c")}}));
  SnapshotRowsAt("ID3");
  OpenLinkPage();
  PasteLinks({"ID1", "ID2", "ID3"});
  ASSERT_TRUE(RunBatch());
  EXPECT_EQ(Site.Targets(), (QList<QByteArray>{"/watch?v=ID1", "/watch?v=ID2", "/get_video_info?video_id=ID2&",
                                               "/watch?v=ID3", "/get_video_info?video_id=ID3&",
                                               "/videoplayback?id=ID3&itag=18"}));
  ASSERT_EQ(RowsSeen.size(), 3u);
  EXPECT_EQ(RowsSeen[0].second, "Failed.");
  // The page was read: the row carries its title.
  EXPECT_EQ(RowsSeen[1], std::make_pair(Q("Broken"), Q("Failed.")));
  // One link saved and two failed, with only the good one's file in the folder.
  EXPECT_EQ(Summary(), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(FolderEntries(), QStringList{"Fine.mp4"});
}

TEST_F(Download, OnlyWebLinksAreFetched) {
  // A record that points a stream at a local file, for each kind of attempt.
  Site.AddVideo("HQ", Video("Leak", {{18, Ok("x"), {}, QByteArray("file:///etc/hostname")}}));
  Site.AddVideo("Z", Video("Z", {{18, Ok("z")}}));
  OpenLinkPage();
  // A pasted link passes the link test with "http" and the domain anywhere.
  Paste(Site.PageUrl("HQ") + "\n" + "file:///etc/hostname?http&" + Site.Domain() + "\n" + Site.PageUrl("Z"));
  ASSERT_EQ(Form->ListViewInputURL->topLevelItemCount(), 3);
  ASSERT_TRUE(RunBatch());
  EXPECT_EQ(Site.Targets(), (QList<QByteArray>{"/watch?v=HQ", "/get_video_info?video_id=HQ&", "/watch?v=Z",
                                               "/get_video_info?video_id=Z&", "/videoplayback?id=Z&itag=18"}));
  // Of the three links only Z succeeds; HQ and the local-file line both fail.
  EXPECT_EQ(Summary(), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(FolderEntries(), QStringList{"Z.mp4"});
}

TEST_F(Download, BytesBeforeAStallShowOnTheProgressPage) {
  // Four bytes announced, three sent, then nothing for as long as the
  // transfer may wait.
  Network.TransferTimeoutMs = 60000;
  Site.AddVideo("ID1", Video("Stalled", {{18, Ok("abcd").With(TSite::TDelivery::Stall)}}));
  OpenLinkPage();
  PasteLinks({"ID1"});
  Form->ActionNext->trigger();
  // Waits until some bytes show: three of four is 75%.
  ASSERT_TRUE(PumpEventsUntil([this] { return Form->LabelProgressBarDownload->text() != "0%"; }, 10000));
  ASSERT_EQ(Page(), Form->TabSheetStep6);
  EXPECT_TRUE(Form->WinHTTPDownload->Busy()) << "shown while the stream is still waited for";
  EXPECT_EQ(StreamItags(Site.Targets()), std::vector<int>{18});
  const QTreeWidgetItem* row = Form->ListViewURLDownload->topLevelItem(0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(1), "Downloading...");
  EXPECT_EQ(row->text(4), "75%");
  EXPECT_EQ(Form->LabelURLStatus->text(), "Downloading...");
  EXPECT_EQ(Form->ProgressBarDownload->value(), 75);
  EXPECT_EQ(Form->LabelProgressBarDownload->text(), "75%");

  // The user gives up waiting.
  Boxes.Answers = {IDYES};
  Form->ActionExit->trigger();
  ASSERT_TRUE(PumpEventsUntil([this] { return Page() == Form->TabSheetStep7; }, 5000));
  EXPECT_EQ(Summary(), (std::vector<int>{1, 0, 1}));
  // The three bytes already received leave no file behind.
  EXPECT_TRUE(FolderEntries().isEmpty());
}

// ---- cancelling and closing ------------------------------------------------------------

TEST_F(Download, CancelDuringTheSecondLinkEndsTheBatchAtTheSummary) {
  const QStringList ids{"ID1", "ID2", "ID3", "ID4", "ID5"};
  for (const QString& id : ids) {
    TSite::TVideo video = Video(id.toLatin1(), {{18, Ok("data")}});
    // The second link's page never completes, so the batch is still inside it when the cancel
    // comes.
    if (id == "ID2") video.PageDelivery = TSite::TDelivery::Stall;
    Site.AddVideo(id, video);
  }
  bool asked = false;
  Site.OnRequest = [&](const TSite::TRequest& request) {
    if (request.Target != "/watch?v=ID2") return;
    // From the loop, as the user's click would come.
    QTimer::singleShot(50, Form.get(), [&] {
      Boxes.Answers = {IDYES};
      asked = true;
      Form->ActionExitExecute();
    });
  };
  OpenLinkPage();
  PasteLinks(ids);
  ASSERT_TRUE(RunBatch());
  EXPECT_TRUE(asked);
  ASSERT_EQ(Boxes.Calls.size(), 1u);
  EXPECT_EQ(Boxes.Calls[0].Text, "Do you really want to cancel the downloading?");
  // The one finished link counts as succeeded; the cancelled link and the three never started
  // count as failed.
  EXPECT_EQ(Summary(), (std::vector<int>{5, 1, 4}));
  EXPECT_EQ(GlobalVars.DownloadedFiles, QStringList{Folder() + "ID1.mp4"});
  const qsizetype requests = Site.Requests().size();
  // ID1's page, record and stream, then ID2's page: four requests.
  EXPECT_EQ(requests, 4);
  // Nothing more goes out afterwards.
  PumpEventsUntil([] { return false; }, 300);
  EXPECT_EQ(Site.Requests().size(), requests);
  EXPECT_EQ(Page(), Form->TabSheetStep7);
}

TEST_F(Download, CancelWhileTheNextRequestIsOnlyQueuedStillEndsTheBatch) {
  Site.AddVideo("ID1", Video("A", {{18, Ok("a")}}));
  Site.AddVideo("ID2", Video("B", {{18, Ok("b")}}));
  OpenLinkPage();
  PasteLinks({"ID1", "ID2"});
  Form->ActionNext->trigger();
  ASSERT_EQ(Page(), Form->TabSheetStep6);
  // The first link's message is posted and nothing runs yet.
  Boxes.Answers = {IDYES};
  // Answered yes before any request: the batch ends with both links failed and nothing fetched.
  Form->ActionExitExecute();
  ASSERT_TRUE(PumpEventsUntil([this] { return Page() == Form->TabSheetStep7; }, 5000));
  EXPECT_EQ(Summary(), (std::vector<int>{2, 0, 2}));
  PumpEventsUntil([] { return false; }, 200);
  EXPECT_TRUE(Site.Requests().empty());
}

TEST_F(Download, ClosingTheWindowMidTransferStopsEverything) {
  Site.AddVideo("ID1", Video("A", {{18, Ok("slow stream").With(TSite::TDelivery::Stall)}}));
  Site.AddVideo("ID2", Video("B", {{18, Ok("b")}}));
  OpenLinkPage();
  PasteLinks({"ID1", "ID2"});
  Form->ActionNext->trigger();
  // Waits until the first link's stream request has gone out and stalls.
  ASSERT_TRUE(PumpEventsUntil([this] { return StreamItags(Site.Targets()).size() == 1; }, 5000));
  Form->close();
  PumpEventsUntil([] { return false; }, 300);
  // Only ID1's page, record and stream ever went out; ID2 was never started and nothing was saved.
  EXPECT_EQ(Site.Requests().size(), 3u);
  EXPECT_TRUE(FolderEntries().isEmpty());
  EXPECT_TRUE(GlobalVars.DownloadedFiles.isEmpty());
}

// ---- file names ------------------------------------------------------------------------

TEST_F(Download, TitlesBecomeNamesInsideTheDownloadFolderOnly) {
  namespace fs = std::filesystem;
  const std::string folder = Folder().toStdString();
  // Already there: a link that leads nowhere and a file.
  fs::create_symlink(folder + "gone/target.mp4", folder + "Dangling.mp4");
  WriteTextFile(folder + "Exists.mp4", "mine");
  const QByteArray longTitle(300, 'L');
  struct Row {
    QByteArray Id;
    std::optional<QByteArray> Title;
    int Itag;
    QString Name;
  };
  // Separators and control characters become '_' (e.g. "a/b:c" gives "a_b_c.mp4"), character
  // references are decoded first, a name already taken gets "(1)", and the extension follows the
  // format number, 18 giving .mp4 and 6 giving .flv.
  const std::vector<Row> rows = {
      {"sep", QByteArray("a/b:c"), 18, "a_b_c.mp4"},
      {"up", QByteArray("../../etc/x"), 18, ".._.._etc_x.mp4"},
      {"ref", QByteArray("&#47;etc&#47;passwd"), 18, "_etc_passwd.mp4"},
      {"ctl", QByteArray("x&#10;y&#0;z&#127;"), 18, "x_y_z_.mp4"},
      {"same1", QByteArray("T"), 18, "T.mp4"},
      {"same2", QByteArray("T"), 18, "T(1).mp4"},
      // No title: the name is the extension alone.
      {"none", std::nullopt, 6, ".flv"},
      {"link", QByteArray("Dangling"), 18, "Dangling(1).mp4"},
      {"file", QByteArray("Exists"), 18, "Exists(1).mp4"},
      {"long", longTitle, 18, {}},
  };
  QStringList ids;
  for (const Row& row : rows) {
    Site.AddVideo(row.Id, Video(row.Title, {{row.Itag, Ok("bytes of " + row.Id)}}));
    ids << QString::fromLatin1(row.Id);
  }
  OpenLinkPage();
  PasteLinks(ids);
  ASSERT_TRUE(RunBatch(30000));
  // Every title, however odd, still gives a saved file.
  EXPECT_EQ(Summary(), (std::vector<int>{int(rows.size()), int(rows.size()), 0}));
  ASSERT_EQ(GlobalVars.DownloadedFiles.size(), qsizetype(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    const QString path = GlobalVars.DownloadedFiles[qsizetype(i)];
    SCOPED_TRACE(path.toStdString());
    // Each file lies directly in the download folder, none above or below it.
    EXPECT_EQ(QFileInfo(path).absolutePath() + u'/', Folder());
    EXPECT_EQ(ReadFile(path), "bytes of " + rows[i].Id);
    if (!rows[i].Name.isEmpty()) EXPECT_EQ(QFileInfo(path).fileName(), rows[i].Name);
  }
  const QString longName = QFileInfo(GlobalVars.DownloadedFiles.last()).fileName();
  EXPECT_TRUE(longName.startsWith("LLLL"));
  EXPECT_TRUE(longName.endsWith(".mp4"));
  // Room is left for a counter.
  EXPECT_LE(longName.toUtf8().size() + 7, 255);
  // The link was not followed, the file not replaced.
  EXPECT_FALSE(fs::exists(folder + "gone"));
  EXPECT_TRUE(fs::is_symlink(folder + "Dangling.mp4"));
  EXPECT_EQ(ReadFile(Folder() + "Exists.mp4"), "mine");
  // The rows' files plus the two entries made beforehand, nothing more.
  EXPECT_EQ(FolderEntries().size(), qsizetype(rows.size()) + 2);
  // Nothing was written two levels up, where "../../etc/x" would have led.
  EXPECT_FALSE(fs::exists(fs::path(folder).parent_path().parent_path() / "etc" / "x.mp4"));
}

TEST_F(Download, AFourMebibyteTitleShowsAsOneBoundedLineAndNamesTheFileWhole) {
  // Plain text, with a line break and a tab near its start.
  QByteArray title = "Rivers of\nTessalind\t";
  while (title.size() < 4 * 1024 * 1024) title += "river song ";
  const QByteArray media = MediaBytes(0);
  ASSERT_FALSE(media.isEmpty());
  // Slow delivery keeps the long title's stream in flight while the current-file label is read.
  Site.AddVideo("Long", Video(title, {{18, Ok(media).With(TSite::TDelivery::Slow)}}));
  Site.AddVideo("Short", Video("Short", {{18, Ok("s")}}));
  struct TSeen {
    QString Cell, Label, LabelTip;
    int Height = 0, ShortHeight = 0;
  } seen;
  auto* current = FindWidget<QLabel>(Form.get(), "LabelURLCurrentFile");
  // The label is read while the long stream is fetched; the cell and both row heights are read
  // when the next link's page is requested, after the long file is saved.
  Site.OnRequest = [&](const TSite::TRequest& request) {
    QTreeWidget* list = Form->ListViewURLDownload;
    // While the long title's stream is fetched, then once it is saved.
    if (request.Target.startsWith("/videoplayback?id=Long")) {
      seen.Label = current->text();
      seen.LabelTip = ShownToolTip(current);
    } else if (request.Target == "/watch?v=Short") {
      seen.Cell = list->topLevelItem(0)->text(0);
      seen.Height = list->visualItemRect(list->topLevelItem(0)).height();
      seen.ShortHeight = list->visualItemRect(list->topLevelItem(1)).height();
    }
  };
  OpenLinkPage();
  PasteLinks({"Long", "Short"});
  ASSERT_TRUE(RunBatch(60000));
  EXPECT_EQ(Summary(), (std::vector<int>{2, 2, 0}));

  // The title's start on one line, cut to the bound with an ellipsis.
  QString line = QString::fromLatin1(title.left(BoundedLineMaxChars - 1));
  line.replace(u'\n', u' ').replace(u'\t', u' ');
  const QString shown = line + QChar(0x2026);
  EXPECT_TRUE(shown.startsWith(Q("Rivers of Tessalind river song")));
  EXPECT_EQ(seen.Cell, shown);
  EXPECT_GT(seen.Height, 0);
  EXPECT_EQ(seen.Height, seen.ShortHeight) << "the row is one line high";
  EXPECT_EQ(seen.LabelTip, shown);
  // The label is no longer than the cell's text and holds no line break.
  EXPECT_LE(seen.Label.size(), shown.size());
  EXPECT_FALSE(seen.Label.contains(u'\n'));

  // The name is made from the whole title, cut to the name's own limit.
  QByteArray name = title;
  // In the file name the line break and the tab become '_'.
  name.replace('\n', '_').replace('\t', '_');
  // Cut to 236 bytes of title plus ".mp4", 240 bytes in all.
  const QString path = Folder() + QString::fromLatin1(name.left(240 - 4) + ".mp4");
  EXPECT_EQ(GlobalVars.DownloadedFiles, (QStringList{path, Folder() + "Short.mp4"}));
  EXPECT_EQ(ReadFile(path), media);
}

TEST_F(Download, FolderReplacedByAFileFailsTheLinkAndLeavesNothing) {
  Site.AddVideo("ID1", Video("A", {{18, Ok("a")}}));
  const QString folder = Folder();
  Site.OnRequest = [&](const TSite::TRequest& request) {
    // Fires once the stream is requested, after the page and record have succeeded.
    if (!request.Target.startsWith("/videoplayback")) return;
    // Chmod would not stop root: the folder goes and a file takes its name.
    ASSERT_TRUE(QDir().rmdir(folder));
    // The folder's own path, with no trailing separator, now names a plain file.
    WriteTextFile(folder.chopped(1).toStdString(), "not a folder");
  };
  OpenLinkPage();
  PasteLinks({"ID1"});
  ASSERT_TRUE(RunBatch());
  EXPECT_EQ(Summary(), (std::vector<int>{1, 0, 1}));
  EXPECT_TRUE(GlobalVars.DownloadedFiles.isEmpty());
  // Stream 18 alone is requested: a missing folder does not send the batch on to another quality.
  EXPECT_EQ(StreamItags(Site.Targets()), std::vector<int>{18});
  // The file standing in the folder's place is left as it was.
  EXPECT_EQ(ReadFile(folder.chopped(1)), "not a folder");
  // The folder comes back for the fixture to remove.
  QFile::remove(folder.chopped(1));
  QDir().mkpath(folder);
}

TEST(DownloadFile, NewFilesNeverReplaceOrFollowAnEntry) {
  namespace fs = std::filesystem;
  TTempDir dir;
  const QString folder = QString::fromStdString(dir.path()) + u'/';
  fs::create_symlink(dir.file("elsewhere/target"), dir.file("dangling.mp4"));
  WriteTextFile(dir.file("target.txt"), "keep");
  fs::create_symlink(dir.file("target.txt"), dir.file("link.mp4"));
  WriteTextFile(dir.file("file.mp4"), "mine");
  fs::create_directory(dir.file("folder.mp4"));
  struct Row {
    const char* Name;
    TNewFileResult Result;
  };
  // Only a name with no entry at all is written; a dangling link, a link to a file, a file and a
  // directory all give Exists; a missing parent or a parent that is a file gives Failed.
  const Row rows[] = {
      {"new.mp4", TNewFileResult::Written},        {"dangling.mp4", TNewFileResult::Exists},
      {"link.mp4", TNewFileResult::Exists},        {"file.mp4", TNewFileResult::Exists},
      {"folder.mp4", TNewFileResult::Exists},      {"missing/x.mp4", TNewFileResult::Failed},
      {"file.mp4/x.mp4", TNewFileResult::Failed},
  };
  for (const Row& row : rows)
    EXPECT_EQ(WriteNewFile(folder + row.Name, "body"), row.Result) << row.Name;
  EXPECT_EQ(ReadFile(folder + "new.mp4"), "body");
  // Neither symbolic link was followed: "elsewhere" was not created and the linked file kept its
  // text.
  EXPECT_FALSE(fs::exists(dir.file("elsewhere")));
  EXPECT_EQ(ReadFile(folder + "target.txt"), "keep");
  EXPECT_EQ(ReadFile(folder + "file.mp4"), "mine");
  EXPECT_FALSE(fs::exists(dir.file("missing")));
}

TEST(DownloadFile, ANameTakenMeanwhileIsChosenAgainFiveTimesAtMost) {
  struct TCase {
    int Clashes;  // names another process takes just before we create them
    QStringList Tried;
    const char* Saved;  // nullptr: nothing saved
  };
  // A clash is an entry made just before our attempt; SaveNewFile tries "T.mp4" and then "(1)" to
  // "(4)", five names in all, so five clashes or more save nothing.
  const TCase cases[] = {
      {0, {"T.mp4"}, "T.mp4"},
      {1, {"T.mp4", "T(1).mp4"}, "T(1).mp4"},
      {4, {"T.mp4", "T(1).mp4", "T(2).mp4", "T(3).mp4", "T(4).mp4"}, "T(4).mp4"},
      {5, {"T.mp4", "T(1).mp4", "T(2).mp4", "T(3).mp4", "T(4).mp4"}, nullptr},
      {1000, {"T.mp4", "T(1).mp4", "T(2).mp4", "T(3).mp4", "T(4).mp4"}, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Clashes);
    TTempDir dir;
    const QString folder = QString::fromStdString(dir.path()) + u'/';
    QStringList tried;
    // Passed to SaveNewFile as its writer, so each attempt first takes the name for a rival while
    // the clash count lasts.
    const auto rival = [&](const QString& path, const QByteArray& body) {
      tried << QFileInfo(path).fileName();
      // Stops an endless retry from hanging the test.
      if (tried.size() > 20) return TNewFileResult::Failed;
      // Written right before WriteNewFile, which then finds the name taken and reports Exists.
      if (tried.size() <= c.Clashes) WriteTextFile(path.toStdString(), "rival");
      return WriteNewFile(path, body);
    };
    const std::optional<QString> saved = SaveNewFile("T.mp4", folder, "ours", rival);
    EXPECT_EQ(tried, c.Tried);
    if (c.Saved == nullptr) {
      EXPECT_FALSE(saved.has_value());
    } else {
      ASSERT_TRUE(saved.has_value());
      EXPECT_EQ(*saved, folder + c.Saved);
      EXPECT_EQ(ReadFile(*saved), "ours");
    }
    // The rivals' files are theirs still.
    for (int i = 0; i < std::min(c.Clashes, int(tried.size())); ++i)
      EXPECT_EQ(ReadFile(folder + tried[i]), "rival") << tried[i].toStdString();
  }
}

TEST_F(Download, AShortWriteRemovesThePartialFileAndFailsTheLink) {
  const QByteArray big(64 * 1024, 'v');
  Site.AddVideo("ID1", Video("Big", {{18, Ok(big)}, {35, Ok("small")}}));
  OpenLinkPage();
  PasteLinks({"ID1"});
  // Files of this process may not grow beyond 1000 bytes while the batch
  // runs: the write stops short, as on a full disk.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignored so that going over the size limit makes the write fail instead of killing the process
  // with SIGXFSZ.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Kept in a variable so the limit and the handler are restored before any assertion can return
  // early.
  const bool finished = RunBatch();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  ASSERT_TRUE(finished);
  // The 64 KiB body passes the 1000-byte limit: the link fails and the partial file is removed.
  EXPECT_EQ(Summary(), (std::vector<int>{1, 0, 1}));
  EXPECT_TRUE(GlobalVars.DownloadedFiles.isEmpty());
  EXPECT_TRUE(FolderEntries().isEmpty()) << FolderEntries().join(u' ').toStdString();
  // A file that cannot be written is no reason to try another quality.
  EXPECT_EQ(StreamItags(Site.Targets()), std::vector<int>{18});
}

// ---- the link page ---------------------------------------------------------------------

TEST_F(Download, PastePromptsAndStopsOnCancel) {
  OpenLinkPage();
  const QString l1 = Site.PageUrl("ID1"), l2 = Site.PageUrl("ID2");
  // Every prompt is captioned with the application title.
  const QString caption = AppTitle();
  struct Row {
    const char* Case;
    QString Text;
    std::deque<int> Answers;
    QStringList Rows;
    QStringList Prompts;
  };
  const QString notLink = QStringLiteral("\x0A\x0D\x0A\x0DThis is not a YouTube video link.");
  const QString listed = QStringLiteral("\x0A\x0D\x0A\x0DThis video is already in the download list.");
  // Blank lines are skipped silently; a non-link line or a duplicate prompts; with no queued
  // answer the paste goes on, OK goes on, and Cancel stops the remaining lines while keeping the
  // rows added before it.
  const Row rows[] = {
      {"a blank line between two links", l1 + "\r\n\r\n" + l2, {}, {l1, l2}, {}},
      {"a line that is no link", "hello world\n" + l1, {}, {l1}, {"hello world" + notLink}},
      {"a link already listed", l1 + "\n" + l1, {}, {l1}, {l1 + listed}},
      {"cancel in the third prompt", "one\ntwo\nthree\n" + l1, {IDOK, IDOK, IDCANCEL}, {},
       {"one" + notLink, "two" + notLink, "three" + notLink}},
      {"cancel keeps the rows before it", l1 + "\nbad\n" + l2, {IDCANCEL}, {l1}, {"bad" + notLink}},
      // The link test lower-cases, the duplicate test does not.
      {"the same link in capitals", l1 + "\n" + l1.toUpper(), {}, {l1, l1.toUpper()}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Case);
    // Empties the list so each row's paste starts from nothing.
    Form->ActionURLEmpty->trigger();
    Boxes.Calls.clear();
    // Queued answers are used one per prompt, in order.
    Boxes.Answers = row.Answers;
    Paste(row.Text);
    QStringList listedRows;
    for (int i = 0; i < Form->ListViewInputURL->topLevelItemCount(); ++i)
      listedRows << Form->ListViewInputURL->topLevelItem(i)->text(0);
    EXPECT_EQ(listedRows, row.Rows);
    QStringList prompts;
    for (const auto& call : Boxes.Calls) {
      prompts << call.Text;
      EXPECT_EQ(call.Caption, caption);
      // Every prompt carries the same flags.
      EXPECT_EQ(call.Flags, 0x41u);
    }
    EXPECT_EQ(prompts, row.Prompts);
  }
}

TEST_F(Download, LinkPageCommandsFollowTheClipboardTheSelectionAndTheRows) {
  OpenLinkPage();
  QGuiApplication::clipboard()->clear();
  QCoreApplication::processEvents();
  // With an empty clipboard Paste is disabled, and with no rows Empty and Remove are too.
  EXPECT_FALSE(Form->ButtonURLPaste->isEnabled());
  EXPECT_FALSE(Form->ActionURLPaste->isEnabled());
  EXPECT_FALSE(Form->ButtonURLEmpty->isEnabled());
  EXPECT_FALSE(Form->ButtonURLRemove->isEnabled());

  QStringList links;
  for (const char* id : {"A", "B", "C", "D"}) links << Site.PageUrl(id);
  Paste(links.join(u'\n'));
  EXPECT_TRUE(Form->ButtonURLEmpty->isEnabled());
  // Remove stays disabled until a row is selected.
  EXPECT_FALSE(Form->ButtonURLRemove->isEnabled());

  QTreeWidget* list = Form->ListViewInputURL;
  list->topLevelItem(1)->setSelected(true);
  list->topLevelItem(2)->setSelected(true);
  EXPECT_TRUE(Form->ButtonURLRemove->isEnabled());
  // Removing rows 1 and 2 of A to D leaves A and D.
  Form->ButtonURLRemove->click();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(0), links[0]);
  EXPECT_EQ(list->topLevelItem(1)->text(0), links[3]);
  // The row after the removed ones is selected.
  ASSERT_EQ(list->selectedItems().size(), 1);
  EXPECT_EQ(list->selectedItems()[0]->text(0), links[3]);

  Form->ButtonURLEmpty->click();
  EXPECT_EQ(list->topLevelItemCount(), 0);
  // An empty list disables both Empty and Remove again.
  EXPECT_FALSE(Form->ButtonURLEmpty->isEnabled());
  EXPECT_FALSE(Form->ButtonURLRemove->isEnabled());
}

TEST_F(Download, RemoveSharesTheListWidthAmongItsAutoSizeColumns) {
  OpenLinkPage();
  QTreeWidget* list = Form->ListViewInputURL;
  // Shown so the list is laid out and its widths are real.
  Form->show();
  PasteLinks({"A", "B", "C"});
  // The link list's one column is not auto-size: Remove leaves its width.
  EXPECT_FALSE(TFormMain::ColumnAutoSize(list, 0));
  const int laidOut = list->columnWidth(0);
  list->topLevelItem(1)->setSelected(true);
  QTest::mouseClick(Form->ButtonURLRemove, Qt::LeftButton);
  EXPECT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->columnWidth(0), laidOut);
  // Focus goes back to the list after the click.
  EXPECT_TRUE(list->hasFocus());

  // Made auto-size, and narrowed: Remove gives it the whole client width.
  TFormMain::SetColumnAutoSize(list, 0, true);
  // With stretching off, the header no longer sets the last column's width itself.
  list->header()->setStretchLastSection(false);
  list->setColumnWidth(0, 50);
  list->clearSelection();
  list->topLevelItem(0)->setSelected(true);
  QTest::mouseClick(Form->ButtonURLRemove, Qt::LeftButton);
  EXPECT_EQ(list->topLevelItemCount(), 1);
  // The one auto-size column gets the whole viewport width, up from 50.
  EXPECT_EQ(list->columnWidth(0), list->viewport()->width());
}

TEST(DownloadLists, AutoSizeColumnsShareTheClientWidth) {
  TTestGuiApp app;
  struct TCase {
    const char* Name;
    int MaximumSectionSize;  // 0: the header's own
    int ContentsColumn;      // sized by its contents (-1: none)
    std::vector<bool> AutoSize;
    std::vector<int> Widths;  // -1: the contents' width
  };
  // 401 pixels of client width; columns 50 wide before, column 0 100 wide.
  const TCase cases[] = {
      {"the first auto-size column takes the remainder", 0, -1, {false, true, true, true}, {100, 101, 100, 100}},
      {"fixed columns between them keep their widths", 0, -1, {false, true, false, true}, {100, 126, 50, 125}},
      {"none auto-size: nothing changes", 0, -1, {false, false, false, false}, {100, 50, 50, 50}},
      {"the header's limit holds every column", 90, -1, {false, true, true, true}, {90, 90, 90, 90}},
      {"a column the view sizes leaves, the others share the rest", 0, 2, {false, true, true, true},
       {100, -2, -1, -3}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QTreeWidget list;
    // No frame and no scroll bars, so the viewport is exactly the widget's 401 pixels.
    list.setFrameShape(QFrame::NoFrame);
    list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.setHeaderLabels({"Fixed", "One", "Two", "Three"});
    list.header()->setStretchLastSection(false);
    if (c.MaximumSectionSize > 0) list.header()->setMaximumSectionSize(c.MaximumSectionSize);
    list.resize(401, 200);
    list.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(list.viewport()->width(), 401);
    for (int column = 0; column < 4; ++column) {
      list.setColumnWidth(column, column == 0 ? 100 : 50);
      // Widths are set before marking the auto-size columns, so unmarked columns keep them.
      TFormMain::SetColumnAutoSize(&list, column, c.AutoSize[size_t(column)]);
    }
    if (c.ContentsColumn >= 0) list.header()->setSectionResizeMode(c.ContentsColumn, QHeaderView::ResizeToContents);
    // Read after the contents mode is set and before AutoSizeColumns runs.
    const int contents = c.ContentsColumn >= 0 ? list.columnWidth(c.ContentsColumn) : 0;
    TFormMain::AutoSizeColumns(&list);
    std::vector<int> widths;
    for (int column = 0; column < 4; ++column) widths.push_back(list.columnWidth(column));
    std::vector<int> expected = c.Widths;
    for (int& width : expected) {
      // The rest after the contents' column, split between two.
      const int rest = 301 - contents;
      // A rest of 301 - contents is split with the odd pixel to column 1, e.g. 201 gives 101 and
      // 100.
      if (width == -1) width = contents;
      if (width == -2) width = rest / 2 + rest % 2;
      if (width == -3) width = rest / 2;
    }
    EXPECT_EQ(widths, expected);
  }
}

TEST_F(Download, DoubleClickOpensOnlyWebLinksInTheBrowser) {
  OpenLinkPage();
  QTreeWidget* list = Form->ListViewInputURL;
  const QString web = Site.PageUrl("ID1");
  // A local file, a javascript: link and a link with spaces are all listed, yet only the web link
  // opens.
  for (const QString& link : {web, "file:///etc/passwd?http&" + Site.Domain(), "javascript:http" + Site.Domain(),
                              "http ://" + Site.Domain() + " /x y"}) {
    bool goOn = true;
    // Added directly, without the paste prompts; goOn is the flag the prompts would clear on
    // Cancel.
    Form->AddUrl(link, goOn);
  }
  ASSERT_EQ(list->topLevelItemCount(), 4);
  for (int row = 0; row < 4; ++row) {
    // The double-click handler acts on the current row.
    list->setCurrentItem(list->topLevelItem(row));
    Form->ListViewInputURLDblClick();
  }
  ASSERT_EQ(Shell.Opened.size(), 1u);
  EXPECT_EQ(Shell.Opened[0], QUrl(web));
}

TEST_F(Download, FolderCommandsUseThePickerAndTheShell) {
  OpenLinkPage();
  Picker.Answer = QStringLiteral("/chosen/place");
  Form->ButtonURLSelect->click();
  ASSERT_EQ(Picker.Captions.size(), 1u);
  EXPECT_EQ(Picker.Captions[0], "Please select a folder");
  // The chosen folder gets a trailing '/' both in the edit and in the global output folder.
  EXPECT_EQ(Form->EditURLOutput->text(), "/chosen/place/");
  EXPECT_EQ(GlobalVars.OutputURLDir, "/chosen/place/");
  // No answer, as on cancel, leaves the edit as it was.
  Picker.Answer.reset();
  Form->ButtonURLSelect->click();
  EXPECT_EQ(Form->EditURLOutput->text(), "/chosen/place/");
  // Next keeps the edit's text with its trailing separator.
  Form->EditURLOutput->setText(Folder().chopped(1));
  // The edit's text without a separator comes back with one in the global.
  Form->ReadDownloadSettings();
  EXPECT_EQ(GlobalVars.OutputURLDir, Folder());
  Form->LabelURLOpenFolderClick();
  ASSERT_EQ(Shell.Opened.size(), 1u);
  // The folder is opened as a local-file URL; both sides are cleaned because of the trailing
  // separator.
  EXPECT_EQ(QDir::cleanPath(Shell.Opened[0].toLocalFile()), QDir::cleanPath(Folder()));
}

TEST_F(Download, ConvertWithNothingDownloadedSaysSo) {
  GlobalVars.DownloadedFiles.clear();
  Form->PageControlMain->setCurrentWidget(Form->TabSheetStep7);
  Form->ButtonConvertDownloaded->click();
  ASSERT_EQ(Boxes.Calls.size(), 1u);
  EXPECT_EQ(Boxes.Calls[0].Text, "No file downloaded! Please try again.");
  // The message is shown and the summary page stays current.
  EXPECT_EQ(Boxes.Calls[0].Flags, 0x40u);
  EXPECT_EQ(Page(), Form->TabSheetStep7);
}

// ---- status texts ----------------------------------------------------------------------

TEST_F(Download, StatusTextsUseFixedFormatsWhateverTheLocale) {
  const std::string previousNumeric = std::setlocale(LC_NUMERIC, nullptr);
  // Sets the C library's number format to a comma-decimal locale if one exists; Qt's default
  // becomes German as well.
  const bool commaLocale = SetCommaDecimalLocale();
  const QLocale previous;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  OpenLinkPage();
  bool goOn = true;
  Form->AddUrl(Site.PageUrl("ID1"), goOn);
  Form->FillDownloadList();
  // Index 0 points the status updates at the one download row.
  GlobalVars.DownloadIndex = 0;
  const QTreeWidgetItem* row = Form->ListViewURLDownload->topLevelItem(0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(2), "0 KB");

  // Parts given as nothing leave what is shown.
  Form->LabelURLTimeLeft->setText("left");
  // 3661 seconds elapsed shows as 01:01:01, and the empty parts leave the time left, size and
  // percent as they were.
  Form->UpdateDownloadStatus({}, 0, 0, 3661, {}, 0, {});
  EXPECT_EQ(Form->LabelURLElapsedTime->text(), "01:01:01");
  EXPECT_EQ(Form->LabelURLTimeLeft->text(), "left");
  EXPECT_EQ(row->text(2), "0 KB");
  EXPECT_EQ(Form->LabelProgressBarDownload->text(), "0%");

  // No rate can be known before a whole second has passed.
  Form->WinHTTPDownloadProgress(1572864, 4096, 0, 0, 0);
  EXPECT_EQ(row->text(2), "1.50MB");
  EXPECT_EQ(Form->LabelSpeed->text(), "0.00 KB/s");
  EXPECT_EQ(row->text(1), "Downloading...");
  EXPECT_EQ(Form->LabelURLElapsedTime->text(), "01:01:01");

  // 25272 bytes over 2 seconds is 12636 bytes a second, 12.34 KB/s; 360000 seconds left shows as
  // 100:00:00, hours not kept to two digits.
  Form->WinHTTPDownloadProgress(3145728, 25272, 2, 360000, 42);
  EXPECT_EQ(Form->LabelSpeed->text(), "12.34 KB/s");
  EXPECT_EQ(row->text(3), "12.34 KB/s");
  EXPECT_EQ(row->text(2), "3.00MB");
  EXPECT_EQ(row->text(4), "42%");
  EXPECT_EQ(Form->ProgressBarDownload->value(), 42);
  EXPECT_EQ(Form->LabelProgressBarDownload->text(), "42%");
  EXPECT_EQ(Form->LabelURLTimeLeft->text(), "100:00:00");
  EXPECT_EQ(Form->LabelURLElapsedTime->text(), "00:00:02");

  // Outside the rows nothing changes.
  GlobalVars.DownloadIndex = 1;
  Form->UpdateDownloadStatus("Failed.", 0, 0, 0, {}, 0, {});
  EXPECT_EQ(Form->LabelURLStatus->text(), "Downloading...");
  // Both locales are put back as they were before the test.
  QLocale::setDefault(previous);
  std::setlocale(LC_NUMERIC, previousNumeric.c_str());
  if (!commaLocale) GTEST_LOG_(INFO) << "no comma locale here; checked with Qt's German default only";
}
