/*
 * Runs a local HTTP or HTTPS server for tests that fetch video pages, info records and streams.
 * Each connection is read up to the end of its request head, and the head becomes a request that
 * is recorded and shown to OnRequest. Answer then picks the reply: an exact route from SetRoute
 * first, else /watch, /get_video_info or /videoplayback looked up among the added videos, else
 * 404. Send writes that reply whole, cut short, stalled or in three timed parts as its Delivery
 * says. Everything runs on the Qt event loop, so nothing is served unless the test pumps events.
 */
#include "VideoSite.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSslKey>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace {

// Gap between the parts of a Slow reply: the second goes out at 150 ms, the last at 300 ms.
constexpr int SlowChunkGapMs = 150;
// A Drop reply announces at least this many bytes, so the client expects far more than it gets.
constexpr qint64 DroppedLength = 100000;
// Body bytes sent before a Drop closes or a Stall stops.
constexpr int FirstChunkBytes = 3;

struct TReason {
  int Status;
  const char* Text;
};
constexpr TReason Reasons[] = {
    {200, "OK"},           {206, "Partial Content"},   {301, "Moved Permanently"},
    {302, "Found"},        {303, "See Other"},         {307, "Temporary Redirect"},
    {308, "Permanent Redirect"}, {401, "Unauthorized"}, {403, "Forbidden"},
    {404, "Not Found"},    {500, "Internal Server Error"}, {503, "Service Unavailable"},
};

// Statuses not in the table get the text "Status", so the status line stays well-formed.
QByteArray ReasonFor(int status) {
  for (const TReason& r : Reasons)
    if (r.Status == status) return r.Text;
  return "Status";
}

QByteArray ReadTestData(const QString& name) {
  QFile file(QStringLiteral(CONVERTER_TEST_DATA_DIR "/tls/") + name);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("missing test data " + name.toStdString());
  return file.readAll();
}

// The first value of `key` in a query "a=1&b=2".
std::optional<QByteArray> QueryValue(const QByteArray& query, const QByteArray& key) {
  // Only whole keys at the start of a pair match: in "xid=1&id=2", key "id" gives "2". The value
  // comes back still percent-encoded.
  for (const QByteArray& pair : query.split('&'))
    if (pair.startsWith(key + '=')) return pair.mid(key.size() + 1);
  return std::nullopt;
}

// A length of -1 leaves out Content-Length; every head says Connection: close, as each connection
// carries one request.
QByteArray Head(const TVideoSite::TReply& reply, qint64 length) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.Status) + ' ' + ReasonFor(reply.Status) + "\r\n";
  head += "Content-Type: " + reply.ContentType + "\r\n";
  if (length >= 0) head += "Content-Length: " + QByteArray::number(length) + "\r\n";
  if (!reply.Location.isEmpty()) head += "Location: " + reply.Location + "\r\n";
  for (const auto& [name, value] : reply.ExtraHeaders) head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

}  // namespace

// ---- replies

TVideoSite::TReply TVideoSite::TReply::Ok(const QByteArray& body, const QByteArray& contentType) {
  TReply reply;
  reply.Body = body;
  reply.ContentType = contentType;
  return reply;
}

TVideoSite::TReply TVideoSite::TReply::StatusOnly(int status) {
  TReply reply;
  reply.Status = status;
  reply.ContentType = "text/plain";
  reply.Body = QByteArray::number(status) + ' ' + ReasonFor(status) + '\n';
  // A 401 carries a Basic challenge, which clients look for with that status.
  if (status == 401) reply.ExtraHeaders.push_back({"WWW-Authenticate", "Basic realm=\"videos\""});
  return reply;
}

TVideoSite::TReply TVideoSite::TReply::Redirect(const QByteArray& location, int status) {
  // Built on StatusOnly, so a redirect's body and type are the plain status text.
  TReply reply = StatusOnly(status);
  reply.Location = location;
  return reply;
}

TVideoSite::TReply TVideoSite::TReply::With(TDelivery delivery) const {
  TReply reply = *this;
  reply.Delivery = delivery;
  return reply;
}

QByteArray TVideoSite::TRequest::Header(const QByteArray& name) const {
  // HeadReceived stores names lowercased, so the lookup lowercases too; a missing header gives an
  // empty array.
  const auto it = Headers.find(name.toLower());
  return it == Headers.end() ? QByteArray() : it->second;
}

