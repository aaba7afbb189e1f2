// The HTTP component against the tests' video site on the loopback
// interface: one final event per Read, after Read has returned; the busy and
// abort rules; what counts as done; the headers sent; TLS and redirects.
#include "WinHttp.h"

#include "AppTestSupport.h"
#include "VideoSite.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using TReply = TVideoSite::TReply;
using TDelivery = TVideoSite::TDelivery;

// The three ways a request can end; each Read is expected to end in exactly one of them.
enum class TEnd { Done, Error, Aborted };

// Name turns an end into its handler's name, so a mismatch in EXPECT_STREQ prints readable text;
// "?" comes back only for a value outside the enum.
const char* Name(TEnd end) {
  switch (end) {
    case TEnd::Done: return "OnDone";
    case TEnd::Error: return "OnAnyError";
    case TEnd::Aborted: return "OnAborted";
  }
  return "?";
}

// Everything the component reported, and when.
struct TRecorder {
  // One OnProgress call: the total size, the bytes so far, the percent, and the bytes received so
  // far.
  struct TProgress {
    qint64 DataSize;
    qint64 BytesRead;
    int Percent;
    QByteArray Partial;
  };
  // Every final event in the order it arrived; the tests expect exactly one per Read.
  std::vector<TEnd> Finals;
  std::vector<TProgress> Progress;
  QByteArray Body;
  QString ContentType;
  // Stays -1 until OnDone sets it.
  qint64 FileSize = -1;
  // True only while the fixture's Read is inside http.Read(), so a final event delivered
  // synchronously sets FinalInsideRead.
  bool InsideRead = false;
  bool FinalInsideRead = false;
  // Holds Busy() as it was at the last final event. The tests expect the component to be still
  // busy inside the handler and idle afterwards.
  bool BusyInFinal = false;
  bool ProgressAfterFinal = false;
  // The progress count taken right after Abort, used to check that no progress arrives later.
  size_t ProgressAtAbort = 0;
  // Run inside the final handler (after recording).
  std::function<void()> InFinal;
  // Run inside a progress handler (after recording).
  std::function<void()> InProgress;

  void Attach(WinHttp& http) {
    // The three final handlers share this lambda. It captures http by reference; the handlers are
    // stored in http itself, so they live no longer than it does. FinalInsideRead is OR-ed, so
    // once set it stays set.
    const auto final = [this, &http](TEnd end) {
      Finals.push_back(end);
      FinalInsideRead = FinalInsideRead || InsideRead;
      BusyInFinal = http.Busy();
      // InFinal runs after everything is recorded, so it may call back into the component, for
      // example Read, Abort or deleting it, while the record is already complete.
      if (InFinal) InFinal();
    };
    http.OnDone = [this, final](WinHttp*, const QString& type, qint64 size, const QByteArray& body) {
      Body = body;
      ContentType = type;
      FileSize = size;
      final(TEnd::Done);
    };
    http.OnAnyError = [final](WinHttp*) { final(TEnd::Error); };
    http.OnAborted = [final](WinHttp*) { final(TEnd::Aborted); };
    http.OnProgress = [this](WinHttp*, const QString&, qint64 dataSize, qint64 bytesRead, int, int, int percent, double,
                             const QByteArray& partial) {
      // Progress arriving after a final event is flagged rather than failed here; the tests check
      // the flag.
      if (!Finals.empty()) ProgressAfterFinal = true;
      Progress.push_back({dataSize, bytesRead, percent, partial});
      if (InProgress) InProgress();
    };
  }
};

// Loopback only, no proxy of the environment, a time-out a test can wait for.
class PlatformWinHttp : public ::testing::Test {
 protected:
  // The short transfer time-out keeps the stall and abort tests fast; WaitMs is only an upper
  // bound for waits that normally end much sooner.
  static constexpr int TimeoutMs = 700;
  static constexpr int WaitMs = 10000;

  // URL must be set before Read, and InsideRead brackets only the call itself.
  void Read(WinHttp& http, TRecorder& recorder, const QString& url) {
    http.URL = url;
    recorder.InsideRead = true;
    http.Read();
    recorder.InsideRead = false;
  }

