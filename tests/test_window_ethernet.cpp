/*
 * Drives MainWindow against one or more simulated Ethernet modules and checks what its Ethernet
 * controls show and do. Bench builds, in member order, a temporary folder, a started module, fake
 * dialogs and the platform, then the session, window and control accessor. Its until helper lets
 * events run while waiting on the monitor's and transfer's change signals. The tests take a single
 * module through discovery, capture, readdressing, reflashing and release. They also pick one of
 * three modules, program all three while one stops answering, and destroy the window in
 * mid-transfer.
 */
#include "app/main_window.h"
#include "window_controls.h"
#include "app/paint.h"
#include "app/rack_results_model.h"
#include "fake_platform.h"
#include "platform/qt_platform.h"
#include "sim/ethernet_server.h"
#include "wait.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTest>

using namespace strovane;
using namespace std::chrono_literals;

namespace {

// The unmodified window on its real addresses (broadcast 255.255.255.255:30303, group 230.10.10.11:16388) and the
// simulated Ethernet module on its real ports, both inside the network namespace the test runs in (registered
// NETNS), where broadcast and multicast lead to loopback. Real time: the window's timers tick twice a second.
struct Bench {
  QTemporaryDir folder;
  sim::EthernetServer module;
  test::FakeDialogs dialogs;
  // Reads folder.path(), so folder must stay declared above qt: members are built in declaration
  // order.
  QtPlatform qt{dialogs, {}, {folder.path(), {}}};
  // Held by pointer so they are made only after the module has started, and so the last test can
  // destroy them one at a time.
  std::unique_ptr<UnitSession> session;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<test::WindowControls> controls;

  // A module that cannot start ends the whole run with its error, instead of letting every later
  // wait time out.
  explicit Bench(const sim::EthernetConfig& config) : module(config) {
    if (!module.start())
      qFatal("simulated module: %s", qPrintable(module.errorString()));
    session = std::make_unique<UnitSession>(qt.platform());
    window = std::make_unique<MainWindow>(*session);
    controls = std::make_unique<test::WindowControls>(*window);
  }
  test::WindowControls& w() { return *controls; }
  // Lets events run until the condition holds, checking whenever the Ethernet frames change.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    // If the wait on the monitor runs out, a 1 ms wait on the transfer's signal gives the
    // condition one more check.
    return test::waitUntil(&w().session.ethernet, &EthernetMonitor::changed, done, timeout) ||
           test::waitUntil(&w().session.ethernetTransfer, &EthernetTransfer::changed, done, 1ms);
  }
  // Writes blocks × 24 bytes, with byte i set to i × 13 cut to a char, under EthernetTransfer's
  // image file name in the platform's folder. For example, 10 blocks give 240 bytes, and i = 20
  // gives 260, stored as 4. The bytes are returned so they can be compared with what the module
  // received.
  QByteArray writeImage(int blocks) {
    QByteArray image;
    for (int i = 0; i < blocks * 24; ++i)
      image.append(char(i * 13));
    QFile f(QDir(folder.path()).filePath(EthernetTransfer::ImageFileName));
    if (!f.open(QIODevice::WriteOnly) || f.write(image) != image.size())
      qFatal("cannot write the image");
    return image;
  }
};

}  // namespace

class TestWindowEthernet : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void theModuleIsFound_captured_readdressed_reflashed_andReleased() {
    sim::EthernetConfig config;
    // Must equal the size that writeImage(10) writes: 10 × 24 = 240 bytes.
    config.imageBytes = 10 * 24;
    Bench b(config);
    const QByteArray image = b.writeImage(10);

