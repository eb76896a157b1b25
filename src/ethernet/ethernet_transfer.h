#pragma once

#include "platform/progress_estimate.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace strovane {

class Clock;
class Dialogs;
class EthernetMonitor;
class Timer;
class TimerFactory;
class UdpEndpoint;
class UdpFactory;
struct Datagram;

// The Ethernet module's firmware upload: the image beside the program goes to the captured bootloader in 24-byte
// program blocks, each sent when the one before has been acknowledged. A state machine on the acknowledgements
// and one time-out: a block unanswered for AckTimeout stops the transfer with a message. There is no resend,
// since the bootloader may already hold a block whose acknowledgement was lost.
class EthernetTransfer : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds AckTimeout{3000};
  static inline const QString ImageFileName = QStringLiteral("Ethernet 2.1.6.cry");
  static inline const QString ProgramCaption = QStringLiteral("Program");

  EthernetTransfer(UdpFactory& udp, TimerFactory& timers, Dialogs& dialogs, const EthernetMonitor& monitor,
                   QStringList imageFolders, const Clock& clock, QObject* parent = nullptr);
  ~EthernetTransfer() override;

  // Binds the program socket; false when it cannot be bound.
  bool start();

  // CommandEthernetProgram_Click. Ignored while a transfer runs.
  void CommandEthernetProgram_Click();
  // A second without a status reply: the button reads "Program" again.
  void bootloaderLost();

  // The sequence number the next block carries, 1 to 30000; 0 while no transfer runs.
  qint16 EthernetBlockNumber() const { return blockNumber_; }
  qint16 EthernetBlockCount() const { return blockCount_; }
  qint16 EthernetAckCode() const { return ackCode_; }
  bool running() const { return blockNumber_ != 0; }
  const QString& programCaption() const { return caption_; }
  UdpEndpoint& programEndpoint() { return *UDP_EthernetProgram; }
  Timer& ackTimer() { return *ackTimeout_; }
  QString errorString() const;
  // The rate and the time left of the latest transfer.
  const ProgressEstimate& estimate() const { return estimate_; }

 Q_SIGNALS:
  void changed();
  void progress(int sent, int total);
  void finished(bool completed);

 private:
  void onDatagram(const Datagram& datagram);
  void sendBlock();
  void onAckTimeout();
  void end(bool completed);
  void setCaption(const QString& caption);
  void refuse(const QString& where, const QString& problem);
  QString programmedCaption() const;

  Dialogs& dialogs_;
  const EthernetMonitor& monitor_;
  QStringList imageFolders_;
  const Clock& clock_;
  ProgressEstimate estimate_;
  std::unique_ptr<UdpEndpoint> UDP_EthernetProgram;
  std::unique_ptr<Timer> ackTimeout_;
  QByteArray image_;
  int block_ = 0;  // k: the block of the image sent last, from 1; does not wrap
  qint16 blockNumber_ = 0;
  qint16 blockCount_ = 0;
  qint16 ackCode_ = 0;
  QString caption_ = ProgramCaption;
};

}  // namespace strovane
