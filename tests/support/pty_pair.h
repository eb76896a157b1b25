#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

class QSocketNotifier;

namespace strovane::test {

// A pseudo-terminal whose far end the test holds: the tool opens slavePath() like a serial port, the test
// reads what it writes and answers through the master side.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0; }
  QString slavePath() const { return slavePath_; }
  // Reads from the master side until `count` bytes have come or the time-out passes, letting Qt events
  // run meanwhile so the tool can keep writing.
  QByteArray read(qsizetype count, std::chrono::milliseconds timeout);
  void write(const QByteArray& bytes);
  // Returns at once; the bytes go out, after any still waiting, each time the master side can take more while Qt
  // events run, so that a flood larger than the line's buffer reaches a tool on this thread.
  void writeQueued(const QByteArray& bytes);
  // Closes both ends the test holds, as a unit whose cable is pulled: the tool's side hangs up.
  void hangUp();

 private:
  int master_ = -1;
  int slaveHold_ = -1;
  QString slavePath_;
  QByteArray queued_;
  std::unique_ptr<QSocketNotifier> writable_;
};

}  // namespace strovane::test
