#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QString>

// The simulator's record of the traffic it decodes: one JSON object a line, written as each request arrives.
//
//   {"time":"2025-03-01T10:00:00.123Z","elapsed_us":5321,"link":"serial","baud":115200,
//    "payload":"FA11000005","checksum":"10","checksum_ok":true}
//   {"time":"...","elapsed_us":...,"link":"udp","port":16388,"from":"127.0.0.1:40211","payload":"5AA5..."}
//
// time is UTC with milliseconds, elapsed_us the microseconds since the log was opened (monotonic); payload
// is upper-case hexadecimal without separators: for serial frames the content without its checksum byte
// (escaping undone), for datagrams the whole datagram; port is the simulator's port that received it.
namespace strovane::sim {

class TraceLog {
 public:
  // Creates or empties the file. False when it cannot be written (see errorString()).
  bool open(const QString& path);
  bool isOpen() const { return file_.isOpen(); }
  QString errorString() const { return file_.errorString(); }

  // A serial frame as decoded: payload and checksum byte, and the line speed at that moment.
  void serialRequest(const QByteArray& frameContent, qint32 baud);
  void datagram(quint16 localPort, const QHostAddress& from, quint16 fromPort, const QByteArray& bytes);

 private:
  void writeLine(QByteArray json);

  QFile file_;
  QElapsedTimer started_;
};

}  // namespace strovane::sim