    QVERIFY(b.until([&] { return b.w().LabelEthStatus->text() == QStringLiteral("Running"); }));
    QCOMPARE(b.w().LabelEthBIOS->text(), QStringLiteral("STROVANE-PDU   "));
    QCOMPARE(b.w().LabelETHMAC->text(), QStringLiteral("00:04:A3:12:34:56"));
    QCOMPARE(b.w().LabelEthIP->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(b.w().LabelPCIP->text(), QStringLiteral("127.0.0.1"));
    // The serial input is gated while the module answers discovery; the check after capture
    // expects it taken back.
    QVERIFY(b.w().session.link.inputGated());
    QVERIFY(b.until([&] { return b.w().LabelBootloadStatus->text() == QStringLiteral("Running 0000"); }));
    QCOMPARE(b.w().LabelBootloadID->text(), QStringLiteral("ID = 3412"));
    QCOMPARE(b.w().LabelBootloadIP->text(), QStringLiteral("192.168.1.50"));

    QTest::mouseClick(b.w().CommandEthernetCapture, Qt::LeftButton);
    QCOMPARE(b.w().CommandEthernetCapture->text(), QStringLiteral("Capture Enabled\nPress to Stop"));
    QVERIFY(b.until([&] { return b.w().LabelBootloadStatus->text() == QStringLiteral("Captured 4000"); }));
    QCOMPARE(buttonColour(b.w().CommandEthernetProgram), colour::Green);
    QCOMPARE(buttonColour(b.w().CommandEthernetRelease), colour::Green);
    // A captured module no longer answers discovery: the serial input is taken again.
    QVERIFY(b.until([&] { return b.w().LabelEthStatus->text() == QStringLiteral("No Communication"); }));
    QVERIFY(!b.w().session.link.inputGated());

    // Typing an address presses nothing; the IP button turns green later, so the test waits for
    // that before clicking it.
    b.w().TextBoxBootloaderIP->setText(QStringLiteral("192.168.1.60"));
    QVERIFY(b.until([&] { return buttonColour(b.w().CommandEthernetIP) == colour::Green; }));
    QTest::mouseClick(b.w().CommandEthernetIP, Qt::LeftButton);
    QVERIFY(b.until([&] { return b.w().LabelBootloadIP->text() == QStringLiteral("192.168.1.60"); }));

    // The caption and progress bar are expected to count the 10 blocks of the 240-byte image, and
    // the module must hold it byte for byte.
    QTest::mouseClick(b.w().CommandEthernetProgram, Qt::LeftButton);
    QVERIFY(b.until([&] { return !b.w().session.ethernetTransfer.running(); }));
    QCOMPARE(b.w().CommandEthernetProgram->text(), QStringLiteral("Programmed\n10 blocks"));
    QCOMPARE(b.w().EthernetProgramProgress->value(), 10);
    QCOMPARE(b.module.module().receivedImage(), image);

    QTest::mouseClick(b.w().CommandEthernetCapture, Qt::LeftButton);  // capture off, or it takes the module again
    QTest::mouseClick(b.w().CommandEthernetRelease, Qt::LeftButton);
    QVERIFY(b.until([&] { return b.w().LabelBootloadStatus->text() == QStringLiteral("Running 0008"); }));
  }

  // Three units on one network: all are listed, the frames show the one chosen, and capture and a transfer act on it
  // alone while the others keep answering.
  void threeModules_areListed_andOnlyTheChosenIsCapturedAndReflashed() {
    sim::EthernetConfig config;
    // 300 blocks make this transfer long enough that its wait below is given 30 s.
    config.imageBytes = 300 * 24;
    Bench b(config);
    // Two more servers built from the same config through sibling; the second is expected to be
    // listed as STROVANE-PDU-2 at 127.0.0.2.
    sim::EthernetServer second(config.sibling(2));
    sim::EthernetServer third(config.sibling(3));
    QVERIFY2(second.start() && third.start(), qPrintable(second.errorString() + third.errorString()));
    const QByteArray image = b.writeImage(300);
    QComboBox* selector = b.w().EthernetModuleSelector;
    QVERIFY(b.until([&] { return selector->count() == 3; }));
    QVERIFY(selector->isEnabled());
    // The entry is found by its text, not by its position in the list; chosen stays -1 when
    // nothing matches.
    int chosen = -1;
    for (int i = 0; i < selector->count(); ++i)
      if (selector->itemText(i).startsWith(QStringLiteral("STROVANE-PDU-2 127.0.0.2")))
        chosen = i;
    QVERIFY2(chosen >= 0, qPrintable(selector->itemText(0) + QLatin1Char('|') + selector->itemText(1)));
    // Emits activated directly, as a user's choice in the combo box would, without opening its
    // popup.
    Q_EMIT selector->activated(chosen);
    QVERIFY(b.until([&] { return b.w().LabelEthBIOS->text() == QStringLiteral("STROVANE-PDU-2 "); }));
    QCOMPARE(b.w().LabelETHMAC->text(), QStringLiteral("00:04:A3:12:34:57"));
    QVERIFY(b.until([&] { return b.w().LabelBootloadID->text() == QStringLiteral("ID = 3512"); }));

    QTest::mouseClick(b.w().CommandEthernetCapture, Qt::LeftButton);
    QVERIFY(b.until([&] { return b.w().LabelBootloadStatus->text().startsWith(QStringLiteral("Captured")); }));
    QTest::mouseClick(b.w().CommandEthernetProgram, Qt::LeftButton);
    QVERIFY(b.until([&] { return !b.w().session.ethernetTransfer.running(); }, 30s));
    QCOMPARE(b.w().CommandEthernetProgram->text(), QStringLiteral("Programmed\n300 blocks"));
    QCOMPARE(second.module().receivedImage(), image);
    // The modules that were not chosen must still be Running and must have received no block.
    for (const sim::EthernetServer* other : {&b.module, &third}) {
      QCOMPARE(other->module().state(), sim::ethernet::BootState::Running);
      QCOMPARE(other->module().blocksReceived(), 0);
    }
    QCOMPARE(selector->count(), 3);
  }

