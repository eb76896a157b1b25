#include "sim/ethernet_server.h"

#include "sim/trace_log.h"

#include <QLoggingCategory>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QTimer>

Q_LOGGING_CATEGORY(lcEthernet, "strovane.sim.ethernet")

namespace strovane::sim {

namespace {
QHostAddress chooseCapturedAnswerFrom(const EthernetConfig& config) {
  if (config.capturedAnswerFrom)
    return *config.capturedAnswerFrom;
  const bool own = QRandomGenerator::global()->bounded(2) == 1;
  qCInfo(lcEthernet).noquote() << config.netbiosName << "answers, once captured, from"
                               << (own ? config.ownBootloaderAddress().toString() : QStringLiteral("the same address"));
  return own ? config.ownBootloaderAddress() : QHostAddress();
}
}  // namespace

EthernetServer::EthernetServer(const EthernetConfig& config, QObject* parent)
    : QObject(parent), module_(config), config_(config), capturedFrom_(chooseCapturedAnswerFrom(config)) {
  connect(&discovery_, &QUdpSocket::readyRead, this, [this] { readPending(discovery_); });
  connect(&bootloader_, &QUdpSocket::readyRead, this, [this] { readPending(bootloader_); });
}

bool EthernetServer::start() {
  if (!bind(discovery_, config_.discoveryPort) || !bind(bootloader_, config_.bootloaderPort))
    return false;
  if (!config_.answerFrom.isNull() && !answers_.bind(config_.answerFrom, 0)) {
    error_ = QStringLiteral("cannot answer from ") + config_.answerFrom.toString() + QStringLiteral(": ") +
             answers_.errorString();
    return false;
  }
  if (!capturedFrom_.isNull() && !capturedAnswers_.bind(capturedFrom_, 0)) {
    error_ = QStringLiteral("cannot answer from ") + capturedFrom_.toString() + QStringLiteral(": ") +
             capturedAnswers_.errorString();
    return false;
  }
  joinGroup();
  return true;
}

QHostAddress EthernetConfig::ownBootloaderAddress() const {
  const quint32 from = answerFrom.isNull() ? QHostAddress(QHostAddress::LocalHost).toIPv4Address() : answerFrom.toIPv4Address();
  return QHostAddress((from & 0xFFFF00FFu) | 0x100u);  // 127.0.0.k -> 127.0.1.k
}

EthernetConfig EthernetConfig::sibling(int k) const {
  EthernetConfig c = *this;
  const int step = k - 1;
  c.netbiosName = QString(netbiosName + QLatin1Char('-') + QString::number(k)).left(ethernet::discovery::NameSize);
  const int last = mac.right(2).toInt(nullptr, 16);
  c.mac = mac.left(mac.size() - 2) + QStringLiteral("%1").arg((last + step) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
  c.identity[1] = quint8(identity[1] + step);
  c.ipv4[3] = quint8(ipv4[3] + step);
  c.answerFrom = QHostAddress(QStringLiteral("127.0.0.%1").arg(k));
  if (capturedAnswerFrom && !capturedAnswerFrom->isNull())
    c.capturedAnswerFrom = c.ownBootloaderAddress();
  return c;
}

bool EthernetServer::bind(QUdpSocket& socket, quint16 port) {
  if (socket.bind(QHostAddress::AnyIPv4, port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
    return true;
  error_ = QStringLiteral("cannot bind UDP port ") + QString::number(port) + QStringLiteral(": ") +
           socket.errorString();
  return false;
}

// On every interface that is up and can carry multicast, loopback included: a sender in the same namespace whose
// multicast route leads to loopback reaches the bootloader, and so does one on a network the module is wired to.
// Where none will do, the system's choice.
void EthernetServer::joinGroup() {
  const QHostAddress group{QString::fromLatin1(ethernet::BootloaderGroup)};
  const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
  bool joined = false;
  for (const QNetworkInterface& candidate : interfaces) {
    const auto flags = candidate.flags();
    if (!flags.testFlag(QNetworkInterface::IsUp) ||
        !(flags.testFlag(QNetworkInterface::IsLoopBack) || flags.testFlag(QNetworkInterface::CanMulticast)))
      continue;
    if (bootloader_.joinMulticastGroup(group, candidate))
      joined = true;
    else
      qCWarning(lcEthernet) << "cannot join" << group << "on" << candidate.name() << bootloader_.errorString();
  }
  if (!joined && !bootloader_.joinMulticastGroup(group))
    qCWarning(lcEthernet) << "cannot join" << group << bootloader_.errorString();
}

// Answers one datagram each time the socket has some: a module answers one request at a time, and the socket tells
// again at once while more are waiting. A module answers in microseconds; so that the tool's side of an exchange is
// what a benchmark against this simulator measures, a datagram is read with its sender alone (a QNetworkDatagram
// asks the kernel for its destination and hop limit besides, which this side has no use for), into a buffer of a
// size far above any datagram of the protocol rather than after asking for the next one's size.
void EthernetServer::readPending(QUdpSocket& socket) {
  constexpr qint64 MaxDatagram = 2048;
  char buffer[MaxDatagram];
  QHostAddress sender;
  quint16 senderPort = 0;
  const qint64 size = socket.readDatagram(buffer, MaxDatagram, &sender, &senderPort);
  if (size < 0)
    return;
  const QByteArray data(buffer, qsizetype(size));
  const quint16 localPort = socket.localPort();
  if (trace_)
    trace_->datagram(localPort, sender, senderPort, data);
  const std::optional<QByteArray> reply =
      &socket == &discovery_ ? module_.discoveryReply(data) : module_.bootloaderReply(data);
  if (!reply) {
    Q_EMIT datagramHandled(localPort, data, {});
    return;
  }
  const bool capturedAnswer = &socket == &bootloader_ && !capturedFrom_.isNull() &&
                              module_.state() == ethernet::BootState::Captured;
  QUdpSocket& out = capturedAnswer ? capturedAnswers_ : config_.answerFrom.isNull() ? socket : answers_;
  const bool programBlock = &socket == &bootloader_ && data.size() == ethernet::ProgramBlockSize &&
                            quint8(data[ethernet::header::Command]) == quint8(ethernet::BootCommand::ProgramBlock);
  if (programBlock && module_.ackDelay().count() > 0) {
    // The block is written into the flash first.
    QTimer::singleShot(module_.ackDelay(), Qt::PreciseTimer, this, [&out, answer = *reply, sender, senderPort] {
      out.writeDatagram(answer, sender, senderPort);
    });
  } else {
    out.writeDatagram(*reply, sender, senderPort);
  }
  Q_EMIT datagramHandled(localPort, data, *reply);
}

}  // namespace strovane::sim

#include "moc_ethernet_server.cpp"
