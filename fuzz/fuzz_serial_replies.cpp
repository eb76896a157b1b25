// Bytes from the unit's serial line, in pieces as the line delivers them, through the frame decoder and the rules
// behind it: the processor panels' status and version rules (which answer with requests of their own), a waiting
// production step, and the firmware block sender's acknowledgement judgement.

#include "fake_platform.h"
#include "session/unit_session.h"
#include "upload/block_ack.h"

#include <QCoreApplication>

using namespace strovane;

namespace {
QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "fuzz_serial_replies";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  application();
  test::FakePlatform fakes;
  fakes.catalog.list = {{1, QStringLiteral("/dev/unit"), {}}};
  fakes.serialPort.addDevice(QStringLiteral("/dev/unit"));
  UnitSession session(fakes.platform);
  session.start();
  session.ports.choosePort(0);
  // The first byte sets the size of the pieces the line delivers.
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const qsizetype piece = bytes.isEmpty() ? 1 : 1 + quint8(bytes[0]) % 64;
  QObject::connect(&session.link, &SerialLink::replyReceived, &session, [](const QByteArray& payload) {
    judgeBlockAcknowledgement(payload, QByteArray::fromHex("FD163D101234"), 1 + payload.size() % 300);
  });
  for (qsizetype at = 1; at < bytes.size(); at += piece) {
    fakes.serialPort.feed(bytes.mid(at, piece));
    session.link.drainReceived();
  }
  QCoreApplication::sendPostedEvents();
  return 0;
}
