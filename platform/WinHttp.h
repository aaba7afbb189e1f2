// The HTTP client component of the download road: one request at a time,
// four single-handler events, exactly one final event per Read, delivered
// after Read has returned.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;

class WinHttp : public QObject {
  Q_OBJECT

 public:
  explicit WinHttp(QObject* parent = nullptr);
  ~WinHttp() override;

  QString URL;

  // Starts fetching URL; does nothing while Busy.
  void Read();
  // Ends the running request with OnAborted; does nothing when not Busy.
  void Abort();
  // From Read until the final event's handler has returned.
  bool Busy() const;

  // The body is valid only during the call.
  std::function<void(WinHttp*, const QString& contentType, qint64 fileSize, const QByteArray& body)> OnDone;
  std::function<void(WinHttp*, const QString& contentType, qint64 dataSize, qint64 bytesRead, int elapsedTime,
                     int estimatedTimeLeft, int percentsDone, double transferRate, const QByteArray& partial)>
      OnProgress;
  std::function<void(WinHttp*)> OnAnyError;
  std::function<void(WinHttp*)> OnAborted;
};
