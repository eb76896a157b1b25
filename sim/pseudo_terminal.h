#pragma once

#include <QString>
#include <QtGlobal>

// A pseudo-terminal that stands for the unit's end of a serial cable. The simulator reads and writes the
// master side; the tool opens the device path like a serial port. The simulator also holds the device
// open itself, so the master never sees the tool's closes (no EIO between opens) and the line settings the
// tool chose stay readable.
namespace strovane::sim {

class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  ~PseudoTerminal() { close(); }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Opens a new pseudo-terminal in raw mode; false with errorString() on failure.
  bool open();
  void close();
  bool isOpen() const { return master_ >= 0; }

  int masterFd() const { return master_; }
  QString devicePath() const { return devicePath_; }
  QString errorString() const { return error_; }

  // The output line speed set on the device now (by the tool), in baud; 0 when unknown.
  qint32 baud() const;

 private:
  int master_ = -1;
  int device_ = -1;  // the simulator's own hold on the device side
  QString devicePath_;
  QString error_;
};

}  // namespace strovane::sim