  // Program All: every module in the selector is captured, programmed and released, four at a time, while the single
  // buttons wait; the list under the frames shows each module's result, and so does its selector entry. The module
  // that falls silent is tried again and reported; the others are programmed whatever it does.
  void programAll_updatesEveryModule_andShowsEachResult() {
    sim::EthernetConfig config;
    config.imageBytes = 200 * 24;
    Bench b(config);
    sim::EthernetConfig silent = config.sibling(2);
    // The second module stops acknowledging after 50 blocks, so it alone is expected to fail while
    // the others are programmed.
    silent.stopAckAfterBlocks = 50;
    sim::EthernetServer second(silent);
    sim::EthernetServer third(config.sibling(3));
    QVERIFY2(second.start() && third.start(), qPrintable(second.errorString() + third.errorString()));
    const QByteArray image = b.writeImage(200);
    QComboBox* selector = b.w().EthernetModuleSelector;
    QVERIFY(b.until([&] { return selector->count() == 3; }));
    QVERIFY(b.w().RackPanel->isHidden());

    QTest::mouseClick(b.w().CommandEthernetProgramAll, Qt::LeftButton);
    QCOMPARE(b.w().CommandEthernetProgramAll->text(), QStringLiteral("Stop All"));
    // While Program All runs, its button reads Stop All and the single-module Program and Capture
    // buttons are disabled.
    QVERIFY(!b.w().CommandEthernetProgram->isEnabled() && !b.w().CommandEthernetCapture->isEnabled());
    QVERIFY(!b.w().RackPanel->isHidden());
    const RackUpdate& rack = b.w().session.rackUpdate;
    // Waits on the rack update's finished signal, for up to 30 s, until it no longer runs.
    QVERIFY(test::waitUntil(&rack, &RackUpdate::finished, [&] { return !rack.running(); }, 30s));

    QCOMPARE(b.w().CommandEthernetProgramAll->text(), QStringLiteral("Program All"));
    QVERIFY(b.w().CommandEthernetProgram->isEnabled());
    QVERIFY2(b.w().RackSummary->text().startsWith(QStringLiteral("2 of 3 modules programmed")),
             qPrintable(b.w().RackSummary->text()));
    const QAbstractItemModel* results = b.w().RackResults->model();
    QCOMPARE(results->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
      const QString module = results->index(row, RackResultsModel::ModuleColumn).data().toString();
      const QString result = results->index(row, RackResultsModel::ResultColumn).data().toString();
      const QString expected = module == QStringLiteral("STROVANE-PDU-2 127.0.0.2")
                                   ? QStringLiteral("no reply at block 1 of 200, tried twice")
                                   : QStringLiteral("programmed");
      QCOMPARE(result, expected);
      // Each result row's module text is matched as a prefix of a selector entry, and that entry
      // must end with an en dash and the same result.
      const int entry = selector->findText(module, Qt::MatchStartsWith);
      QVERIFY2(entry >= 0 && selector->itemText(entry).endsWith(QStringLiteral(" – ") + expected),
               qPrintable(selector->itemText(std::max(entry, 0))));
    }
    for (const sim::EthernetServer* done : {&b.module, &third}) {
      QCOMPARE(done->module().receivedImage(), image);
      QCOMPARE(done->module().state(), sim::ethernet::BootState::Running);
    }
    QCOMPARE(second.module().state(), sim::ethernet::BootState::Captured);
  }

  void closingTheWindowDuringATransfer_leavesNothingBehind() {
    sim::EthernetConfig config;
    config.imageBytes = 100 * 24;
    // Acknowledging stops after 3 blocks, so the 4th block is sent and waits for an answer that
    // never comes.
    config.stopAckAfterBlocks = 3;
    Bench b(config);
    b.writeImage(100);
    QTest::mouseClick(b.w().CommandEthernetCapture, Qt::LeftButton);
    QVERIFY(b.until([&] { return b.w().LabelBootloadStatus->text().startsWith(QStringLiteral("Captured")); }));
    QTest::mouseClick(b.w().CommandEthernetProgram, Qt::LeftButton);
    // Four blocks received means the transfer is held on the unanswered block.
    QVERIFY(b.until([&] { return b.module.module().blocksReceived() == 4; }));
    QVERIFY(b.w().session.ethernetTransfer.running());
    // Torn down controls, window, session: each goes before the object it was built from. The test
    // passes if this and the event processing after it end without a crash.
    b.controls.reset();
    b.window.reset();  // the program ends while block 4 waits for its acknowledgement
    b.session.reset();
    QCoreApplication::processEvents();  // a datagram on its way has nothing left to reach
  }
};

QTEST_MAIN(TestWindowEthernet)
#include "test_window_ethernet.moc"
