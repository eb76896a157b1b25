/*
 * Listens to every write on the fake port and feeds its bytes one at a time to a frame decoder.
 * Each frame with a good checksum goes to the model, with the baud the port is set to at that
 * moment. Each reply is framed and queued to the event loop, and pending_ counts it until it runs.
 */
#include "model_on_fake_port.h"

namespace strovane::test {

ModelOnFakePort::ModelOnFakePort(FakeSerialPort& port, const sim::UnitConfig& config, const sim::Faults& faults)
    : port_(port), model_(config, faults) {
  connect(&port_, &FakeSerialPort::wrote, this, &ModelOnFakePort::onWritten);
}

void ModelOnFakePort::onWritten(const QByteArray& bytes) {
  const qint32 baud = port_.lineSettings().baud;
  for (char byte : bytes) {
    const std::optional<serial::FrameContent> frame = decoder_.push(byte);
    // Bytes that end no frame, and frames with a bad checksum, leave no trace in heard_ and get no
    // reply.
    if (!frame || !frame->checksumOk())
      continue;
    const QByteArray payload = frame->payload();
    heard_.append({payload, baud});
    const sim::Outcome outcome = model_.handle(payload, baud);
    for (const QByteArray& reply : outcome.replies) {
      ++pending_;
      QMetaObject::invokeMethod(
          this,
          [this, wire = serial::encodeFrame(reply)] {
            --pending_;
            // A reply whose turn comes after the port was closed is dropped, though it is still
            // taken off pending_.
            if (port_.isOpen())
              port_.feed(wire);
          },
          Qt::QueuedConnection);
    }
  }
}

}  // namespace strovane::test

#include "moc_model_on_fake_port.cpp"
