/*
 * Turns SIGINT and SIGTERM into Qt signals. The constructor creates a Unix socket pair and watches
 * its read end with a QSocketNotifier. It installs a handler that only writes the signal number as
 * one byte to the other end, a call allowed inside a signal handler. onReadable reads that byte on
 * the event loop and emits terminated or interrupted.
 */
#include "cli/interrupt_signal.h"

#include <QSocketNotifier>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace strovane::cli {

namespace {
// File-level, so the C handler can reach it; -1 marks no pair, which the destructor checks.
int signalSockets[2] = {-1, -1};

extern "C" void onSignal(int number) {
  const char byte = char(number);
  [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
}

void handle(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // SA_RESTART resumes system calls the signal interrupts instead of failing them with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(number, &action, nullptr);
}
}  // namespace

InterruptSignal::InterruptSignal(QObject* parent) : QObject(parent) {
  // If the pair cannot be made, no handler is installed and both signals keep their default
  // action.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0)
    return;
  notifier_ = std::make_unique<QSocketNotifier>(signalSockets[1], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &InterruptSignal::onReadable);
  handle(SIGINT, onSignal);
  handle(SIGTERM, onSignal);
}

InterruptSignal::~InterruptSignal() {
  if (signalSockets[0] < 0)
    return;
  // Default actions return before the sockets close, so a late signal cannot write to a closed
  // descriptor.
  handle(SIGINT, SIG_DFL);
  handle(SIGTERM, SIG_DFL);
  notifier_.reset();
  ::close(signalSockets[0]);
  ::close(signalSockets[1]);
  signalSockets[0] = signalSockets[1] = -1;
}

void InterruptSignal::onReadable() {
  char byte = 0;
  if (::read(signalSockets[1], &byte, 1) != 1)
    return;
  // The next one is not waited for: the work may be stuck where a clean stop cannot reach it.
  handle(SIGINT, SIG_DFL);
  handle(SIGTERM, SIG_DFL);
  // The byte carries the signal number, which picks the Qt signal.
  if (byte == char(SIGTERM))
    Q_EMIT terminated();
  else
    Q_EMIT interrupted();
}

}  // namespace strovane::cli

#include "moc_interrupt_signal.cpp"
