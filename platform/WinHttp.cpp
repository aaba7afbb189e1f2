#include "WinHttp.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <climits>

namespace {

const TWinHttpNetwork ProgramNetwork;
const TWinHttpNetwork* CurrentNetwork = nullptr;

// One manager for all instances, alive while any instance is: it then never
// outlives the application object the instances live under.
QNetworkAccessManager* SharedManager = nullptr;
int ManagerUsers = 0;

bool IsWebScheme(const QUrl& url) { return url.scheme() == u"http" || url.scheme() == u"https"; }

void ApplyProxy(QNetworkAccessManager& manager, const TWinHttpNetwork& network) {
  if (network.SystemProxy) {
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    manager.setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
  } else {
    manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  }
}

QNetworkRequest MakeRequest(const QUrl& url, const TWinHttpNetwork& network) {
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("[Tessalind]"));
  request.setRawHeader("Accept", "*/*");
  // Otherwise Qt asks for compression and inflates behind our back: sizes and
  // progress would count other bytes than the server's.
  request.setRawHeader("Accept-Encoding", "identity");
  // Qt adds an Accept-Language of the desktop's locale to every request that
  // has none, also when it is set empty (measured, Qt 6.4): the one value that
  // asks for no language, as a request without the header does.
  request.setRawHeader("Accept-Language", "*");
  // Said explicitly: a downgrade from https to http must fail.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  // Plain requests: no cookies kept from one site visit to the next.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setTransferTimeout(network.TransferTimeoutMs);
  return request;
}

}  // namespace

const TWinHttpNetwork& WinHttpNetwork() { return CurrentNetwork != nullptr ? *CurrentNetwork : ProgramNetwork; }

const TWinHttpNetwork* SetWinHttpNetwork(const TWinHttpNetwork* settings) {
  const TWinHttpNetwork* previous = CurrentNetwork;
  CurrentNetwork = settings;
  return previous;
}

WinHttp::WinHttp(QObject* parent) : QObject(parent) {
  if (ManagerUsers++ == 0) SharedManager = new QNetworkAccessManager();
}

WinHttp::~WinHttp() {
  if (FReply) DropReply(true);
  if (--ManagerUsers == 0) {
    delete SharedManager;
    SharedManager = nullptr;
  }
}

bool WinHttp::Busy() const { return FBusy; }

void WinHttp::Read() {
  if (FBusy) return;
  FBusy = true;
  FUserAborted = false;
  FQueued = TFinal::None;
  ++FSerial;
  FBody.clear();
  FClock.start();
  Start();
}

void WinHttp::Start() {
  const QUrl url(URL, QUrl::TolerantMode);
  // QNetworkAccessManager would also serve file:, qrc: and data: links.
  if (URL.isEmpty() || !url.isValid() || url.host().isEmpty() || !IsWebScheme(url)) {
    QueueFinal(TFinal::Error);
    return;
  }
  const TWinHttpNetwork& network = WinHttpNetwork();
  ApplyProxy(*SharedManager, network);
  FReply = SharedManager->get(MakeRequest(url, network));
  // No handler for authenticationRequired or sslErrors: a 401 and any
  // certificate fault end the request as errors.
  connect(FReply, &QNetworkReply::readyRead, this, &WinHttp::ReplyReadyRead);
  connect(FReply, &QNetworkReply::metaDataChanged, this, &WinHttp::ReplyHeaders);
  connect(FReply, &QNetworkReply::finished, this, &WinHttp::ReplyFinished);
}

void WinHttp::Abort() {
  if (!FBusy || FFinishing || FQueued == TFinal::Aborted) return;
  FUserAborted = true;
  // Disconnected first: abort() raises the reply's error and finished at
  // once, which would otherwise arrive as OnAnyError.
  if (FReply) DropReply(true);
  QueueFinal(TFinal::Aborted);
}

