#pragma once

#include <QObject>
#include <QString>

namespace strovane {

// Who uses the serial line: the technician's commands from the panels, a firmware upload, or a production run.
enum class LineUser { Technician, Upload, Run };

// "a firmware upload", as a message names the user that holds the line.
QString describe(LineUser user);

// Gives the serial line to one user at a time. The technician holds it whenever nobody else does; an upload or a
// production run takes it from the technician for its whole length, from its first message to its last, and gives
// it back when it ends, however it ends. Whoever does not hold the line cannot send on it, open, close or reopen
// the port, or change its speed: the link and the port selection ask here before they act, whatever was clicked
// or called.
class LineOwner : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  LineUser holder() const { return holder_; }
  bool holds(LineUser user) const { return holder_ == user; }
  bool technicianHolds() const { return holder_ == LineUser::Technician; }

  // An upload or a run takes the line from the technician; false when another upload or run holds it.
  bool take(LineUser user);
  // The holder gives the line back to the technician; anyone else's call changes nothing.
  void giveBack(LineUser user);

 Q_SIGNALS:
  void holderChanged(strovane::LineUser holder);

 private:
  LineUser holder_ = LineUser::Technician;
};

}  // namespace strovane
