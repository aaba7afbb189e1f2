// The HTTP client component of the download road: one request at a time,
// four single-handler events, exactly one final event per Read, delivered
// after Read has returned.
//
// What it promises:
// - Read does nothing while Busy. Busy holds from Read until the handler of
//   the final event (OnDone, OnAnyError or OnAborted) has returned, so a Read
//   from inside that handler is ignored; chain requests through a posted
//   event. No OnProgress comes after the final event.
// - Only http and https are fetched; any other scheme, an empty or an invalid
//   URL ends in OnAnyError (queued, never inside Read).
// - Requests carry the user agent "[Tessalind]", "Accept: */*",
//   "Accept-Encoding: identity" (bodies arrive as served, byte counts true)
//   and "Accept-Language: *" (Qt sends one in any case), besides Qt's Host
//   and Connection; nothing else, no cookies, referrer or credentials.
// - OnProgress comes each time body bytes arrive, so the bytes before a
//   stall are shown while it lasts.
// - Redirects are followed unless they lead from https to http or away from
//   http(s); certificates are always checked; a 401 fails (no credentials).
// - OnDone only for a complete body with status 200-299; every other ending
//   (error status, refused or lost connection, TLS failure, a transfer that
//   stalls longer than the time-out, a body above BodyLimit) is OnAnyError.
// - Abort ends a running request with OnAborted alone.
// All instances share one QNetworkAccessManager of the application; events
// come on the thread that called Read (the UI thread).
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// How transfers reach the network. Tests shorten the time-out and keep an
// environment proxy from capturing the loopback interface.
struct TWinHttpNetwork {
  // A transfer with no data moving for this long fails.
  int TransferTimeoutMs = 60000;
  // The desktop's proxy settings; false: straight connections.
  bool SystemProxy = true;
};

// The settings in use: the program's unless replaced.
const TWinHttpNetwork& WinHttpNetwork();
// Replaces them (nullptr restores the program's) and returns the ones
// replaced. Applies to requests started afterwards.
const TWinHttpNetwork* SetWinHttpNetwork(const TWinHttpNetwork* settings);

class WinHttp : public QObject {
  Q_OBJECT

 public:
  // Pages and information records are small; a larger body is a hostile or
  // broken server, refused before it fills the memory.
  static constexpr qint64 PageBodyLimit = qint64(16) << 20;
  // Streams are held in memory whole until they are saved: generous for a
  // long high-definition video, still bounded.
  static constexpr qint64 StreamBodyLimit = qint64(4) << 30;

  explicit WinHttp(QObject* parent = nullptr);
  ~WinHttp() override;

  QString URL;
  // Bodies above this many bytes end in OnAnyError.
  qint64 BodyLimit = PageBodyLimit;

  // Starts fetching URL; does nothing while Busy.
  void Read();
  // Ends the running request with OnAborted; does nothing when not Busy.
  void Abort();
  // From Read until the final event's handler has returned.
  bool Busy() const;

  // The body is valid only during the call.
  std::function<void(WinHttp*, const QString& contentType, qint64 fileSize, const QByteArray& body)> OnDone;
  // Sizes in bytes (dataSize 0 while unknown), times in whole seconds since
  // Read, percentsDone 0-100 (0 while the size is unknown), transferRate in
  // KB/s; partial is the body so far, valid only during the call.
  std::function<void(WinHttp*, const QString& contentType, qint64 dataSize, qint64 bytesRead, int elapsedTime,
                     int estimatedTimeLeft, int percentsDone, double transferRate, const QByteArray& partial)>
      OnProgress;
  std::function<void(WinHttp*)> OnAnyError;
  std::function<void(WinHttp*)> OnAborted;

 private:
  enum class TFinal { None, Error, Aborted };

  void Start();
  void ReplyHeaders();
  void ReplyReadyRead();
  // OnProgress for the body received so far.
  void ReportProgress();
  void ReplyFinished();
  // Detaches the running reply (no signal of it reaches us afterwards) and,
  // when asked, stops its transfer.
  void DropReply(bool stopTransfer);
  // A final event with no reply behind it: delivered from the event loop.
  void QueueFinal(TFinal kind);
  void DeliverQueued(quint64 serial);
  // Runs the final handler, then ends Busy (unless the handler destroyed us).
  void Finish(const std::function<void()>& handler);
  QString ContentType() const;
  // The running reply's Content-Length; -1 when none was sent.
  qint64 AnnouncedLength() const;

  QPointer<QNetworkReply> FReply;
  QByteArray FBody;
  QElapsedTimer FClock;
  bool FBusy = false;
  bool FUserAborted = false;
  // Inside the final handler: the request is over, Abort has nothing to do.
  bool FFinishing = false;
  TFinal FQueued = TFinal::None;
  // Tells a queued delivery whether it still belongs to the current Read.
  quint64 FSerial = 0;
};