// ---- the server

struct TVideoSite::TImpl {
  class TServer : public QTcpServer {
   public:
    explicit TServer(TImpl& site) : FSite(site) {}

   protected:
    // Overridden so that a TLS socket can take the descriptor before any byte is read.
    void incomingConnection(qintptr descriptor) override { FSite.Accept(descriptor); }

   private:
    TImpl& FSite;
  };

  TImpl(TVideoSite& owner, TScheme scheme) : Owner(owner), Scheme(scheme), Server(*this) {}

  void Accept(qintptr descriptor);
  void Attach(QTcpSocket* socket);
  void HeadReceived(QTcpSocket* socket, const QByteArray& head);
  TReply Answer(const TRequest& request) const;
  void Send(QTcpSocket* socket, const TReply& reply);

  TVideoSite& Owner;
  TScheme Scheme;
  QSslCertificate LeafCertificate;
  QSslKey LeafKey;
  std::map<QString, TVideo> Videos;
  std::map<QByteArray, TReply> Routes;
  std::vector<TRequest> Requests;
  // Last, so that its connections go before the state they use.
  TServer Server;
};

void TVideoSite::TImpl::Accept(qintptr descriptor) {
  if (Scheme == TScheme::Http) {
    // Parented to Server, so a socket not yet deleted goes with the site.
    auto* socket = new QTcpSocket(&Server);
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    Attach(socket);
    return;
  }
  auto* socket = new QSslSocket(&Server);
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    return;
  }
  // Identity is set before startServerEncryption; peer verification is off because clients present
  // no certificate.
  socket->setLocalCertificate(LeafCertificate);
  socket->setPrivateKey(LeafKey);
  socket->setPeerVerifyMode(QSslSocket::VerifyNone);
  Attach(socket);
  // Attach runs first so the error handler is connected before the handshake can fail.
  socket->startServerEncryption();
}

void TVideoSite::TImpl::Attach(QTcpSocket* socket) {
  // Shared by the readyRead handler, it keeps a partly received head across calls for as long as
  // the connection lives.
  auto buffer = std::make_shared<QByteArray>();
  QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  // A client that refuses the certificate ends the handshake with an error.
  QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
    // Errors on a connected socket leave its deletion to the disconnected signal.
    if (socket->state() != QAbstractSocket::ConnectedState) socket->deleteLater();
  });
  QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer] {
    *buffer += socket->readAll();
    // For "GET / HTTP/1.1\r\nHost: x\r\n\r\n", end is the position of the blank line's first CR,
    // so left(end) keeps the request line and headers.
    const qsizetype end = buffer->indexOf("\r\n\r\n");
    if (end < 0) return;
    // One request per connection: what follows the head is not read.
    QObject::disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    HeadReceived(socket, buffer->left(end));
  });
}

void TVideoSite::TImpl::HeadReceived(QTcpSocket* socket, const QByteArray& head) {
  TRequest request;
  // Split on LF only; trimmed drops the CR left at each line's end.
  const QList<QByteArray> lines = head.split('\n');
  // "GET /watch?v=a HTTP/1.1" gives Method GET and Target /watch?v=a; missing parts become empty.
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  request.Method = first.value(0);
  request.Target = first.value(1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon <= 0) continue;
    // emplace keeps the first value of a repeated header name.
    request.Headers.emplace(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
  }
  Requests.push_back(request);
  // The QPointer turns null if OnRequest's handler deletes the socket, and then nothing is sent.
  const QPointer<QTcpSocket> alive(socket);
  if (Owner.OnRequest) Owner.OnRequest(request);
  if (alive) Send(socket, Answer(request));
}

