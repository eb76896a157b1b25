#pragma once

#include "platform/serial_port.h"

#include <QHash>
#include <QList>

namespace strovane::test {

// A serial port whose devices, failures and received bytes a test sets up, and whose writes it reads back.
class FakeSerialPort final : public SerialPort {
  Q_OBJECT
 public:
  enum class Device { Present, Busy, Forbidden };

  void addDevice(const QString& path, Device device = Device::Present) { devices_[path] = device; }
  void removeDevice(const QString& path) { devices_.remove(path); }

  OpenResult open(const QString& devicePath) override;
  void close() override;
  bool isOpen() const override { return open_; }
  QString devicePath() const override { return path_; }
  void setLineSettings(const LineSettings& settings) override { settings_ = settings; }
  LineSettings lineSettings() const override { return settings_; }
  bool write(const QByteArray& bytes) override;
  QByteArray readAll() override { return std::exchange(input_, {}); }
  void clearInput() override { input_.clear(); }
  void drain() override {}
  QString errorString() const override { return error_; }

  // Bytes from the unit: queued and announced as a real port does.
  void feed(const QByteArray& bytes);
  // The device disappears while open.
  void vanish();
  void setFailWrites(bool fail) { failWrites_ = fail; }

  QList<QByteArray> writes;       // each write as it was made

 Q_SIGNALS:
  // A write has been taken; a unit at the far end may answer it.
  void wrote(const QByteArray& bytes);

 public:
  QByteArray written() const;     // all writes joined
  QStringList openAttempts;       // device paths in the order tried
  QList<LineSettings> openedWith;  // line settings of each successful open

 private:
  QHash<QString, Device> devices_;
  LineSettings settings_;
  QString path_;
  QString error_;
  QByteArray input_;
  bool open_ = false;
  bool failWrites_ = false;
};

}  // namespace strovane::test