void WinHttp::ReplyHeaders() {
  // Refused by its announced length before any of the body comes.
  if (AnnouncedLength() > BodyLimit) {
    DropReply(true);
    QueueFinal(TFinal::Error);
  }
}

void WinHttp::ReplyReadyRead() {
  FBody += FReply->readAll();
  if (FBody.size() > BodyLimit) {
    DropReply(true);
    QueueFinal(TFinal::Error);
    return;
  }
  // Reported at every arrival: Qt's own progress signal holds back what
  // comes within its interval, so the bytes before a stall would show only
  // when the transfer has failed.
  ReportProgress();
}

void WinHttp::ReportProgress() {
  const std::function handler = OnProgress;
  if (!handler) return;
  const qint64 bytesReceived = FBody.size();
  const qint64 dataSize = std::max<qint64>(AnnouncedLength(), 0);
  const qint64 elapsedMs = FClock.elapsed();
  const int elapsed = int(elapsedMs / 1000);
  const int percent = dataSize > 0 ? int(std::clamp<qint64>(bytesReceived * 100 / dataSize, 0, 100)) : 0;
  const qint64 left = std::max<qint64>(dataSize - bytesReceived, 0);
  const int timeLeft =
      dataSize > 0 && bytesReceived > 0 ? int(std::min<qint64>(left * elapsed / bytesReceived, INT_MAX)) : 0;
  const double rate = elapsedMs > 0 ? double(bytesReceived) / 1024.0 / (double(elapsedMs) / 1000.0) : 0.0;
  handler(this, ContentType(), dataSize, bytesReceived, elapsed, timeLeft, percent, rate, FBody);
}

void WinHttp::ReplyFinished() {
  QNetworkReply* reply = FReply;
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299;
  if (ok) FBody += reply->readAll();
  const QString contentType = ContentType();
  DropReply(false);
  // A time-out comes as OperationCanceledError, like an abort; a user's
  // abort never gets here (its reply was disconnected first).
  if (!ok || FBody.size() > BodyLimit) {
    const std::function handler = OnAnyError;
    Finish([&] {
      if (handler) handler(this);
    });
    return;
  }
  const QByteArray body = std::move(FBody);
  FBody.clear();
  const std::function handler = OnDone;
  Finish([&] {
    if (handler) handler(this, contentType, body.size(), body);
  });
}

void WinHttp::DropReply(bool stopTransfer) {
  QNetworkReply* reply = FReply;
  FReply = nullptr;
  disconnect(reply, nullptr, this, nullptr);
  if (stopTransfer) reply->abort();
  reply->deleteLater();
}

void WinHttp::QueueFinal(TFinal kind) {
  const bool pending = FQueued != TFinal::None;
  FQueued = kind;  // an abort replaces a refusal not yet delivered
  if (pending) return;
  QMetaObject::invokeMethod(this, [this, serial = FSerial] { DeliverQueued(serial); }, Qt::QueuedConnection);
}

void WinHttp::DeliverQueued(quint64 serial) {
  if (serial != FSerial || FQueued == TFinal::None) return;
  const TFinal kind = FQueued;
  FQueued = TFinal::None;
  FBody.clear();
  const std::function handler = kind == TFinal::Aborted ? OnAborted : OnAnyError;
  Finish([&] {
    if (handler) handler(this);
  });
}

void WinHttp::Finish(const std::function<void()>& handler) {
  // The handler may destroy this component (the window closing).
  const QPointer<WinHttp> self(this);
  FFinishing = true;
  handler();
  if (!self) return;
  FFinishing = false;
  FBusy = false;
}

qint64 WinHttp::AnnouncedLength() const {
  if (!FReply) return -1;
  const QVariant length = FReply->header(QNetworkRequest::ContentLengthHeader);
  return length.isValid() ? length.toLongLong() : -1;
}

QString WinHttp::ContentType() const {
  if (!FReply) return {};
  return FReply->header(QNetworkRequest::ContentTypeHeader).toString();
}