TVideoSite::TReply TVideoSite::TImpl::Answer(const TRequest& request) const {
  // An exact target, query included, outranks every video.
  if (const auto route = Routes.find(request.Target); route != Routes.end()) return route->second;
  const qsizetype mark = request.Target.indexOf('?');
  const QByteArray path = mark < 0 ? request.Target : request.Target.left(mark);
  const QByteArray query = mark < 0 ? QByteArray() : request.Target.mid(mark + 1);
  const auto video = [&](const QByteArray& key) -> const std::pair<const QString, TVideo>* {
    const std::optional<QByteArray> id = QueryValue(query, key);
    if (!id) return nullptr;
    const auto it = Videos.find(QString::fromLatin1(*id));
    return it == Videos.end() ? nullptr : &*it;
  };
  const auto made = [](int status, TDelivery delivery, const QByteArray& body, const QByteArray& type) {
    // A status outside 2xx replaces the body with the status text: PageStatus 503 yields "503
    // Service Unavailable\n".
    const TReply reply = status >= 200 && status <= 299 ? TReply::Ok(body, type) : TReply::StatusOnly(status);
    return reply.With(delivery);
  };
  if (path == "/watch") {
    if (const auto* v = video("v"))
      return made(v->second.PageStatus, v->second.PageDelivery, PageBody(v->first, v->second), "text/html");
  } else if (path == "/get_video_info") {
    if (const auto* v = video("video_id"))
      return made(v->second.InfoStatus, v->second.InfoDelivery, Owner.InfoBody(v->first, v->second), "text/plain");
  } else if (path == "/videoplayback") {
    const std::optional<QByteArray> itag = QueryValue(query, "itag");
    if (const auto* v = video("id"); v != nullptr && itag) {
      const std::vector<TStream>& streams = v->second.Streams;
      // The last of a format number, as the record's reader keeps the last.
      const auto it = std::find_if(streams.rbegin(), streams.rend(),
                                   [&](const TStream& s) { return QByteArray::number(s.Itag) == *itag; });
      if (it != streams.rend()) return it->Reply;
    }
  }
  // Anything unmatched, including a known path with an unknown id, gets 404.
  return TReply::StatusOnly(404);
}

void TVideoSite::TImpl::Send(QTcpSocket* socket, const TReply& reply) {
  const QByteArray& body = reply.Body;
  const qint64 length = reply.SendLength ? body.size() : -1;
  switch (reply.Delivery) {
    case TDelivery::Whole:
      // disconnectFromHost waits for pending writes, so the whole reply reaches the client before
      // the close.
      socket->write(Head(reply, length) + body);
      socket->disconnectFromHost();
      return;
    case TDelivery::Drop:
      // For a 10-byte body the head says 100000 bytes and 3 are sent before the close, so the
      // client sees an early end.
      socket->write(Head(reply, std::max<qint64>(DroppedLength, body.size() + 1)) + body.left(FirstChunkBytes));
      socket->disconnectFromHost();
      return;
    case TDelivery::Stall:
      // Announces at least 4 bytes, sends 3 and leaves the connection open with nothing more until
      // the client or the site ends it.
      socket->write(Head(reply, length < 0 ? -1 : std::max<qint64>(length, FirstChunkBytes + 1)) +
                    body.left(FirstChunkBytes));
      return;
    case TDelivery::Slow: {
      // Integer thirds: a 10-byte body goes out as 3, 3 and 4 bytes, the last part taking the
      // remainder.
      const qsizetype third = body.size() / 3;
      socket->write(Head(reply, length) + body.left(third));
      // The timers use the socket as context, so they are dropped if it is deleted first.
      QTimer::singleShot(SlowChunkGapMs, socket, [socket, part = body.mid(third, third)] { socket->write(part); });
      QTimer::singleShot(2 * SlowChunkGapMs, socket, [socket, part = body.mid(2 * third)] {
        socket->write(part);
        socket->disconnectFromHost();
      });
      return;
    }
  }
}

// ---- the face

TVideoSite::TVideoSite(TScheme scheme) : FImpl(std::make_unique<TImpl>(*this, scheme)) {
  if (scheme != TScheme::Http) {
    // Any TLS scheme other than Https takes the localhost identity.
    const QString leaf = scheme == TScheme::Https ? QStringLiteral("leaf-ip") : QStringLiteral("leaf-localhost");
    FImpl->LeafCertificate = QSslCertificate(ReadTestData(leaf + ".pem"), QSsl::Pem);
    FImpl->LeafKey = QSslKey(ReadTestData(leaf + ".key"), QSsl::Rsa, QSsl::Pem);
    if (FImpl->LeafCertificate.isNull() || FImpl->LeafKey.isNull())
      throw std::runtime_error("unreadable test TLS identity " + leaf.toStdString());
  }
  if (!FImpl->Server.listen(QHostAddress::LocalHost, 0))
    throw std::runtime_error("video site cannot listen: " + FImpl->Server.errorString().toStdString());
}

TVideoSite::~TVideoSite() = default;

quint16 TVideoSite::Port() const { return FImpl->Server.serverPort(); }