  // Reads and waits for the final event, then a little longer for any event
  // that must not come.
  void Fetch(WinHttp& http, TRecorder& recorder, const QString& url) {
    Read(http, recorder, url);
    // An ASSERT inside a helper returns from the helper only, so a test that calls Fetch goes on
    // after a failed wait.
    ASSERT_TRUE(PumpEventsUntil([&] { return !recorder.Finals.empty(); }, WaitMs)) << url.toStdString();
    Settle();
  }

  static void Settle(int ms = 200) {
    // The predicate never holds, so Settle always pumps events for the full ms.
    PumpEventsUntil([] { return false; }, ms);
  }

  TTestApp App;
  // The seam below installs this network setup for the lifetime of each test.
  TWinHttpNetwork Network{TimeoutMs, false};
  // Declared after Network, so the seam is constructed after it and destroyed before it.
  TScopedSeam<const TWinHttpNetwork> NetworkSeam{Network, SetWinHttpNetwork};
};

// Fills a..z repeatedly, so a prefix comparison catches misplaced bytes; Bytes(3) is "abc" and
// Bytes(28) ends in "ab".
QByteArray Bytes(int size) {
  QByteArray bytes(size, '\0');
  for (int i = 0; i < size; ++i) bytes[i] = char('a' + i % 26);
  return bytes;
}

TEST_F(PlatformWinHttp, OneFinalEventAfterReadReturned) {
  TVideoSite site;
  const QByteArray slowBody = Bytes(3000);
  TReply cookie = TReply::Ok("with a cookie");
  cookie.ExtraHeaders.push_back({"Set-Cookie", "seen=1; Path=/"});
  TReply unsized = TReply::Ok("until the end", "text/plain");
  unsized.SendLength = false;
  TReply created = TReply::Ok("made", "text/plain");
  created.Status = 201;
  TReply outside = TReply::Ok("three hundred");
  outside.Status = 300;
  site.SetRoute("/ok", TReply::Ok("hello body", "text/plain; charset=utf-8"));
  site.SetRoute("/created", created);
  site.SetRoute("/300", outside);
  site.SetRoute("/404", TReply::StatusOnly(404));
  site.SetRoute("/500", TReply::StatusOnly(500));
  site.SetRoute("/401", TReply::StatusOnly(401));
  site.SetRoute("/drop", TReply::Ok(Bytes(200)).With(TDelivery::Drop));
  site.SetRoute("/slow", TReply::Ok(slowBody, "video/mp4").With(TDelivery::Slow));
  site.SetRoute("/unsized", unsized);
  site.SetRoute("/cookie", cookie);
  // An absolute redirect back to the same site, a relative one, and redirects to file: and data:
  // targets, which must be refused.
  site.SetRoute("/moved", TReply::Redirect(site.BaseUrl().toLatin1() + "/ok", 301));
  site.SetRoute("/relative", TReply::Redirect("/ok"));
  site.SetRoute("/to-file", TReply::Redirect("file:///etc/hostname"));
  site.SetRoute("/to-data", TReply::Redirect("data:text/plain,planted"));
  const QString base = site.BaseUrl();

  struct Row {
    QString Url;
    TEnd End;
    QByteArray Body;  // for OnDone
    // Counts distinct targets. Each redirect row counts 2, its own path and /ok, and each refused
    // URL counts 0 because it never reaches the site.
    int Requests;     // reaching the site
  };
  const Row rows[] = {
      {base + "/ok", TEnd::Done, "hello body", 1},
      {base + "/created", TEnd::Done, "made", 1},
      {base + "/unsized", TEnd::Done, "until the end", 1},
      {base + "/slow", TEnd::Done, slowBody, 1},
      {base + "/moved", TEnd::Done, "hello body", 2},
      {base + "/relative", TEnd::Done, "hello body", 2},
      {base + "/cookie", TEnd::Done, "with a cookie", 1},
      {base + "/300", TEnd::Error, {}, 1},
      {base + "/404", TEnd::Error, {}, 1},
      {base + "/500", TEnd::Error, {}, 1},
      {base + "/401", TEnd::Error, {}, 1},
      {base + "/drop", TEnd::Error, {}, 1},
      {base + "/to-file", TEnd::Error, {}, 1},
      {base + "/to-data", TEnd::Error, {}, 1},
      {"", TEnd::Error, {}, 0},
      {"file:///etc/hostname", TEnd::Error, {}, 0},
      {"data:text/plain,hello", TEnd::Error, {}, 0},
      {"qrc:/anything", TEnd::Error, {}, 0},
      {"ftp://" + site.Domain() + "/ok", TEnd::Error, {}, 0},
      {"javascript:alert(1)", TEnd::Error, {}, 0},
      {"http://", TEnd::Error, {}, 0},
      {"http://exa mple.com/", TEnd::Error, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Url.toStdString());
    // The site is shared by all rows, so its request log is cleared for each row, while the
    // component and the recorder are new for each row.
    site.ClearRequests();
    WinHttp http;
    TRecorder recorder;
    recorder.Attach(http);
    Fetch(http, recorder, row.Url);
    ASSERT_EQ(recorder.Finals.size(), 1u);
    EXPECT_STREQ(Name(recorder.Finals[0]), Name(row.End));
    // The final event comes after Read has returned, while Busy() is still true inside the
    // handler, and the component is idle once the handler has returned.
    EXPECT_FALSE(recorder.FinalInsideRead);
    EXPECT_TRUE(recorder.BusyInFinal);
    EXPECT_FALSE(http.Busy());
    EXPECT_FALSE(recorder.ProgressAfterFinal);
    // On failure, the message lists every target the site saw.
    EXPECT_EQ(int(site.DistinctTargets().size()), row.Requests) << site.Targets().join(" ").toStdString();
    if (row.End == TEnd::Done) {
      EXPECT_EQ(recorder.Body, row.Body);
      // FileSize matches the body length even for /unsized, whose reply sends no length.
      EXPECT_EQ(recorder.FileSize, row.Body.size());
    }
  }
}

