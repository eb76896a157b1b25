/*
 * A SerialPort over QSerialPort, always opened with 8 data bits, no parity, one stop bit and no
 * flow control. On Unix, writes go straight to the driver. A port lost while open is closed and
 * reported through vanished and openChanged.
 */
#pragma once

#include "platform/serial_port.h"

#include <QSerialPort>

namespace strovane {

class QtSerialPort final : public SerialPort {
  Q_OBJECT
 public:
  explicit QtSerialPort(QObject* parent = nullptr);

  OpenResult open(const QString& devicePath) override;
  void close() override;
  bool isOpen() const override;
  QString devicePath() const override;
  void setLineSettings(const LineSettings& settings) override;
  LineSettings lineSettings() const override;
  bool write(const QByteArray& bytes) override;
  QByteArray readAll() override;
  void clearInput() override;
  void drain() override;
  QString errorString() const override;

 private:
  void onError(QSerialPort::SerialPortError error);
  void askForLowLatency();
  OpenResult permissionProblem(const QString& devicePath) const;

  QSerialPort port_;
  // Kept while the port is closed and applied by open(). setLineSettings() also changes the baud
  // rate of an open port at once.
  LineSettings settings_;
  QString lastError_;
};

}  // namespace strovane
