#pragma once

#include "ethernet/ethernet_modules.h"
#include "platform/block_outcome.h"
#include "platform/progress_estimate.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace strovane {

class Clock;
class EthernetMonitor;
class Timer;
class TimerFactory;
class UdpEndpoint;
class UdpFactory;
struct Datagram;

// How a transfer to the Ethernet module ended.
using TransferOutcome = BlockOutcome;

// The Ethernet module's firmware upload: the image beside the program goes to a module's captured bootloader (the
// chosen one, or the one given) in 24-byte program blocks, each sent when the one before has been acknowledged. A transfer is bound to
// the module it started with (its identity, address and interface) to its end, whatever other modules say or
// whichever is chosen meanwhile. A block counts as acknowledged by any 19-byte answer from that module's address (or
// the address its bootloader answers from now) while it is outstanding, unless the answer repeats another block's header (a duplicate or a late one); anyone else's
// answers are ignored. Several transfers, each bound to a module of its own, share the one program socket: each takes
// the answers from its module's address. A state
// machine on the acknowledgements and one time-out: a block unanswered for AckTimeout stops the transfer. There is
// no resend, since the bootloader may already hold a block whose acknowledgement was lost. A transfer ends with a
// TransferOutcome.
class EthernetTransfer : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds AckTimeout{3000};
  static inline const QString ImageFileName = QStringLiteral("Ethernet 2.1.6.cry");

  // `programSocket` (bound by its owner) sends the blocks and takes the acknowledgements.
  EthernetTransfer(UdpEndpoint& programSocket, TimerFactory& timers, const EthernetMonitor& monitor,
                   QStringList imageFolders, const Clock& clock, QObject* parent = nullptr);
  ~EthernetTransfer() override;

  // The image a transfer of `imagePath` would send (empty: "Ethernet 2.1.6.cry" found in the image folders),
  // checked: its bytes, or the problem in words and where it was looked for.
  struct CheckedImage {
    std::optional<QByteArray> bytes;
    QString where;
    QString problem;
    // The message a refused image is shown with.
    TransferOutcome refusal() const;
  };
  static CheckedImage checkImage(const QString& imagePath, const QStringList& imageFolders);

  // Sends the image to the chosen module's bootloader; true when the first block has gone. An image that is
  // refused, or no bootloader to send it to, ends at once with finished(). Ignored (false, no outcome) while a
  // transfer runs.
  bool start(const QString& imagePath = {});
  // The same to the bootloader given, with an image checkImage() has accepted.
  bool send(const BootloaderTarget& target, QByteArray image);
  // The bootloader the transfer under way is bound to.
  const BootloaderTarget& target() const { return target_; }
  // A second without a status reply: the button reads "Program" again.
  void bootloaderLost();
  // Stops a transfer under way from outside (the command line's Ctrl-C); it ends as a failed one, saying where.
  void interrupt();

  // The sequence number the next block carries, 1 to 30000; 0 while no transfer runs.
  qint16 sequenceNumber() const { return blockNumber_; }
  qint16 blockCount() const { return blockCount_; }
  qint16 lastAcknowledgementCode() const { return ackCode_; }
  bool running() const { return blockNumber_ != 0; }
  // Where the transfer stands, as the Program button shows it: idle, reading the file, the blocks counted in
  // hundreds, done, or stopped for want of a reply at a block.
  struct Shown {
    enum class Kind { Idle, ReadingFile, Counting, Programmed, NoReply };
    Kind kind = Kind::Idle;
    int block = 0;  // Counting: the latest hundred; NoReply: the block unanswered
    int blockCount = 0;
  };
  const Shown& shown() const { return shown_; }
  UdpEndpoint& programEndpoint() { return socket_; }
  Timer& ackTimer() { return *ackTimeout_; }
  // The rate and the time left of the latest transfer.
  const ProgressEstimate& estimate() const { return estimate_; }

 Q_SIGNALS:
  void changed();
  void progress(int sent, int total);
  void finished(const strovane::TransferOutcome& outcome);

 private:
  bool begin(const BootloaderTarget& target);
  void onDatagram(const Datagram& datagram);
  bool fromTarget(const QHostAddress& sender) const;
  void sendBlock();
  void onAckTimeout();
  void end(TransferOutcome::Stop stop, const QString& title = {}, const QString& text = {});
  void show(Shown::Kind kind, int block = 0);
  QString where(int block) const;  // "block k of n"

  const EthernetMonitor& monitor_;
  QStringList imageFolders_;
  const Clock& clock_;
  ProgressEstimate estimate_;
  UdpEndpoint& socket_;
  std::unique_ptr<Timer> ackTimeout_;
  BootloaderTarget target_;
  QByteArray image_;
  int block_ = 0;  // k: the block of the image sent last, from 1; does not wrap
  qint16 blockNumber_ = 0;
  qint16 blockCount_ = 0;
  qint16 ackCode_ = 0;
  Shown shown_;
};

}  // namespace strovane