QString TVideoSite::Domain() const { return QStringLiteral("127.0.0.1:%1").arg(Port()); }

QString TVideoSite::BaseUrl() const {
  return (FImpl->Scheme == TScheme::Http ? QStringLiteral("http://") : QStringLiteral("https://")) + Domain();
}

QString TVideoSite::PageUrl(const QString& id) const { return BaseUrl() + QStringLiteral("/watch?v=") + id; }

QString TVideoSite::StreamUrl(const QString& id, int itag) const {
  return BaseUrl() + QStringLiteral("/videoplayback?id=%1&itag=%2").arg(id).arg(itag);
}

QByteArray TVideoSite::InfoTarget(const QString& id) { return "/get_video_info?video_id=" + id.toLatin1() + '&'; }

// Replaces any video already under that id.
void TVideoSite::AddVideo(const QString& id, const TVideo& video) { FImpl->Videos[id] = video; }

void TVideoSite::SetRoute(const QByteArray& target, const TReply& reply) { FImpl->Routes[target] = reply; }

QByteArray TVideoSite::PageBody(const QString& id, const TVideo& video) {
  QByteArray page = "<html><head>\n";
  // Without a Title no title tag is written; the title goes in unescaped.
  if (video.Title) page += "<meta name=\"title\" content=\"" + *video.Title + "\">\n";
  page += "<meta name=\"keywords\" content=\"k\">\n</head><body>\n";
  page += "<script>var c=\"video_id=" + id.toLatin1() + "&t=tok\";</script>\n</body></html>\n";
  return page;
}

QByteArray TVideoSite::InfoBody(const QString& id, const TVideo& video) const {
  // A set InfoBody is returned as is, and the streams are ignored.
  if (video.InfoBody) return *video.InfoBody;
  QList<QByteArray> entries;
  for (const TStream& stream : video.Streams) {
    // A stream's own Link outranks the site's stream address; ExtraPair follows the encoded url
    // unencoded.
    const QByteArray link = stream.Link ? *stream.Link : StreamUrl(id, stream.Itag).toLatin1();
    entries.append("url=" + Pct(link) + stream.ExtraPair + "&itag=" + QByteArray::number(stream.Itag));
  }
  // The entries, joined by commas, are encoded again as one value, so each stream's url ends up
  // encoded twice.
  return "status=ok&url_encoded_fmt_stream_map=" + Pct(entries.join(',')) + "&title=x";
}

QByteArray TVideoSite::Pct(const QByteArray& bytes) {
  // Qt leaves exactly A-Za-z0-9-._~ and writes a blank as %20.
  return bytes.toPercentEncoding();
}

const std::vector<TVideoSite::TRequest>& TVideoSite::Requests() const { return FImpl->Requests; }

QList<QByteArray> TVideoSite::Targets() const {
  QList<QByteArray> targets;
  for (const TRequest& request : FImpl->Requests) targets.append(request.Target);
  return targets;
}

QList<QByteArray> TVideoSite::DistinctTargets() const {
  QList<QByteArray> targets;
  for (const TRequest& request : FImpl->Requests)
    if (targets.isEmpty() || targets.back() != request.Target) targets.append(request.Target);
  return targets;
}

void TVideoSite::ClearRequests() { FImpl->Requests.clear(); }

QSslCertificate TVideoSite::TestCaCertificate() { return QSslCertificate(ReadTestData("ca.pem"), QSsl::Pem); }

// ---- helpers

bool PumpEventsUntil(const std::function<bool()>& done, int timeoutMs) {
  // Wakes the wait below even when nothing else happens.
  QTimer tick;
  // The 5 ms tick wakes processEvents, so done and the clock get checked even when nothing else
  // happens.
  tick.start(5);
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // Outside a running loop deleteLater waits for this.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return done();
}

TTrustTestCa::TTrustTestCa() : FSaved(QSslConfiguration::defaultConfiguration()) {
  // The default is kept for the destructor, and the test CA goes into a copy that then becomes the
  // default.
  QSslConfiguration trusting = FSaved;
  trusting.addCaCertificate(TVideoSite::TestCaCertificate());
  QSslConfiguration::setDefaultConfiguration(trusting);
}

// Restores the saved default, which drops the test CA again.
TTrustTestCa::~TTrustTestCa() { QSslConfiguration::setDefaultConfiguration(FSaved); }