TEST_F(PlatformWinHttp, ContentTypeAndProgressOfABodyInChunks) {
  TVideoSite site;
  const QByteArray body = Bytes(3000);
  site.SetRoute("/slow", TReply::Ok(body, "video/mp4").With(TDelivery::Slow));
  WinHttp http;
  TRecorder recorder;
  recorder.Attach(http);
  Fetch(http, recorder, site.BaseUrl() + "/slow");
  ASSERT_EQ(recorder.Finals, std::vector<TEnd>{TEnd::Done});
  EXPECT_EQ(recorder.ContentType, "video/mp4");
  // Chunks 150 ms apart: the middle of the body is reported before the end.
  ASSERT_FALSE(recorder.Progress.empty());
  // The first progress already has fewer bytes than the whole body, which shows the body arrives
  // in chunks.
  EXPECT_LT(recorder.Progress.front().BytesRead, body.size());
  for (const TRecorder::TProgress& p : recorder.Progress) {
    EXPECT_EQ(p.DataSize, body.size());
    // The percent is an integer computed with truncation, so 1500 of 3000 bytes gives 50 and 1000
    // gives 33. DataSize is the full 3000 because this reply sends its length.
    EXPECT_EQ(p.Percent, p.BytesRead * 100 / body.size());
    // Partial is always the prefix received so far.
    EXPECT_TRUE(body.startsWith(p.Partial));
  }
}

