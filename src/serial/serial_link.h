#pragma once

#include "serial/frame_codec.h"
#include "serial/line_owner.h"

#include <QByteArray>
#include <QObject>

namespace strovane {

class DiagnosticLine;
class Pause;
class SerialPort;

// The framed link to the unit over the one serial port: sends payloads as frames, stopping a running poll
// first, and turns received bytes into replies, one frame per receive event. Only the user that holds the line
// (LineOwner) may send on it; a send by anyone else is refused and nothing is written.
class SerialLink : public QObject {
  Q_OBJECT
 public:
  // Receive activity indicator range: the progress bar steps 0..15 and wraps.
  static constexpr int ActivitySteps = 16;
  // Received bytes waiting for their receive events. A line that delivers faster than frames are handled loses
  // its oldest bytes past this, rather than the program its memory.
  static constexpr qsizetype MaxPending = 64 * 1024;

  SerialLink(SerialPort& port, Pause& pause, DiagnosticLine& diagnostics, LineOwner& owner, QObject* parent = nullptr);

  // Frames the payload and writes it in one write. While polling runs, the stop-polling frame goes first
  // and the unit gets a short pause to stop. False, with nothing written, unless `user` holds the line; a failed
  // write is reported on the diagnostic line and returns false too.
  bool send(LineUser user, const QByteArray& payload);

  // Writes an already framed message (the firmware block sender builds its own), for the holder of the line
  // only. Reports a failed write on the diagnostic line and returns false.
  bool writeFrame(LineUser user, const QByteArray& wireBytes);

  // Whether `user` holds the line now, and so may send.
  bool heldBy(LineUser user) const { return owner_.holds(user); }

  // The polling flag: set when a status reply arrives, cleared by any send.
  bool polling() const { return polling_; }
  void setPolling(bool on);

  // While an Ethernet module answers discovery, serial input is discarded.
  void setInputGated(bool gated) { inputGated_ = gated; }
  bool inputGated() const { return inputGated_; }

  int activity() const { return activity_; }

  // SerialReply: the payload of the last good reply, checksum removed.
  const QByteArray& serialReply() const { return serialReply_; }

  const serial::FrameDecoder& decoder() const { return decoder_; }

  // One receive event: reads bytes until one frame is complete and handles it; the rest wait for the next
  // event, which is queued at once. Runs by itself when bytes arrive; public so that a test can step it.
  void receiveEvent();
  // Runs receive events until every byte that has arrived so far is through.
  void drainReceived();

 Q_SIGNALS:
  void pollingChanged(bool polling);
  void activityChanged(int value);
  // A good reply of at least two bytes (address and type) has been stored in serialReply().
  void replyReceived(const QByteArray& payload);

 private:
  void onReadyRead();
  void takeFromPort();
  void scheduleReceiveEvent();
  void handleFrame(const serial::FrameContent& frame);
  bool writeOrReport(const QByteArray& bytes);
  bool mayWrite(LineUser user) const;

  SerialPort& port_;
  Pause& pause_;
  DiagnosticLine& diagnostics_;
  LineOwner& owner_;
  serial::FrameDecoder decoder_;
  QByteArray pending_;  // read from the port, not yet through the decoder
  QByteArray serialReply_;
  bool eventQueued_ = false;
  bool receiving_ = false;
  bool polling_ = false;
  bool inputGated_ = false;
  int activity_ = 0;
};

}  // namespace strovane
