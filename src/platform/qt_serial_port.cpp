#include "platform/qt_serial_port.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>

#include <termios.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

Q_LOGGING_CATEGORY(lcPort, "strovane.platform.serial", QtInfoMsg)

namespace strovane {

QtSerialPort::QtSerialPort(QObject* parent) : SerialPort(parent) {
  connect(&port_, &QSerialPort::readyRead, this, &SerialPort::readyRead);
  connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialPort::onError);
}

OpenResult QtSerialPort::open(const QString& devicePath) {
  if (port_.isOpen())
    close();
  port_.setPortName(devicePath);
  if (!port_.open(QIODevice::ReadWrite)) {
    const auto error = port_.error();
    lastError_ = port_.errorString();
    port_.clearError();
    switch (error) {
      case QSerialPort::DeviceNotFoundError:
        return {OpenError::NotFound, lastError_};
      case QSerialPort::PermissionError:
        return permissionProblem(devicePath);
      default:
        return {OpenError::Other, lastError_};
    }
  }
  port_.setBaudRate(settings_.baud);
  port_.setDataBits(QSerialPort::Data8);
  port_.setParity(QSerialPort::NoParity);
  port_.setStopBits(QSerialPort::OneStop);
  port_.setFlowControl(QSerialPort::NoFlowControl);
  askForLowLatency();
  Q_EMIT openChanged(true);
  return {};
}

// Qt reports a device this user may not open and one another program holds alike; the two call for different
// things from the technician.
OpenResult QtSerialPort::permissionProblem(const QString& devicePath) const {
#ifdef Q_OS_UNIX
  if (::access(QFile::encodeName(devicePath).constData(), R_OK | W_OK) != 0 && errno == EACCES)
    return {OpenError::PermissionDenied, QString::fromLocal8Bit(std::strerror(EACCES)), QFileInfo(devicePath).group()};
#endif
  return {OpenError::Busy, lastError_};
}

// USB serial adapters hold received bytes back for their latency timer (16 ms on common chips, longer than a whole
// block at 115200 baud), which stop-and-wait traffic feels on every block. The serial driver's low-latency flag
// hands them on at once. A driver or a pseudo-terminal that will not take it is no error.
void QtSerialPort::askForLowLatency() {
#ifdef Q_OS_LINUX
  serial_struct serial{};
  const int fd = int(port_.handle());
  if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) {
    qCDebug(lcPort) << "no low-latency mode on" << port_.portName();
    return;
  }
  serial.flags |= ASYNC_LOW_LATENCY;
  if (::ioctl(fd, TIOCSSERIAL, &serial) != 0)
    qCDebug(lcPort) << "the driver of" << port_.portName() << "refused low-latency mode";
#endif
}

void QtSerialPort::close() {
  if (!port_.isOpen())
    return;
  port_.close();
  port_.clearError();
  Q_EMIT openChanged(false);
}

bool QtSerialPort::isOpen() const { return port_.isOpen(); }

QString QtSerialPort::devicePath() const { return port_.portName(); }

void QtSerialPort::setLineSettings(const LineSettings& settings) {
  settings_ = settings;
  if (port_.isOpen())
    port_.setBaudRate(settings_.baud);
}

LineSettings QtSerialPort::lineSettings() const { return settings_; }

bool QtSerialPort::write(const QByteArray& bytes) {
  if (!port_.isOpen()) {
    lastError_ = QStringLiteral("the serial port is not open");
    return false;
  }
  // QSerialPort queues writes for the event loop. A message goes to the driver at once instead, so that the
  // pauses between messages happen on the line too and an acknowledged block is followed by the next without
  // a turn of the event loop. Whatever the driver does not take now is queued behind, in order. Elsewhere than
  // on Unix everything takes the queued path.
  qsizetype done = 0;
#ifdef Q_OS_UNIX
  if (port_.bytesToWrite() == 0) {
    const ssize_t n = ::write(int(port_.handle()), bytes.constData(), size_t(bytes.size()));
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      lastError_ = QString::fromLocal8Bit(std::strerror(errno));
      return false;
    }
    done = qMax<qsizetype>(n, 0);
  }
#endif
  if (done < bytes.size()) {
    const QByteArray rest = bytes.sliced(done);
    if (port_.write(rest) != rest.size()) {
      lastError_ = port_.errorString();
      return false;
    }
    port_.flush();
  }
  return true;
}

QByteArray QtSerialPort::readAll() { return port_.readAll(); }

void QtSerialPort::clearInput() {
  if (port_.isOpen()) {
    port_.readAll();
    port_.clear(QSerialPort::Input);
  }
}

void QtSerialPort::drain() {
  if (!port_.isOpen())
    return;
  port_.flush();
#ifdef Q_OS_UNIX
  ::tcdrain(int(port_.handle()));
#endif
}

QString QtSerialPort::errorString() const { return lastError_; }

void QtSerialPort::onError(QSerialPort::SerialPortError error) {
  if (error == QSerialPort::NoError)
    return;
  lastError_ = port_.errorString();
  // Failures to open are answered by open() itself; only a port lost while open is news. A device that is
  // unplugged fails as a resource; a pseudo-terminal or adapter whose far end hangs up reads end of file, which
  // Qt reports as a read error with whatever errno was left over, and keeps reporting on every turn of the
  // event loop. Either way the line is gone.
  qCDebug(lcPort) << "serial port error" << error << lastError_;
  if ((error == QSerialPort::ResourceError || error == QSerialPort::ReadError) && port_.isOpen()) {
    port_.close();
    port_.clearError();
    Q_EMIT vanished();
    Q_EMIT openChanged(false);
  }
}

}  // namespace strovane

#include "moc_qt_serial_port.cpp"