TEST_F(PlatformWinHttp, SendsTheAgentAndAsksForTheBytesAsServed) {
  TVideoSite site;
  site.SetRoute("/cookie", [] {
    TReply reply = TReply::Ok("x");
    reply.ExtraHeaders.push_back({"Set-Cookie", "seen=1; Path=/"});
    return reply;
  }());
  site.SetRoute("/ok", TReply::Ok("y"));
  WinHttp http;
  TRecorder recorder;
  recorder.Attach(http);
  // The second fetch uses the same object after the first one received Set-Cookie, so a remembered
  // cookie would show up in its request.
  Fetch(http, recorder, site.BaseUrl() + "/cookie");
  // Cleared so that Fetch waits for the second final event, not the first.
  recorder.Finals.clear();
  Fetch(http, recorder, site.BaseUrl() + "/ok");
  ASSERT_EQ(site.DistinctTargets(), (QList<QByteArray>{"/cookie", "/ok"}));
  for (const TVideoSite::TRequest& request : site.Requests()) {
    SCOPED_TRACE(request.Target.toStdString());
    EXPECT_EQ(request.Method, "GET");
    EXPECT_EQ(request.Header("User-Agent"), "[Tessalind]");
    EXPECT_EQ(request.Header("Accept"), "*/*");
    EXPECT_EQ(request.Header("Accept-Encoding"), "identity");
    // Qt sends the desktop's languages unless told otherwise.
    EXPECT_EQ(request.Header("Accept-Language"), "*");
    // Plain requests: nothing remembered from the site's earlier answers,
    // no referrer, no credentials, nothing else.
    std::vector<QByteArray> names;
    // The names must be exactly these six, lowercase and in this order, so any extra header such
    // as Cookie, Referer or Authorization fails the check.
    for (const auto& [name, value] : request.Headers) names.push_back(name);
    EXPECT_EQ(names, (std::vector<QByteArray>{"accept", "accept-encoding", "accept-language", "connection", "host",
                                              "user-agent"}));
    EXPECT_EQ(request.Header("Connection"), "Keep-Alive");
  }
}

// With a limit of 1000 bytes, exactly 1000 passes and 1001 fails, whether the size is declared up
// front or only found while reading; the slow unsized body of 3000 bytes has to be stopped partway
// through.
TEST_F(PlatformWinHttp, BodiesAboveTheLimitFail) {
  TVideoSite site;
  constexpr int limit = 1000;
  TReply unsized = TReply::Ok(Bytes(limit + 1));
  unsized.SendLength = false;
  TReply unsizedSlow = TReply::Ok(Bytes(limit * 3)).With(TDelivery::Slow);
  unsizedSlow.SendLength = false;
  site.SetRoute("/fits", TReply::Ok(Bytes(limit)));
  site.SetRoute("/over", TReply::Ok(Bytes(limit + 1)));
  site.SetRoute("/over-unsized", unsized);
  site.SetRoute("/over-slowly", unsizedSlow);
  struct Row {
    const char* Path;
    TEnd End;
  };
  const Row rows[] = {
      {"/fits", TEnd::Done},
      {"/over", TEnd::Error},
      {"/over-unsized", TEnd::Error},
      {"/over-slowly", TEnd::Error},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Path);
    WinHttp http;
    // The limit is set on each component before its Read.
    http.BodyLimit = limit;
    TRecorder recorder;
    recorder.Attach(http);
    Fetch(http, recorder, site.BaseUrl() + row.Path);
    ASSERT_EQ(recorder.Finals.size(), 1u);
    EXPECT_STREQ(Name(recorder.Finals[0]), Name(row.End));
    EXPECT_FALSE(recorder.ProgressAfterFinal);
  }
  // The stream's limit is far above a page's.
  EXPECT_EQ(WinHttp().BodyLimit, 16 << 20);
  EXPECT_GE(WinHttp::StreamBodyLimit, qint64(1) << 31);
}

TEST_F(PlatformWinHttp, ReadWhileBusyIsIgnored) {
  TVideoSite site;
  site.SetRoute("/first", TReply::Ok("first"));
  site.SetRoute("/second", TReply::Ok("second"));
  WinHttp http;
  TRecorder recorder;
  recorder.Attach(http);
  EXPECT_FALSE(http.Busy());
  Read(http, recorder, site.BaseUrl() + "/first");
  EXPECT_TRUE(http.Busy());
  // This second Read comes while the first is still busy and is dropped: /second never reaches the
  // site.
  Read(http, recorder, site.BaseUrl() + "/second");
  // Also from inside its own final event.
  recorder.InFinal = [&] { Read(http, recorder, site.BaseUrl() + "/second"); };
  ASSERT_TRUE(PumpEventsUntil([&] { return !recorder.Finals.empty(); }, WaitMs));
  Settle();
  EXPECT_EQ(recorder.Finals, std::vector<TEnd>{TEnd::Done});
  EXPECT_EQ(recorder.Body, "first");
  EXPECT_EQ(site.DistinctTargets(), QList<QByteArray>{"/first"});
  EXPECT_FALSE(http.Busy());
  // Once the final handler has returned, the next Read runs.
  recorder.InFinal = nullptr;
  recorder.Finals.clear();
  // Once the handler has returned, the same object accepts a new Read.
  Fetch(http, recorder, site.BaseUrl() + "/second");
  EXPECT_EQ(recorder.Body, "second");
}

