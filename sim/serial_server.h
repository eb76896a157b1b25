#pragma once

#include "serial/frame_codec.h"
#include "sim/device_link.h"
#include "sim/faults.h"
#include "sim/precise_alarm.h"
#include "sim/pseudo_terminal.h"
#include "sim/unit_config.h"
#include "sim/unit_model.h"
#include "sim/wire_pace.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace strovane::sim {

class TraceLog;

// The simulated unit at the end of a serial line: a pseudo-terminal whose master side it serves with the
// framed protocol. Received bytes are unframed, each good frame goes to the unit model with the line speed
// the tool had set when the bytes were taken off the line, and the replies go back framed. While the unit polls, its
// status replies go out every UnitModel::PollInterval. With pacing on, bytes in both directions take the time the line
// speed gives them (10 bits a byte).
class SerialServer : public QObject {
  Q_OBJECT
 public:
  explicit SerialServer(const UnitConfig& config = {}, const Faults& faults = {}, QObject* parent = nullptr);
  ~SerialServer() override;

  void setPacing(bool on) { pacing_ = on; }
  // From the next frame on, the units fail as `faults` says.
  void setFaults(const Faults& faults);
  // Not owned; null for no trace.
  void setTrace(TraceLog* trace) { trace_ = trace; }

  // Opens the pseudo-terminal and, when linkPath is given, makes a symbolic link to it there.
  bool start(const QString& linkPath = {});
  QString errorString() const { return error_; }
  QString devicePath() const { return pty_.devicePath(); }
  QString linkPath() const { return link_.path(); }
  bool isOpen() const { return pty_.isOpen(); }
  // The line speed the tool has set, in baud.
  qint32 lineBaud() const { return pty_.baud(); }

  // Closes the pseudo-terminal and removes the link, as a unit whose cable is pulled.
  void closeLine();

  // The bench's units. The line starts with one unit plugged in (the one made from the constructor's config); a bench
  // that plays a sequence of units plugs in another, or one it had before (each keeps its state: a unit unplugged
  // mid-write still holds what it heard), and unplugs it. While none is plugged in, requests reach nobody and
  // nothing answers; the line itself stays open, as a serial adapter does on a bench with no unit on its cable.
  int plugIn(const UnitConfig& config);  // a new unit; its index
  void plugIn(int unit);
  void unplug();
  std::optional<int> plugged() const { return plugged_; }
  int unitCount() const { return int(units_.size()); }
  const UnitModel& unit(int index) const { return *units_.at(std::size_t(index)); }
  // The unit plugged in, or the last one that was.
  const UnitModel& model() const { return *units_.at(std::size_t(last_)); }

 Q_SIGNALS:
  // A frame with a good checksum has come, before the unit acts on it and answers: a test may stop the program
  // there, at a point it knows, with the request taken and no answer heard, or unplug the unit, which then never
  // hears it.
  void requestArrived(const QByteArray& request);
  // A frame with a good checksum has been handled; its replies (possibly none) are on their way.
  void requestHandled(const QByteArray& request, const QList<QByteArray>& replies);
  void lineClosed();

 private:
  struct Timed {
    WirePace::Clock::time_point due;
    QByteArray bytes;
  };

  void onReadable();
  void receive(const QByteArray& bytes, qint32 baud);
  void handleFrame(const serial::FrameContent& frame, qint32 baud);
  void poll();
  void send(const QList<QByteArray>& replies);
  void transmit(const QByteArray& wireBytes);
  void writeOut(const QByteArray& wireBytes);
  void flushWrites();
  void schedulePaced();
  void releasePaced();
  QByteArray lineNoise(int count);

  std::vector<std::unique_ptr<UnitModel>> units_;
  std::optional<int> plugged_;
  int last_ = 0;
  Faults faults_;
  PseudoTerminal pty_;
  DeviceLink link_;
  std::unique_ptr<QSocketNotifier> readable_;
  std::unique_ptr<QSocketNotifier> writable_;
  serial::FrameDecoder decoder_;
  QByteArray unsent_;
  QTimer pollTimer_;
  bool pacing_ = false;
  WirePace inbound_;
  WirePace outbound_;
  std::deque<Timed> leaving_;
  std::optional<WirePace::Clock::time_point> answerFrom_;  // while a paced request is handled: when it arrives
  PreciseAlarm paceAlarm_;
  TraceLog* trace_ = nullptr;
  quint32 noise_ = 0;
  QString error_;
};

}  // namespace strovane::sim
