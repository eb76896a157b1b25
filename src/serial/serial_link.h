#pragma once

#include "serial/frame_codec.h"

#include <QByteArray>
#include <QObject>

namespace strovane {

class DiagnosticLine;
class Pause;
class SerialPort;

// The framed link to the unit over the one serial port: sends payloads as frames, stopping a running poll
// first, and turns received bytes into replies, one frame per receive event.
class SerialLink : public QObject {
  Q_OBJECT
 public:
  // Receive activity indicator range: the progress bar steps 0..15 and wraps.
  static constexpr int ActivitySteps = 16;
  // Received bytes waiting for their receive events. A line that delivers faster than frames are handled loses
  // its oldest bytes past this, rather than the program its memory.
  static constexpr qsizetype MaxPending = 64 * 1024;

  SerialLink(SerialPort& port, Pause& pause, DiagnosticLine& diagnostics, QObject* parent = nullptr);

  // Frames the payload and writes it in one write. While polling runs, the stop-polling frame goes first
  // and the unit gets a short pause to stop. A failed write is reported on the diagnostic line.
  void sendserialmessage(const QByteArray& msg);

  // Writes an already framed message (the firmware block sender builds its own). Reports a failure on the
  // diagnostic line and returns false.
  bool writeFrame(const QByteArray& wireBytes);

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

  SerialPort& port_;
  Pause& pause_;
  DiagnosticLine& diagnostics_;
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