TEST_F(PlatformWinHttp, AbortEndsWithOnAbortedAlone) {
  TVideoSite site;
  site.SetRoute("/stall", TReply::Ok(Bytes(5000)).With(TDelivery::Stall));
  site.SetRoute("/slow", TReply::Ok(Bytes(3000)).With(TDelivery::Slow));
  site.SetRoute("/ok", TReply::Ok("body"));
  const QString base = site.BaseUrl();

  struct Row {
    const char* Name;
    std::function<void(WinHttp&, TRecorder&)> Run;  // reads and aborts
  };
  // The read wrapper calls the fixture's Read through this, so the row lambdas can use it.
  const auto read = [this](WinHttp& http, TRecorder& recorder, const QString& url) { Read(http, recorder, url); };
  // Checks that nothing is delivered inside Abort, and notes the progress seen.
  const auto abort = [](WinHttp& http, TRecorder& recorder) {
    const size_t finals = recorder.Finals.size();
    http.Abort();
    EXPECT_EQ(recorder.Finals.size(), finals) << "delivered inside Abort";
    recorder.ProgressAtAbort = recorder.Progress.size();
  };
  const Row rows[] = {
      {"stalled transfer",
       [&](WinHttp& http, TRecorder& recorder) {
         read(http, recorder, base + "/stall");
         // The rows wait until the site has seen the request and then 100 ms more, so the transfer
         // is stalled partway through the body when Abort comes.
         ASSERT_TRUE(PumpEventsUntil([&] { return !site.Requests().empty(); }, WaitMs));
         Settle(100);
         abort(http, recorder);
       }},
      {"from its own progress event",
       [&](WinHttp& http, TRecorder& recorder) {
         // The first progress handler aborts; since no progress may follow an abort, the handler
         // runs only once.
         recorder.InProgress = [&] { abort(http, recorder); };
         read(http, recorder, base + "/slow");
       }},
      {"before the request went out",
       [&](WinHttp& http, TRecorder& recorder) {
         // Abort comes as soon as Read has returned, before any event has been processed.
         read(http, recorder, base + "/ok");
         abort(http, recorder);
       }},
      {"refused link, its error not yet delivered",
       [&](WinHttp& http, TRecorder& recorder) {
         // The refused file URL leaves an error event pending; Abort replaces it with OnAborted,
         // and the second Abort checks that repeating it still gives a single final event.
         read(http, recorder, "file:///etc/hostname");
         abort(http, recorder);
         abort(http, recorder);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    WinHttp http;
    TRecorder recorder;
    recorder.Attach(http);
    site.ClearRequests();
    row.Run(http, recorder);
    ASSERT_TRUE(PumpEventsUntil([&] { return !recorder.Finals.empty(); }, WaitMs));
    // Past the transfer time-out: no error follows the abort.
    Settle(TimeoutMs + 500);
    EXPECT_EQ(recorder.Finals, std::vector<TEnd>{TEnd::Aborted});
    // No progress arrives after the abort.
    EXPECT_EQ(recorder.Progress.size(), recorder.ProgressAtAbort);
    EXPECT_TRUE(recorder.BusyInFinal);
    EXPECT_FALSE(http.Busy());
  }
}

TEST_F(PlatformWinHttp, AbortWhenNothingRunsDoesNothing) {
  TVideoSite site;
  site.SetRoute("/ok", TReply::Ok("body"));
  WinHttp http;
  TRecorder recorder;
  recorder.Attach(http);
  // Abort on an idle component gives no event at all.
  http.Abort();
  Settle();
  EXPECT_TRUE(recorder.Finals.empty());
  // Nor from inside the final event, when the request is already over.
  recorder.InFinal = [&] { http.Abort(); };
  Fetch(http, recorder, site.BaseUrl() + "/ok");
  EXPECT_EQ(recorder.Finals, std::vector<TEnd>{TEnd::Done});
}

// The stalled reply sends the first 3 of its 5000 bytes and then stops, as the progress checks
// below show. The elapsed time is then at least TimeoutMs minus 50 ms of slack, that is 650 ms.
TEST_F(PlatformWinHttp, StalledTransferTimesOutAsAnError) {
  TVideoSite site;
  site.SetRoute("/stall", TReply::Ok(Bytes(5000)).With(TDelivery::Stall));
  WinHttp http;
  TRecorder recorder;
  recorder.Attach(http);
  QElapsedTimer clock;
  clock.start();
  Read(http, recorder, site.BaseUrl() + "/stall");
  // The bytes that came before the stall are told while it lasts.
  ASSERT_TRUE(PumpEventsUntil([&] { return !recorder.Progress.empty() || !recorder.Finals.empty(); }, WaitMs));
  EXPECT_TRUE(recorder.Finals.empty());
  ASSERT_EQ(recorder.Progress.size(), 1u);
  EXPECT_EQ(recorder.Progress[0].DataSize, 5000);
  EXPECT_EQ(recorder.Progress[0].BytesRead, 3);
  EXPECT_EQ(recorder.Progress[0].Partial, Bytes(3));
  ASSERT_TRUE(PumpEventsUntil([&] { return !recorder.Finals.empty(); }, WaitMs));
  Settle();
  EXPECT_EQ(recorder.Finals, std::vector<TEnd>{TEnd::Error});
  EXPECT_FALSE(recorder.ProgressAfterFinal);
  EXPECT_GE(clock.elapsed(), TimeoutMs - 50);
}

TEST_F(PlatformWinHttp, TheComponentMayGoInsideItsOwnFinalEvent) {
  TVideoSite site;
  site.SetRoute("/ok", TReply::Ok("body"));
  auto http = std::make_unique<WinHttp>();
  TRecorder recorder;
  recorder.Attach(*http);
  // reset destroys the component while its own handler is still running. A single Done and no
  // crash mean the component must not use its members after the final handler returns.
  recorder.InFinal = [&] { http.reset(); };
  // Read is called directly here, because the fixture's Read would keep using the component after
  // the call; InsideRead is not tracked.
  http->URL = site.BaseUrl() + "/ok";
  http->Read();
  ASSERT_TRUE(PumpEventsUntil([&] { return !recorder.Finals.empty(); }, WaitMs));
  Settle();
  EXPECT_EQ(recorder.Finals, std::vector<TEnd>{TEnd::Done});
  EXPECT_EQ(http, nullptr);
}

TEST_F(PlatformWinHttp, FetchesAVideoSitesPageRecordAndStreams) {
  TVideoSite site;
  const QByteArray media = Bytes(4000);
  TVideoSite::TVideo video;
  // The title is written with an entity, and the page body must carry it unchanged, as the
  // expected prefix shows.
  video.Title = "Cats &amp; Dogs";
  video.Streams.push_back({18, TReply::Ok(media, "video/mp4")});
  // Stream 22 takes an extra query part and stream 34 answers 404; no stream 35 exists, so its URL
  // fails too.
  video.Streams.push_back({22, TReply::Ok(media + "22", "video/mp4"), "&quality=hd720"});
  video.Streams.push_back({34, TReply::StatusOnly(404)});
  site.AddVideo("ID1", video);
  TVideoSite::TVideo broken;
  broken.PageStatus = 404;
  broken.InfoStatus = 500;
  site.AddVideo("ID2", broken);
  // The port as text, because the expected info record embeds the site's own address, port
  // included, inside its encoded stream URLs.
  const QByteArray port = QByteArray::number(site.Port());

  struct Row {
    QString Url;
    QByteArray Target;  // as the site saw it
    TEnd End;
    QByteArray Body;    // OnDone: the body starts so
  };
  const Row rows[] = {
      {site.PageUrl("ID1"), "/watch?v=ID1", TEnd::Done,
       "<html><head>\n<meta name=\"title\" content=\"Cats &amp; Dogs\">\n<meta name=\"keywords\""},
      // The trailing "&" reaches the site as written.
      {"http://" + site.Domain() + "/get_video_info?video_id=ID1&", "/get_video_info?video_id=ID1&", TEnd::Done,
       "status=ok&url_encoded_fmt_stream_map=url%3Dhttp%253A%252F%252F127.0.0.1%253A" + port +
           "%252Fvideoplayback%253Fid%253DID1%2526itag%253D18%26itag%3D18%2Curl%3D"},
      {site.StreamUrl("ID1", 18), "/videoplayback?id=ID1&itag=18", TEnd::Done, media},
      {site.StreamUrl("ID1", 22) + "&quality=hd720", "/videoplayback?id=ID1&itag=22&quality=hd720", TEnd::Done,
       media + "22"},
      {site.StreamUrl("ID1", 34), "/videoplayback?id=ID1&itag=34", TEnd::Error, {}},
      {site.StreamUrl("ID1", 35), "/videoplayback?id=ID1&itag=35", TEnd::Error, {}},
      {site.PageUrl("ID2"), "/watch?v=ID2", TEnd::Error, {}},
      {"http://" + site.Domain() + "/get_video_info?video_id=ID2&", "/get_video_info?video_id=ID2&", TEnd::Error, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Url.toStdString());
    site.ClearRequests();
    WinHttp http;
    TRecorder recorder;
    recorder.Attach(http);
    Fetch(http, recorder, row.Url);
    // Exactly one target per row, so there are no redirects or extra requests.
    EXPECT_EQ(site.DistinctTargets(), QList<QByteArray>{row.Target});
    ASSERT_EQ(recorder.Finals.size(), 1u);
    EXPECT_STREQ(Name(recorder.Finals[0]), Name(row.End));
    // Error rows leave Body empty, and every body starts with an empty prefix, so this check only
    // bites for the Done rows.
    EXPECT_TRUE(recorder.Body.startsWith(row.Body)) << recorder.Body.left(200).toStdString();
  }
  // The separator stands only between stream entries, so three streams give 2.
  EXPECT_EQ(site.InfoBody("ID1", video).count("%2Curl%3D"), 2);
}

// ---- TLS

class PlatformWinHttpTls : public PlatformWinHttp {};

TEST_F(PlatformWinHttpTls, CertificatesAreChecked) {
  TVideoSite plain;
  plain.SetRoute("/ok", TReply::Ok("plain"));
  struct Row {
    const char* Name;
    TVideoSite::TScheme Scheme;
    bool TrustCa;
    const char* Path;
    TEnd End;
  };
  const Row rows[] = {
      {"issuer not trusted", TVideoSite::TScheme::Https, false, "/ok", TEnd::Error},
      {"issuer trusted", TVideoSite::TScheme::Https, true, "/ok", TEnd::Done},
      {"leaf for another name", TVideoSite::TScheme::HttpsLocalhostLeaf, true, "/ok", TEnd::Error},
      {"redirect within https", TVideoSite::TScheme::Https, true, "/to-https", TEnd::Done},
      {"redirect from https to http", TVideoSite::TScheme::Https, true, "/to-http", TEnd::Error},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    plain.ClearRequests();
    // Each row gets a new TLS site with its own scheme, while the plain site stays shared as the
    // target of the downgrade redirect.
    TVideoSite site(row.Scheme);
    site.SetRoute("/ok", TReply::Ok("secure"));
    site.SetRoute("/to-https", TReply::Redirect("/ok"));
    site.SetRoute("/to-http", TReply::Redirect(plain.BaseUrl().toLatin1() + "/ok"));
    std::optional<TTrustTestCa> trust;
    // The test CA is trusted only in the rows that want it. The optional is declared after the
    // site, so the trust is removed before the site goes away at the end of the row.
    if (row.TrustCa) trust.emplace();
    WinHttp http;
    TRecorder recorder;
    recorder.Attach(http);
    Fetch(http, recorder, site.BaseUrl() + row.Path);
    ASSERT_EQ(recorder.Finals.size(), 1u);
    EXPECT_STREQ(Name(recorder.Finals[0]), Name(row.End));
    if (row.End == TEnd::Done) {
      EXPECT_EQ(recorder.Body, "secure");
    }
    // In every row, the plain site is never reached, not even by the downgrade redirect.
    EXPECT_TRUE(plain.Requests().empty());
  }
}

}  // namespace
