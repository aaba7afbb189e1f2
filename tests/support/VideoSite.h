// A small video site on the loopback interface for tests: plain HTTP/1.1 (or
// HTTPS with the test certificates) on 127.0.0.1 and a port of its own,
// served by Qt's event loop of the thread that made it. Spin that loop
// (PumpEventsUntil) while a client talks to it.
//
// What it serves, one request per connection ("Connection: close"):
//   GET /watch?v=<id>                      the video page of <id>:
//       <html><head>
//       <meta name="title" content="<Title>">          (no tag: Title nullopt)
//       <meta name="keywords" content="k">
//       </head><body><script>var c="video_id=<id>&t=tok";</script></body></html>
//   GET /get_video_info?video_id=<id>&...  the information record:
//       status=ok&url_encoded_fmt_stream_map=<E>&title=x
//     E = pct(entry1 "," entry2 ...), each entry
//       "url=" pct(link) ExtraPair "&itag=" <itag>
//     link = StreamUrl(id, itag) unless the stream names its own Link;
//     pct escapes every byte outside A-Za-z0-9-._~ (blank as %20, never "+").
//   GET /videoplayback?id=<id>&itag=<n>... the stream of that format number
//       (the first itag= of the query decides; later pairs are ignored).
//   any target given to SetRoute           that reply, before all the above.
//   anything else                          404.
// Every reply is scripted by a TReply: status, content type, body, Location
// and how the bytes go out (TDelivery).
//
// Requests() lists every request in arrival order, recorded as soon as its
// head has been read (also for requests that are then stalled), and
// OnRequest is called at that moment, before the answer starts.
//
// Typical use:
//   TVideoSite site;
//   TVideoSite::TVideo video;
//   video.Title = "Cats &amp; Dogs";
//   video.Streams.push_back({18, TVideoSite::TReply::Ok(mediaBytes, "video/mp4")});
//   video.Streams.push_back({22, TVideoSite::TReply::Ok(mediaBytes, "video/mp4"), "&quality=hd720"});
//   video.Streams.push_back({35, TVideoSite::TReply::StatusOnly(404)});
//   site.AddVideo("ID1", video);
//   ... fetch site.PageUrl("ID1"); the page names "video_id=ID1&" for the
//   record at "http://" + site.Domain() + "/get_video_info?video_id=ID1&".
// With WinHttp, install TWinHttpNetwork{<short time-out>, false} through
// SetWinHttpNetwork so that no proxy of the environment sees the requests.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class TVideoSite {
 public:
  // How a reply's bytes go out after the head.
  enum class TDelivery {
    Whole,  // Content-Length and the whole body, then close
    Drop,   // announces Content-Length max(100000, body + 1), sends at most 3 bytes, then closes
    Stall,  // the head and the first chunk (at most 3 bytes), then holds the connection open
    Slow,   // the body in three chunks 150 ms apart, then close
  };

  struct TReply {
    int Status = 200;
    QByteArray ContentType = "text/html";
    QByteArray Body;
    TDelivery Delivery = TDelivery::Whole;
    QByteArray Location;     // sent as "Location:" when not empty
    bool SendLength = true;  // false: no Content-Length, the body ends with the connection
    std::vector<std::pair<QByteArray, QByteArray>> ExtraHeaders;

    static TReply Ok(const QByteArray& body, const QByteArray& contentType = "text/html");
    // The given status with a short text body (a 401 also asks for Basic
    // credentials).
    static TReply StatusOnly(int status);
    static TReply Redirect(const QByteArray& location, int status = 302);
    TReply With(TDelivery delivery) const;
  };

  struct TStream {
    TStream() = default;
    TStream(int itag, TReply reply, QByteArray extraPair = {}, std::optional<QByteArray> link = std::nullopt)
        : Itag(itag), Reply(std::move(reply)), ExtraPair(std::move(extraPair)), Link(std::move(link)) {}
    int Itag = 5;
    TReply Reply;
    // Written between the encoded link and "&itag=" (for example
    // "&quality=hd720"): the parser keeps it as part of the link.
    QByteArray ExtraPair;
    // The link written into the record instead of StreamUrl (for example
    // "file:///etc/hostname").
    std::optional<QByteArray> Link;
  };

  struct TVideo {
    // The title tag's content as raw page bytes (entities as written);
    // nullopt: the page has no title tag.
    std::optional<QByteArray> Title = QByteArray("Video");
    // In record order; a format number left out is missing from the map.
    std::vector<TStream> Streams;
    // Status and delivery of the page and of the record (their bodies are
    // made by the site; a status outside 2xx gets a short text body).
    int PageStatus = 200;
    TDelivery PageDelivery = TDelivery::Whole;
    int InfoStatus = 200;
    TDelivery InfoDelivery = TDelivery::Whole;
    // Replaces the made record.
    std::optional<QByteArray> InfoBody;
  };

  struct TRequest {
    QByteArray Method;
    QByteArray Target;  // as sent: path and query
    // Header names lower-cased, values trimmed; the first of a name wins.
    std::map<QByteArray, QByteArray> Headers;
    QByteArray Header(const QByteArray& name) const;
  };

  enum class TScheme {
    Http,
    Https,               // leaf for IP 127.0.0.1 issued by the test CA
    HttpsLocalhostLeaf,  // leaf for the name "localhost" only, same CA
  };

  // Listens on 127.0.0.1 with a port chosen by the system.
  explicit TVideoSite(TScheme scheme = TScheme::Http);
  ~TVideoSite();
  TVideoSite(const TVideoSite&) = delete;
  TVideoSite& operator=(const TVideoSite&) = delete;

  quint16 Port() const;
  // "127.0.0.1:<port>", the form the download road's site domain takes.
  QString Domain() const;
  // "http://127.0.0.1:<port>" (https for the TLS schemes).
  QString BaseUrl() const;
  QString PageUrl(const QString& id) const;  // BaseUrl + "/watch?v=" + id
  // BaseUrl + "/videoplayback?id=" + id + "&itag=" + itag
  QString StreamUrl(const QString& id, int itag) const;
  // The record's target for a page of this site: "/get_video_info?video_id=<id>&".
  static QByteArray InfoTarget(const QString& id);

  // Adds or replaces a video (page, record and streams).
  void AddVideo(const QString& id, const TVideo& video);
  // Answers this exact target (path and query) with this reply.
  void SetRoute(const QByteArray& target, const TReply& reply);

  // The page and the record the site makes for a video.
  static QByteArray PageBody(const QString& id, const TVideo& video);
  QByteArray InfoBody(const QString& id, const TVideo& video) const;
  // The byte escaping the record uses.
  static QByteArray Pct(const QByteArray& bytes);

  const std::vector<TRequest>& Requests() const;
  QList<QByteArray> Targets() const;
  // Targets with repeats in a row counted once: Qt sends a request again,
  // now and then, when the connection closed as its answer was read.
  QList<QByteArray> DistinctTargets() const;
  void ClearRequests();
  std::function<void(const TRequest&)> OnRequest;

  // The test CA the TLS schemes' leaves are issued by.
  static QSslCertificate TestCaCertificate();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// Runs the thread's event loop until `done` holds or `timeoutMs` passed;
// returns `done()`.
bool PumpEventsUntil(const std::function<bool()>& done, int timeoutMs);

// Trusts the test CA (on top of the system's) in Qt's default TLS
// configuration for the scope.
class TTrustTestCa {
 public:
  TTrustTestCa();
  ~TTrustTestCa();
  TTrustTestCa(const TTrustTestCa&) = delete;
  TTrustTestCa& operator=(const TTrustTestCa&) = delete;

 private:
  QSslConfiguration FSaved;
};
