#pragma once

#include "platform/line_settings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace strovane {

enum class OpenError {
  None,
  NotFound,          // no such device: the port is not listed
  PermissionDenied,  // exists, but this user may not open it
  Busy,              // exists, but another program holds it
  Other,
};

struct OpenResult {
  OpenResult() = default;
  OpenResult(OpenError e, QString m, QString group = {}) : error(e), message(std::move(m)), deviceGroup(std::move(group)) {}

  OpenError error = OpenError::None;
  QString message;
  QString deviceGroup;  // for PermissionDenied: the group that may open the device, when known
  bool ok() const { return error == OpenError::None; }
};

// The one serial port of the tool. Line settings belong to the port and survive close and reopen.
// Received bytes are announced with readyRead() and taken with readAll().
class SerialPort : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  virtual OpenResult open(const QString& devicePath) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  virtual QString devicePath() const = 0;

  virtual void setLineSettings(const LineSettings& settings) = 0;
  virtual LineSettings lineSettings() const = 0;

  // Hands the bytes to the line at once. False, with errorString(), when the port cannot take them.
  virtual bool write(const QByteArray& bytes) = 0;
  virtual QByteArray readAll() = 0;
  virtual void clearInput() = 0;
  // Waits until what has been written has left for the line (a few milliseconds at most for a message), so that
  // the line speed can change behind it.
  virtual void drain() = 0;
  virtual QString errorString() const = 0;

 Q_SIGNALS:
  void readyRead();
  void openChanged(bool open);
  // The device went away while open (a USB adapter pulled out, the far end of a pseudo-terminal closed).
  // The port has already been closed when this is emitted, and openChanged(false) follows, so that whoever
  // hears of the close knows why. Whatever error the port met on the way is a symptom of that, not news of
  // its own.
  void vanished();
};

}  // namespace strovane
