#pragma once

#include "fake_serial_port.h"
#include "serial/frame_codec.h"
#include "sim/unit_model.h"

#include <QObject>

namespace strovane::test {

// The simulated unit's model at the far end of a fake serial port, in this process: every frame written is decoded
// and handed to the model at the port's line speed, and the model's replies come back on the port in the next
// turn of the event loop, as a unit's would.
class ModelOnFakePort : public QObject {
  Q_OBJECT
 public:
  ModelOnFakePort(FakeSerialPort& port, const sim::UnitConfig& config = {}, const sim::Faults& faults = {});

  const sim::UnitModel& model() const { return model_; }
  // Replies on their way back.
  int repliesPending() const { return pending_; }
  // Every request payload decoded, with the line speed it came at.
  struct Heard {
    QByteArray payload;
    qint32 baud;
  };
  const QList<Heard>& heard() const { return heard_; }

 private:
  void onWritten(const QByteArray& bytes);

  FakeSerialPort& port_;
  sim::UnitModel model_;
  serial::FrameDecoder decoder_;
  QList<Heard> heard_;
  int pending_ = 0;
};

}  // namespace strovane::test
