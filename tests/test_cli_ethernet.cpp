/*
 * Drives the built command-line program's ethernet subcommand end to end against simulated
 * modules. It checks both what the program prints and what the modules end up holding.
 * EthernetBench starts the requested number of simulated servers and writes an image file into a
 * temporary folder. Each test then calls run with a subcommand's arguments and checks the
 * CliResult's exit code, stdout, stderr or JSON result against each module's state, received image
 * and block count. Runs in one test share a bench, so each step starts from the state the earlier
 * one left, such as a module captured by one run and programmed by the next.
 */
#include "cli_process.h"
#include "sim/ethernet_server.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace strovane;
using namespace std::chrono_literals;

namespace {

// The command-line program and simulated Ethernet modules on their real ports, inside the network namespace the test
// runs in (registered NETNS), where the program's broadcast and multicast reach them and go nowhere else.
struct EthernetBench {
  // Holds ethernet.cry. The tests pass that bare name to --image, so the file must sit in this
  // folder, whose path is also handed to runCli.
  QTemporaryDir folder;
  // Owned servers in start order: index k-1 is module k, which the tests reach at 127.0.0.k.
  std::vector<std::unique_ptr<sim::EthernetServer>> modules;

  // `adjust` makes module k (from 1) different from the others.
  explicit EthernetBench(int count, int imageBlocks = 10, std::optional<sim::AnswerHead> head = {},
                         const std::function<void(int, sim::EthernetConfig&)>& adjust = {}) {
    sim::EthernetConfig config;
    // Each block is 24 bytes, so the default 10 blocks make a 240-byte image.
    config.imageBytes = imageBlocks * 24;
    config.answerHead = head;
    for (int k = 1; k <= count; ++k) {
      // Module 1 takes the base configuration as is. The others derive theirs from it through
      // sibling(k), and adjust sees either one before the server is built.
      sim::EthernetConfig own = k == 1 ? config : config.sibling(k);
      if (adjust)
        adjust(k, own);
      modules.push_back(std::make_unique<sim::EthernetServer>(own));
      // A module that cannot start aborts the whole test run, because every later check depends on
      // it answering.
      if (!modules.back()->start())
        qFatal("simulated module: %s", qPrintable(modules.back()->errorString()));
    }
    QByteArray image;
    // Each byte is i*7 truncated to a char, so blocks differ from one another and a block written
    // in the wrong place shows up in a comparison.
    for (int i = 0; i < imageBlocks * 24; ++i)
      image.append(char(i * 7));
    QFile f(QDir(folder.path()).filePath(QStringLiteral("ethernet.cry")));
    if (!f.open(QIODevice::WriteOnly) || f.write(image) != image.size())
      qFatal("cannot write the image");
  }
  // k counts from 1, matching the module numbers in names like STROVANE-PDU-2 and addresses like
  // 127.0.0.2.
  const sim::EthernetModule& module(int k) const { return modules[size_t(k - 1)]->module(); }
  // Re-reads the file from disk. An unreadable file yields an empty array, which then fails any
  // comparison with a received image.
  QByteArray image() const {
    QFile f(QDir(folder.path()).filePath(QStringLiteral("ethernet.cry")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Prepends the ethernet subcommand. When started is given, it receives the launched QProcess so
  // a test can hook signals to it, as the Ctrl-C test does.
  test::CliResult run(const QStringList& arguments, const std::function<void(QProcess&)>& started = {}) const {
    return test::runCli(QStringLiteral(STROVANE_CLI), QStringList{QStringLiteral("ethernet")} + arguments, folder.path(),
                        started);
  }
};

}  // namespace

// Lets AnswerHead travel through QTest data columns and QFETCH.
Q_DECLARE_METATYPE(strovane::sim::AnswerHead)

class TestCliEthernet : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Whatever the module writes in the bytes of its answers that the protocol leaves open.
  void oneModule_discovered_captured_readdressed_programmed_andReleased_data() {
    QTest::addColumn<sim::AnswerHead>("head");
    QTest::newRow("the request's header repeated") << sim::AnswerHead::Header;
    QTest::newRow("zeros") << sim::AnswerHead::Zeros;
    QTest::newRow("random bytes") << sim::AnswerHead::Random;
  }
  // Each step is a separate run against the same module, so each relies on the state the previous
  // run left, for example a captured bootloader before set-ip and program.
  void oneModule_discovered_captured_readdressed_programmed_andReleased() {
    QFETCH(sim::AnswerHead, head);
    EthernetBench b(1, 10, head);
    const test::CliResult discovered = b.run({"discover", "--seconds", "1"});
    QVERIFY2(discovered.ended && discovered.exitCode == 0, qPrintable(discovered.describe()));
    // Output is one tab-separated line. Module 1's identity is the byte pair 0x12 0x34, shown here
    // as Bootload ID 3412.
    QCOMPARE(discovered.out, QStringLiteral("127.0.0.1\trunning\tNetBIOS STROVANE-PDU\tMAC 00:04:A3:12:34:56\t"
                                            "Bootload ID 3412\tBootloader IP 192.168.1.50\tvia 127.0.0.1\n"));

    const test::CliResult captured = b.run({"capture", "--json"});
    QVERIFY2(captured.ended && captured.exitCode == 0, qPrintable(captured.describe()));
    QCOMPARE(b.module(1).state(), sim::ethernet::BootState::Captured);
    QCOMPARE(captured.result().value(QStringLiteral("state")).toString(), QStringLiteral("captured"));

    const test::CliResult readdressed = b.run({"set-ip", "192.168.1.77"});
    QVERIFY2(readdressed.ended && readdressed.exitCode == 0, qPrintable(readdressed.describe()));
    QCOMPARE(b.module(1).ipv4(), (std::array<quint8, 4>{192, 168, 1, 77}));
    QVERIFY(readdressed.err.contains(QStringLiteral("the bootloader's address is 192.168.1.77")));

    const test::CliResult programmed = b.run({"program", "--image", "ethernet.cry", "--json"});
    QVERIFY2(programmed.ended && programmed.exitCode == 0, qPrintable(programmed.describe()));
    QFile image(QDir(b.folder.path()).filePath(QStringLiteral("ethernet.cry")));
    QVERIFY(image.open(QIODevice::ReadOnly));
    QCOMPARE(b.module(1).receivedImage(), image.readAll());
    QCOMPARE(b.module(1).state(), sim::ethernet::BootState::Running);  // released once every block was acknowledged
    QCOMPARE(programmed.result().value(QStringLiteral("totalBlocks")).toInt(), 10);

    // Programming already released the module, so this release finds the application running,
    // exits 0 and leaves only a note on stderr.
    const test::CliResult released = b.run({"release"});
    QVERIFY2(released.ended && released.exitCode == 0, qPrintable(released.describe()));
    QVERIFY(released.err.contains(QStringLiteral("is not captured: its application runs")));
  }

  // With several modules on the network, a command that acts on one needs --module, and acts on that one alone.
  void severalModules_oneChosenByName_address_mac_orBootloadId() {
    EthernetBench b(3);
    const test::CliResult listed = b.run({"discover", "--seconds", "1", "--json"});
    QVERIFY2(listed.ended && listed.exitCode == 0, qPrintable(listed.describe()));
    QCOMPARE(listed.result().value(QStringLiteral("modules")).toArray().size(), 3);

    // Exit code 2 marks the missing choice, and the loop below checks that the refused command
    // captured no module.
    const test::CliResult unchosen = b.run({"capture"});
    QVERIFY2(unchosen.ended && unchosen.exitCode == 2, qPrintable(unchosen.describe()));
    QVERIFY2(unchosen.err.contains(QStringLiteral("3 modules answer")) && unchosen.err.contains(QStringLiteral("--module")),
             qPrintable(unchosen.err));
    for (int k = 1; k <= 3; ++k)
      QCOMPARE(b.module(k).state(), sim::ethernet::BootState::Running);

    const test::CliResult byName = b.run({"capture", "--module", "strovane-pdu-2"});
    QVERIFY2(byName.ended && byName.exitCode == 0, qPrintable(byName.describe()));
    QCOMPARE(b.module(2).state(), sim::ethernet::BootState::Captured);
    QCOMPARE(b.module(1).state(), sim::ethernet::BootState::Running);
    QCOMPARE(b.module(3).state(), sim::ethernet::BootState::Running);

    // Module 3 was running. Chosen by address, it receives all 10 blocks, while captured module 2
    // and running module 1 receive none.
    const test::CliResult byAddress = b.run({"program", "--image", "ethernet.cry", "--module", "127.0.0.3"});
    QVERIFY2(byAddress.ended && byAddress.exitCode == 0, qPrintable(byAddress.describe()));
    QCOMPARE(b.module(3).blocksReceived(), 10);
    QCOMPARE(b.module(1).blocksReceived(), 0);
    QCOMPARE(b.module(2).blocksReceived(), 0);

    // A captured module's application is silent: it is known by its address and its bootloader's ID.
    const test::CliResult byBootloadId = b.run({"release", "--module", "3512"});
    QVERIFY2(byBootloadId.ended && byBootloadId.exitCode == 0, qPrintable(byBootloadId.describe()));
    QCOMPARE(b.module(2).state(), sim::ethernet::BootState::Running);

    // A MAC given in lower case still picks module 1, whose MAC the discovery output prints in
    // upper case.
    const test::CliResult byMac = b.run({"capture", "--module", "00:04:a3:12:34:56"});
    QVERIFY2(byMac.ended && byMac.exitCode == 0, qPrintable(byMac.describe()));
    QCOMPARE(b.module(1).state(), sim::ethernet::BootState::Captured);
    QCOMPARE(b.module(2).state(), sim::ethernet::BootState::Running);

    // An unknown name exits 4, a failure of the unit, not 2 like the missing --module above.
    const test::CliResult nobody = b.run({"capture", "--module", "RACK-Z9"});
    QVERIFY2(nobody.ended && nobody.exitCode == 4, qPrintable(nobody.describe()));
    QVERIFY(nobody.err.contains(QStringLiteral("No Ethernet module known as RACK-Z9")));
  }

  // A rack in one go, two at a time: module 2 falls silent mid-transfer, is tried once more from the start and then
  // reported; the others are programmed and released whatever it does, and the run fails naming it.
  void rack_oneModuleFallsSilent_isRetriedOnceAndReported_theOthersComplete() {
    // Every module gets 200 blocks, and module 2 acknowledges only its first 50.
    EthernetBench b(3, 200, {}, [](int k, sim::EthernetConfig& config) {
      if (k == 2)
        config.stopAckAfterBlocks = 50;
    });
    // Three modules, two at a time. Exit 4 because one of them fails.
    const test::CliResult r = b.run({"program", "--all", "--parallel", "2", "--image", "ethernet.cry"});
    QVERIFY2(r.ended && r.exitCode == 4, qPrintable(r.describe()));
    QVERIFY2(r.err.contains(QStringLiteral("2 of 3 modules programmed")) &&
                 r.err.contains(QStringLiteral("failed: STROVANE-PDU-2 127.0.0.2.")) &&
                 r.err.contains(QStringLiteral("Left captured: STROVANE-PDU-2 127.0.0.2.")),
             qPrintable(r.err));

    const QStringList table = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The header line plus one row per module.
    QCOMPARE(table.size(), 4);
    QVERIFY2(table[0].simplified() == QStringLiteral("MODULE ADDRESS BOOTLOAD ID BLOCKS SECONDS RESULT"), qPrintable(table[0]));
    for (int k = 1; k <= 3; ++k) {
      const QString address = QStringLiteral("127.0.0.") + QString::number(k);
      const auto row = std::find_if(table.begin(), table.end(), [&](const QString& line) { return line.contains(address); });
      QVERIFY2(row != table.end(), qPrintable(r.out));
      // Bootload ID is two words in the header but one cell in each row, so after splitting on
      // spaces cells[3] is the BLOCKS column.
      const QStringList cells = row->simplified().split(QLatin1Char(' '));
      QCOMPARE(cells[3], QStringLiteral("200"));
      if (k == 2) {
        QVERIFY2(row->endsWith(QStringLiteral("no reply at block 1 of 200, tried twice")), qPrintable(*row));
      } else {
        QVERIFY2(row->endsWith(QStringLiteral("programmed")), qPrintable(*row));
        QCOMPARE(b.module(k).receivedImage(), b.image());
        QCOMPARE(b.module(k).state(), sim::ethernet::BootState::Running);
      }
    }
    // The first try's 51 blocks (the last unanswered), then the second try from block 1.
    QCOMPARE(b.module(2).blocksReceived(), 52);
    // The first try's 51 blocks end at byte 51*24 = 1224. What follows is the retry's block 1, the
    // image's first 24 bytes.
    QCOMPARE(b.module(2).receivedImage().sliced(51 * 24), b.image().first(24));
    // The failed module is not released and stays captured, as the stderr summary names it.
    QCOMPARE(b.module(2).state(), sim::ethernet::BootState::Captured);
  }

  // Bootloaders that answer, once captured, from an address of their own (status and acknowledgements alike) are
  // followed there: the whole rack is programmed and released, each module under its application's address.
  void rack_bootloadersAnsweringFromTheirOwnAddress_areFollowed() {
    // Every module, not just one, answers from its own bootloader address once captured.
    EthernetBench b(3, 30, {}, [](int, sim::EthernetConfig& config) {
      config.capturedAnswerFrom = config.ownBootloaderAddress();
    });
    const test::CliResult r = b.run({"program", "--all", "--image", "ethernet.cry", "--json"});
    QVERIFY2(r.ended && r.exitCode == 0, qPrintable(r.describe()));
    for (int k = 1; k <= 3; ++k) {
      QCOMPARE(b.module(k).receivedImage(), b.image());
      QCOMPARE(b.module(k).state(), sim::ethernet::BootState::Running);
    }
    QStringList addresses;
    for (const QJsonValue& m : r.result().value(QStringLiteral("modules")).toArray())
      addresses.append(m.toObject().value(QStringLiteral("address")).toString());
    // The order of the JSON modules array is not relied on, so the addresses are sorted before the
    // comparison.
    addresses.sort();
    QCOMPARE(addresses, (QStringList{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));

    // One module alone, the same way.
    const test::CliResult one = b.run({"program", "--module", "STROVANE-PDU-2", "--image", "ethernet.cry"});
    QVERIFY2(one.ended && one.exitCode == 0, qPrintable(one.describe()));
    QCOMPARE(b.module(2).state(), sim::ethernet::BootState::Running);
  }

  // Every bootloader datagram carries only the identity, so two modules with one identity would both take whatever is
  // sent to either: neither is touched, and both are named; the rest of the rack goes on.
  void twoModulesWithOneIdentity_areNamedAndLeftAlone() {
    // Module 3 copies module 1's identity, while module 2 keeps its own.
    EthernetBench b(3, 10, {}, [](int k, sim::EthernetConfig& config) {
      if (k == 3)
        config.identity = {0x12, 0x34};  // module 1's
    });
    const test::CliResult rack = b.run({"program", "--all", "--image", "ethernet.cry", "--json"});
    QVERIFY2(rack.ended && rack.exitCode == 4, qPrintable(rack.describe()));
    // Only module 2, whose identity is unique, receives the image.
    QCOMPARE(b.module(2).receivedImage(), b.image());
    for (int k : {1, 3}) {
      QCOMPARE(b.module(k).blocksReceived(), 0);
      QCOMPARE(b.module(k).state(), sim::ethernet::BootState::Running);
    }
    // Counts the modules whose result is shared_identity; the two clashing modules, 1 and 3,
    // should be the only ones.
    int shared = 0;
    for (const QJsonValue& m : rack.result().value(QStringLiteral("modules")).toArray())
      shared += m.toObject().value(QStringLiteral("result")).toString() == QStringLiteral("shared_identity") ? 1 : 0;
    QCOMPARE(shared, 2);

    // Chosen alone, the clashing module is still refused, and the message names the other module
    // that holds the same identity.
    const test::CliResult one = b.run({"capture", "--module", "STROVANE-PDU-3", "--json"});
    QVERIFY2(one.ended && one.exitCode == 4, qPrintable(one.describe()));
    QCOMPARE(one.result().value(QStringLiteral("ending")).toString(), QStringLiteral("shared_identity"));
    QVERIFY2(one.err.contains(QStringLiteral("Bootload ID 3412 is also STROVANE-PDU 127.0.0.1's")), qPrintable(one.err));
    QCOMPARE(b.module(3).state(), sim::ethernet::BootState::Running);
  }

  void noModule_isAFailureOfTheUnit() {
    // No simulated module is started at all.
    EthernetBench b(0);
    const test::CliResult r = b.run({"discover", "--seconds", "1"});
    QVERIFY2(r.ended && r.exitCode == 4, qPrintable(r.describe()));
    QVERIFY(r.err.contains(QStringLiteral("No Ethernet module answered within 1 second.")));
  }

  void ctrlC_midTransfer_stopsIt() {
    // 20000 blocks keep the transfer running long enough for the signal to land mid-way.
    EthernetBench b(1, 20000);
    const test::CliResult r = b.run({"program", "--image", "ethernet.cry"}, [&](QProcess& process) {
      // datagramHandled is emitted on the simulated module's side. With process as the context
      // object, the connection ends when the process object is destroyed.
      QObject::connect(b.modules[0].get(), &sim::EthernetServer::datagramHandled, &process, [&b, &process] {
        // At 200 blocks the program gets SIGINT, as from Ctrl-C. The expected exit code 130 is 128
        // plus SIGINT's number 2.
        if (b.module(1).blocksReceived() == 200)
          ::kill(pid_t(process.processId()), SIGINT);
      });
    });
    QVERIFY2(r.ended && r.exitCode == 130, qPrintable(r.describe()));
    QVERIFY2(r.err.contains(QStringLiteral("Ethernet programming stopped: The transfer was stopped at block")), qPrintable(r.err));
    // Fewer than all blocks arrived, so the program stopped sending rather than finishing.
    QVERIFY(b.module(1).blocksReceived() < 20000);
  }
};

QTEST_MAIN(TestCliEthernet)
#include "test_cli_ethernet.moc"
