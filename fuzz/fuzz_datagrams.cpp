// Datagrams from anyone on the network, to each of the tool's three sockets: discovery replies, status replies
// (which drive the bootloader controls and the automatic capture) and program acknowledgements (during a
// transfer, and not). The input is a series of datagrams: a byte for the socket and one for the length, then the
// datagram. Also the bootloader address text the operator types.

#include "ethernet/datagrams.h"
#include "fake_platform.h"
#include "session/unit_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace strovane;

namespace {
QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "fuzz_datagrams";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// An image for the transfer to send while the datagrams come.
const QString& imageFolder() {
  static QTemporaryDir folder;
  static const bool written = [] {
    QFile image(QDir(folder.path()).filePath(EthernetTransfer::ImageFileName));
    return image.open(QIODevice::WriteOnly) && image.write(QByteArray(24 * 40, 'x')) > 0;
  }();
  Q_UNUSED(written);
  static const QString path = folder.path();
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  application();
  test::FakePlatform fakes;
  fakes.platform.applicationFolder = imageFolder();
  UnitSession session(fakes.platform);
  session.start();
  session.bootloader.toggleCapture();
  auto& discover = static_cast<test::FakeUdpEndpoint&>(*session.ethernet.discoverySocket);
  auto& status = static_cast<test::FakeUdpEndpoint&>(*session.ethernet.statusSocket);
  auto& program = static_cast<test::FakeUdpEndpoint&>(session.ethernetTransfer.programEndpoint());

  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  for (qsizetype at = 0; at + 2 <= bytes.size();) {
    const quint8 where = quint8(bytes[at]);
    const qsizetype length = quint8(bytes[at + 1]);
    const QByteArray datagram = bytes.mid(at + 2, length);
    at += 2 + length;
    // One of eight modules on the network answers, or is chosen.
    const QHostAddress module(quint32(0xC0A80132u + (where >> 5)));
    switch (where % 6) {
      case 0:
        discover.receive(datagram, module);
        break;
      case 1:
        session.ethernet.askStatus();
        status.receive(datagram, module);
        break;
      case 2:
        program.receive(datagram, where & 0x80 ? module : QHostAddress(QStringLiteral("10.0.0.9")));
        break;
      case 3:
        if (!session.ethernetTransfer.running())
          session.ethernetTransfer.start();
        break;
      case 4:
        session.ethernet.chooseModule(where >> 5);
        break;
      default:
        session.bootloader.setAddressText(QString::fromLatin1(datagram));
        session.bootloader.sendNewAddress();
        break;
    }
  }
  fakes.timers.advance(std::chrono::seconds(5));
  QCoreApplication::sendPostedEvents();
  return 0;
}
