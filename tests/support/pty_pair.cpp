/*
 * Opens a non-blocking pseudo-terminal master and keeps the slave side open and raw. read() runs a
 * local event loop until enough bytes arrive or time runs out, and write() blocks, polling in
 * short steps. writeQueued() leaves its bytes to a write notifier, which drains them as the line
 * takes more. hangUp() closes everything and also runs in the destructor.
 */
#include "pty_pair.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <utility>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace strovane::test {

PtyPair::PtyPair() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  // Any failure leaves master_ at -1, so ok() is false and writeQueued() does nothing.
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    master_ = -1;
    return;
  }
  slavePath_ = QString::fromLocal8Bit(ptsname(master_));
  // Holding the slave side open keeps the master readable between the tool's opens, and lets the line be
  // raw before the tool sets it up.
  slaveHold_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
  termios tio{};
  tcgetattr(slaveHold_, &tio);
  cfmakeraw(&tio);
  tcsetattr(slaveHold_, TCSANOW, &tio);
}

PtyPair::~PtyPair() { hangUp(); }

void PtyPair::hangUp() {
  writable_.reset();
  queued_.clear();
  if (slaveHold_ >= 0)
    ::close(std::exchange(slaveHold_, -1));
  if (master_ >= 0)
    ::close(std::exchange(master_, -1));
}

QByteArray PtyPair::read(qsizetype count, std::chrono::milliseconds timeout) {
  QByteArray got;
  auto drain = [&] {
    char buffer[512];
    ssize_t n;
    // Stops at count, or when the non-blocking read returns 0 or fails (EAGAIN when nothing
    // waits).
    while (got.size() < count && (n = ::read(master_, buffer, sizeof buffer)) > 0)
      got.append(buffer, n);
  };
  drain();
  if (got.size() >= count)
    return got;
  QEventLoop loop;
  QSocketNotifier readable(master_, QSocketNotifier::Read);
  QObject::connect(&readable, &QSocketNotifier::activated, &loop, [&] {
    drain();
    if (got.size() >= count)
      loop.quit();
  });
  // Whichever comes first ends the loop, enough bytes or the time-out, so fewer than count bytes
  // may come back.
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  loop.exec();
  return got;
}

void PtyPair::writeQueued(const QByteArray& bytes) {
  if (master_ < 0)
    return;
  queued_ += bytes;
  if (!writable_) {
    writable_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Write);
    QObject::connect(writable_.get(), &QSocketNotifier::activated, writable_.get(), [this] {
      ssize_t n = 0;
      // Writes as much as the master takes; an error other than EAGAIN or EINTR drops whatever is
      // still queued.
      while (!queued_.isEmpty() && (n = ::write(master_, queued_.constData(), size_t(queued_.size()))) > 0)
        queued_.remove(0, n);
      if (n < 0 && errno != EAGAIN && errno != EINTR)
        queued_.clear();
      // Enabled only while bytes wait, so an idle, writable master does not keep waking the loop.
      writable_->setEnabled(!queued_.isEmpty());
    });
  }
  writable_->setEnabled(true);
}

void PtyPair::write(const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
    if (n > 0)
      done += n;
    else {
      // When nothing was written, waits up to 100 ms for room and tries again; returns only once
      // every byte is out.
      pollfd pfd{master_, POLLOUT, 0};
      ::poll(&pfd, 1, 100);
    }
  }
}

}  // namespace strovane::test
