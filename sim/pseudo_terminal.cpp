#include "sim/pseudo_terminal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace strovane::sim {

namespace {
struct SpeedEntry {
  speed_t code;
  qint32 baud;
};
constexpr SpeedEntry Speeds[] = {
    {B300, 300},       {B600, 600},       {B1200, 1200},     {B2400, 2400},     {B4800, 4800},
    {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
    {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

QString systemError(const char* what) {
  return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}
}  // namespace

bool PseudoTerminal::open() {
  close();
  // Neither end is handed to a program started from here (a tool under test): the line must go when it is closed.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) {
    error_ = systemError("posix_openpt");
    return false;
  }
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    error_ = systemError("unlockpt");
    close();
    return false;
  }
  const char* name = ptsname(master_);
  device_ = name ? ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (device_ < 0) {
    error_ = systemError("open pseudo-terminal device");
    close();
    return false;
  }
  devicePath_ = QString::fromLocal8Bit(name);
  termios tio{};
  tcgetattr(device_, &tio);
  cfmakeraw(&tio);
  // Until the tool sets a speed, the line runs at the tool's usual working speed.
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  tcsetattr(device_, TCSANOW, &tio);
  return true;
}

void PseudoTerminal::close() {
  if (device_ >= 0)
    ::close(device_);
  if (master_ >= 0)
    ::close(master_);
  device_ = master_ = -1;
}

qint32 PseudoTerminal::baud() const {
  termios tio{};
  if (device_ < 0 || tcgetattr(device_, &tio) != 0)
    return 0;
  const speed_t code = cfgetospeed(&tio);
  for (const SpeedEntry& entry : Speeds)
    if (entry.code == code)
      return entry.baud;
  return 0;
}

}  // namespace strovane::sim
