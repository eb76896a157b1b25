/*
 * Tests the main window over a unit session whose platform is faked. Each test builds a Window
 * fixture, lets an optional set-up function shape the fakes (port catalog, devices, socket binds,
 * dialog answers), then reaches widgets and session parts through the controls wrapper. Checks
 * cover the start-up state and timers, socket binding and its report, the serial port list and its
 * loss, long frames on the diagnostic line, loading a record CSV into the list and grid, and the
 * settings panel's rows and focus handling. Settings go to an INI file in a temporary folder fixed
 * once before any test runs.
 */
#include "app/main_window.h"
#include "window_controls.h"
#include "app/paint.h"
#include "app/settings_panel.h"
#include "fake_platform.h"
#include "hex.h"

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QFile>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace strovane;
using namespace std::chrono_literals;

namespace {

// Members are destroyed in reverse order of declaration: controls first, then the window, then the
// session, then the fakes. That matters because the window is built on the session and the session
// on fakes.platform, so each goes before what it uses.
struct Window {
  test::FakePlatform fakes;
  std::unique_ptr<UnitSession> session;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<test::WindowControls> controls;

  // setUp runs before the session exists, so whatever it puts in the fakes is already there when
  // the session and window read it. start picks whether scanning and binding happen at once or
  // only after the window's first paint.
  explicit Window(std::function<void(test::FakePlatform&)> setUp = {}, SessionStart start = SessionStart::Now) {
    if (setUp)
      setUp(fakes);
    session = std::make_unique<UnitSession>(fakes.platform);
    window = std::make_unique<MainWindow>(*session, start);
    controls = std::make_unique<test::WindowControls>(*window);
  }
  // Arrow access goes to the controls, so w->X is a named widget or one of the controls' own
  // members such as window and session. Dot access (w.fakes, w.window) reaches the fixture itself.
  test::WindowControls* operator->() const { return controls.get(); }
  // The cast is a static_cast with no check, so the timer passed in must be one the fake platform
  // made.
  test::FakeTimer* timer(const std::unique_ptr<Timer>& t) const { return static_cast<test::FakeTimer*>(t.get()); }
};

}  // namespace

// settingsDir_ lives as long as the test object, so the settings path set in initTestCase stays
// valid for every test.
class TestMainWindow : public QObject {
  Q_OBJECT
  QTemporaryDir settingsDir_;

 private Q_SLOTS:
  // A fixed style keeps palette and font checks independent of the desktop. The organization and
  // application names, together with the INI path, decide which file QSettings uses inside the
  // temporary folder.
  void initTestCase() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir_.path());
    QCoreApplication::setOrganizationName(QStringLiteral("StrovaneTest"));
    QCoreApplication::setApplicationName(QStringLiteral("Bootload"));
  }

  void startup_showsTheDesignTimeState() {
    Window w;
    QCOMPARE(w->window.windowTitle(), QStringLiteral("Strovane Firmware Bootload V2.7"));
    QCOMPARE(w->window.objectName(), QStringLiteral("Form1"));

    // Record editor grid: three columns, twelve named rows with empty values.
    QCOMPARE(w->ListView1->headerItem()->text(0), QStringLiteral("Param"));
    QCOMPARE(w->ListView1->headerItem()->text(1), QStringLiteral("Value"));
    QCOMPARE(w->ListView1->headerItem()->text(2), QStringLiteral("Status"));
    // Grid order matters to later tests, which read rows by index: 2 is NETBIOS, 5 is ID, 6 is
    // IPv4.
    const QStringList params{"Instance", "Location", "NETBIOS", "M/S", "Master", "ID",
                             "IPv4",     "Mask",     "Gateway", "TCP Port", "Type", "Key"};
    QCOMPARE(w->ListView1->topLevelItemCount(), params.size());
    for (int i = 0; i < params.size(); ++i) {
      QCOMPARE(w->ListView1->topLevelItem(i)->text(0), params[i]);
      QVERIFY(w->ListView1->topLevelItem(i)->text(1).isEmpty());
      QVERIFY(w->ListView1->topLevelItem(i)->text(2).isEmpty());
    }

    // State colours.
    QCOMPARE(buttonColour(w->cmdOpenCSV), colour::LightOrange);
    QCOMPARE(buttonColour(w->cmdProgram), colour::LightOrange);
    QCOMPARE(buttonColour(w->cmdSerial), colour::ButtonFace);
    QCOMPARE(buttonColour(w->CommandSerialPollStart), colour::ButtonFace);
    // buttonColour is compared by name, while this line pins the actual RGB of the orange on the
    // button's palette.
    QCOMPARE(w->cmdOpenCSV->palette().color(QPalette::Button), QColor(255, 192, 128));

    // Disabled at start: both processor frames, the serial panel's buttons, and five buttons each on its own.
    for (QWidget* off : std::initializer_list<QWidget*>{w->FrameRelay, w->FrameDisplay, w->CommandSerialBaud,
                                                        w->CommandSerialPollStart, w->CommandSerialPollStop})
      QVERIFY2(!off->isEnabled(), qPrintable(off->objectName()));
    // isEnabledTo the parent shows these five are switched off on their own, so enabling their
    // frame leaves them off.
    for (QWidget* own : std::initializer_list<QWidget*>{w->CommandDisplayUpload, w->CommandDisplayBootload,
                                                        w->CommandRelayUpload, w->CommandRelayBootload,
                                                        w->CommandRelayIDSet})
      QVERIFY2(!own->isEnabledTo(own->parentWidget()), qPrintable(own->objectName()));
    // The relay version button is on within its frame, so it works as soon as the frame is
    // enabled.
    QVERIFY(w->CommandRelayVersion->isEnabledTo(w->FrameRelay));
    for (QWidget* on : std::initializer_list<QWidget*>{w->cmdSerial, w->listcomm, w->cmdOpenCSV, w->cmdProgram,
                                                       w->CommandEthernetCapture, w->TextBoxBootloaderIP})
      QVERIFY2(on->isEnabled(), qPrintable(on->objectName()));

    // Captions and fonts.
    QCOMPARE(w->CommandSerialBaud->text(), QStringLiteral("Baud Rate 9600,n,8,1"));
    QCOMPARE(w->TextBoxBootloaderIP->text(), QStringLiteral("xxx.xxx.xxx.xxx"));
    QCOMPARE(w->TextBoxBootloaderIP->palette().color(QPalette::Text), QColor(Qt::black));  // red only after an edit
    QCOMPARE(w->LabelRelayVersion->text(), QStringLiteral("Version unavailable"));
    QCOMPARE(w->Label2->text(), QStringLiteral("Label2"));
    QCOMPARE(w->lblLog->text(), QStringLiteral("Log"));
    QCOMPARE(w->cmdOpenCSV->font().pointSize(), 12);
    QVERIFY(w->cmdProgram->font().bold());
    QCOMPARE(w->Label3->font().pointSize(), 24);
    QCOMPARE(w->Label3->text(), QStringLiteral("Strovane PDU"));
    QCOMPARE(w->window.findChild<QLabel*>(QStringLiteral("Label4"))->font().pointSize(), 24);
    QCOMPARE(w->window.findChild<QGroupBox*>(QStringLiteral("Frame2"))->title(), QStringLiteral("Ethernet Firmware"));
  }

  void startup_startsTheTimersOfTheTable() {
    Window w;
    struct Expect {
      Timer& timer;
      std::chrono::milliseconds interval;
      bool running;
    };
    for (const Expect& e : {Expect{*w->session.ethernet.discoveryClearTimer, 1000ms, true}, Expect{*w->session.ethernet.discoveryTimer, 500ms, true},
                            Expect{*w->session.ethernet.statusTimer, 500ms, true}, Expect{*w->session.ethernet.statusClearTimer, 1000ms, true},
                            Expect{w->session.upload.replyTimer(), 1000ms, false},
                            Expect{w->Frame7->deselectTimer(), 1ms, false}}) {
      QCOMPARE(e.timer.interval(), e.interval);
      QCOMPARE(e.timer.isActive(), e.running);
    }
    // No timer the fakes made may have a zero or negative interval, including ones missing from
    // the table above.
    for (auto* t : w.fakes.timers.timers())
      QVERIFY(t->interval() > 0ms);
  }

  void startup_bindsTheStatusSocket_orSaysWhyNot() {
    {
      Window w;
      QVERIFY(w->session.ethernet.statusSocket->isBound());
      QVERIFY(w->session.startupReport().isEmpty());
      QVERIFY(w->startupProblems->isHidden());
    }
    Window w([](test::FakePlatform& f) { f.udp.refuseBind = true; });
    const QStringList report = w->session.startupReport();
    QCOMPARE(report.size(), 3);  // discovery, status and program sockets
    QVERIFY(report.filter(QStringLiteral("status socket could not be opened")).size() == 1);
    QVERIFY(!w->startupProblems->isHidden());
    QVERIFY(w->startupProblems->text().contains(QStringLiteral("program socket could not be opened")));
    QVERIFY(w->session.ethernet.statusTimer->isActive());  // start-up went on
  }

  // The program's own window is painted before the port scan and the sockets, then shows what they found.
  void startAfterFirstPaint_scansAndBindsOnceTheWindowIsUp() {
    // With AfterFirstPaint and the window not yet shown, nothing is scanned or reported even
    // though a port exists and binds will fail.
    Window w(
        [](test::FakePlatform& f) {
          f.catalog.list = {{1, "/dev/ttyUSB0", "USB adapter"}};
          f.serialPort.addDevice("/dev/ttyUSB0");
          f.udp.refuseBind = true;
        },
        SessionStart::AfterFirstPaint);
    QCOMPARE(w->listcomm->count(), 0);
    QVERIFY(w->session.startupReport().isEmpty());
    w->window.show();
    // The scan runs from the event loop after the first paint, so the test waits rather than
    // checking at once.
    QVERIFY(QTest::qWaitFor([&] { return w->listcomm->count() == 1; }));
    QCOMPARE(w->listcomm->item(0)->text(), QStringLiteral("COM1"));
    QCOMPARE(w->session.startupReport().size(), 3);
    QVERIFY(!w->startupProblems->isHidden());
    QVERIFY(w->session.ethernet.statusTimer->isActive());
    // A later paint starts nothing twice.
    w->window.repaint();
    QCoreApplication::processEvents();
    QCOMPARE(w->session.startupReport().size(), 3);
  }

  void portList_opensTheChosenPort_andEnablesThePanel() {
    Window w([](test::FakePlatform& f) {
      // Three catalog entries, but only two exist as devices, so /dev/ttyS0 is left out. Names
      // come from the catalog's number, giving COM1 and COM3.
      f.catalog.list = {{1, "/dev/ttyUSB0", "USB adapter"}, {2, "/dev/ttyS0", {}}, {3, "/dev/pts/9", {}}};
      f.serialPort.addDevice("/dev/ttyUSB0");
      f.serialPort.addDevice("/dev/pts/9");
    });
    QCOMPARE(w->listcomm->count(), 2);
    QCOMPARE(w->listcomm->item(0)->text(), QStringLiteral("COM1"));
    QCOMPARE(w->listcomm->item(1)->text(), QStringLiteral("COM3"));
    QVERIFY(w->listcomm->item(0)->toolTip().contains(QStringLiteral("/dev/ttyUSB0")));
    // No row is chosen at start, so no port is opened until the user picks one.
    QCOMPARE(w->listcomm->currentRow(), -1);

    // Choosing a row opens that row's device: row 1 is COM3, that is /dev/pts/9.
    w->listcomm->setCurrentRow(1);
    QCOMPARE(w.fakes.serialPort.devicePath(), QStringLiteral("/dev/pts/9"));
    QCOMPARE(w->cmdSerial->text(), QStringLiteral("Close Port"));
    QCOMPARE(buttonColour(w->cmdSerial), colour::Green);
    QVERIFY(w->FrameRelay->isEnabled());
    QVERIFY(w->CommandSerialPollStart->isEnabled());
    QVERIFY(!w->CommandRelayIDSet->isEnabled());  // still off on its own

    // Polling state comes from the link, and the poll button follows it by turning red.
    w->session.link.setPolling(true);
    QCOMPARE(buttonColour(w->CommandSerialPollStart), colour::Red);

    // One click switches the baud caption from 9600 to 115200.
    QTest::mouseClick(w->CommandSerialBaud, Qt::LeftButton);
    QCOMPARE(w->CommandSerialBaud->text(), QStringLiteral("Baud rate\n115200,n,8,1"));

    // A lost port disables the relay frame, clears the choice, turns the port button into Refresh
    // List and says so on the diagnostic line.
    w.fakes.serialPort.vanish();
    QVERIFY(!w->FrameRelay->isEnabled());
    QCOMPARE(w->listcomm->currentRow(), -1);
    QCOMPARE(w->cmdSerial->text(), QStringLiteral("Refresh List"));
    QVERIFY(w->Label2->text().contains(QStringLiteral("was lost")));

    QTest::mouseClick(w->cmdSerial, Qt::LeftButton);  // refresh: COM3 is gone now
    QCOMPARE(w->listcomm->count(), 1);
  }

  void longFrames_leaveTheWindowAndTheDiagnosticLineInPlace() {
    Window w([](test::FakePlatform& f) {
      f.catalog.list = {{1, "/dev/ttyUSB0", {}}};
      f.serialPort.addDevice("/dev/ttyUSB0");
    });
    w->window.show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    w->listcomm->setCurrentRow(0);
    const QSize windowSize = w->window.size();
    const QRect lineRect(w->Label2->mapTo(w.window.get(), QPoint()), w->Label2->size());
    // Both lengths are far longer than the diagnostic line can show, and the second is much longer
    // still.
    for (const int length : {200, 4000}) {
      // Line noise that happens to form a frame: no 0x10 inside, a wrong checksum.
      w.fakes.serialPort.feed(test::hex("1002") + QByteArray(length, char(0x55)) + test::hex("001003"));
      w->session.link.drainReceived();
      // The byte count is length + 1, so 200 bytes of 0x55 reads "(201 bytes)". The hex shown
      // stops after 32 digits and ends in "...".
      const QString shown = QStringLiteral("Bad checksum 55555555555555555555555555555555... (%1 bytes)").arg(length + 1);
      QTRY_COMPARE(w->Label2->text(), shown);
      QApplication::processEvents();
      // Window size, label place and label size must not change, and the text must fit the label's
      // width, so a long frame cannot stretch the layout.
      QCOMPARE(w->window.size(), windowSize);
      QCOMPARE(QRect(w->Label2->mapTo(w.window.get(), QPoint()), w->Label2->size()), lineRect);
      QVERIFY(w->Label2->fontMetrics().horizontalAdvance(shown) <= lineRect.width());
    }
  }

  void openCsv_listsTheRecords_andTheGridShowsFailingRowsInRed() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("units.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The first line is a header and is not listed. The second record is a slave with an empty ID,
    // network fields and key.
    file.write("header\r\n"
               "Rack A1,Room 4,RACKA1,Master,,61,10.0.0.1,255.255.0.0,10.0.0.254,1243,marlox_kvb_520te,FFEEDDCCBBAA99887766554433221100\r\n"
               "Rack A2,Room 4,racka2,Slave,Rack A1,2,,,,,marlox_kvb_310te,\r\n");
    file.close();
    Window w([&](test::FakePlatform& f) { f.dialogs.nextFileName = path; });
    QTest::mouseClick(w->cmdOpenCSV, Qt::LeftButton);
    QCOMPARE(w->window.windowTitle(), path);
    QCOMPARE(buttonColour(w->cmdOpenCSV), colour::ButtonFace);
    QCOMPARE(w->List1->model()->rowCount(), 2);
    // A list entry shows the instance, padding, then the NETBIOS name.
    QCOMPARE(w->List1->model()->index(1, 0).data().toString(), QStringLiteral("Rack A2       racka2"));

    // A complete record makes Program Unit ready (ButtonFace) and fills the grid, with ID 61 in
    // row 5.
    w->List1->setCurrentIndex(w->List1->model()->index(0, 0));
    QCOMPARE(buttonColour(w->cmdProgram), colour::ButtonFace);
    QCOMPARE(w->ListView1->topLevelItem(5)->text(1), QStringLiteral("61"));

    // The second record keeps Program Unit not ready. Its lower-case NETBIOS is marked invalid in
    // red across all three columns, and its empty IPv4 shows the default address marked DEFAULT in
    // black.
    w->List1->setCurrentIndex(w->List1->model()->index(1, 0));
    QCOMPARE(buttonColour(w->cmdProgram), colour::LightOrange);
    QTreeWidgetItem* netbios = w->ListView1->topLevelItem(2);
    QCOMPARE(netbios->text(1), QStringLiteral("racka2"));
    QCOMPARE(netbios->text(2), QStringLiteral("Invalid chars"));
    for (int column = 0; column < 3; ++column)
      QCOMPARE(netbios->foreground(column).color(), QColor(Qt::red));
    QTreeWidgetItem* ipv4 = w->ListView1->topLevelItem(6);
    QCOMPARE(ipv4->text(1), QStringLiteral("192.168.10.100"));
    QCOMPARE(ipv4->text(2), QStringLiteral("DEFAULT"));
    QCOMPARE(ipv4->foreground(1).color(), QColor(Qt::black));

    // Another file: nothing chosen, the grid empty, Program Unit not ready.
    QTest::mouseClick(w->cmdOpenCSV, Qt::LeftButton);
    QVERIFY(!w->List1->selectionModel()->hasSelection());
    // The item taken before the reload is read again: the grid keeps its rows and only empties
    // their values.
    QVERIFY(netbios->text(1).isEmpty());
    QCOMPARE(buttonColour(w->cmdProgram), colour::LightOrange);
    // The file dialog is given the CSV filter on each open.
    QCOMPARE(w.fakes.dialogs.filters.last(), QStringLiteral("Comma delimited (*.csv)"));
  }

  void openCsv_cancelledOrUnreadable_keepsTheRecords() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("units.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("header\r\nRack A1,Room 4,RACKA1\r\n");
    file.close();
    Window w([&](test::FakePlatform& f) { f.dialogs.nextFileName = path; });
    QTest::mouseClick(w->cmdOpenCSV, Qt::LeftButton);
    w->List1->setCurrentIndex(w->List1->model()->index(0, 0));

    // An empty file name stands for a cancelled dialog: nothing loads and no message appears.
    w.fakes.dialogs.nextFileName.clear();  // cancelled
    QTest::mouseClick(w->cmdOpenCSV, Qt::LeftButton);
    const QString missing = folder.filePath(QStringLiteral("gone.csv"));
    w.fakes.dialogs.nextFileName = missing;
    // An unreadable path gives exactly one message naming it. The loaded records, their selection
    // and the window title all stay from the earlier file.
    QTest::mouseClick(w->cmdOpenCSV, Qt::LeftButton);
    QCOMPARE(w.fakes.dialogs.messages.size(), 1);
    QCOMPARE(w.fakes.dialogs.messages[0].first, QStringLiteral("Record file not loaded"));
    QVERIFY(w.fakes.dialogs.messages[0].second.contains(missing));
    QCOMPARE(w->List1->model()->rowCount(), 1);
    QVERIFY(w->List1->selectionModel()->isRowSelected(0, {}));
    QCOMPARE(w->window.windowTitle(), path);
  }

  void settingsPanel_showsTwentySixRows() {
    // The key is written before the window is built, so the panel reads it. It is removed right
    // away so the next test sees the factory key.
    QSettings().setValue(QStringLiteral("units/defaultMasterKey"), QStringLiteral("00112233445566778899AABBCCDDEEFF"));
    Window w;
    QSettings().remove(QStringLiteral("units/defaultMasterKey"));
    SettingsPanel* panel = w->Frame7;
    QCOMPARE(panel->title(), QStringLiteral("Settings"));
    QCOMPARE(panel->rows(), 26);
    struct Row {
      int index;
      const char* name;
      const char* value;
      const char* note;
    };
    // Rows 20 to 25 are blank: no name, value or note. Row 17's note gives a range rather than
    // repeating the value.
    for (const Row& r : {Row{0, "LED type", "A", "A"}, Row{4, "Fixed IP when no DHCP", "192.168.10.100", "192.168.10.100"},
                         Row{14, "TCP Chaskey master key", "00112233445566778899AABBCCDDEEFF", "00112233445566778899AABBCCDDEEFF"},
                         Row{17, "TCP attack limit", "20", "Min=10 Max=100"}, Row{19, "SNMP sysContact", "Contact", "Contact"},
                         Row{20, "", "", ""}, Row{25, "", "", ""}}) {
      QCOMPARE(panel->nameLabel(r.index)->text(), QString::fromLatin1(r.name));
      QCOMPARE(panel->valueBox(r.index)->text(), QString::fromLatin1(r.value));
      QCOMPARE(panel->noteLabel(r.index)->text(), QString::fromLatin1(r.note));
    }
    for (int i = 0; i < 26; ++i) {
      // Rows alternate: even rows take the palette's button colour and odd rows are white. Every
      // note is blue.
      const QColor expected = (i % 2) ? QColor(Qt::white) : QApplication::palette().color(QPalette::Button);
      QCOMPARE(panel->nameLabel(i)->palette().color(QPalette::Window), expected);
      QCOMPARE(panel->valueBox(i)->palette().color(QPalette::Base), expected);
      QCOMPARE(panel->noteLabel(i)->palette().color(QPalette::WindowText), QColor(Qt::blue));
    }
  }

  void settingsPanel_masterKeyDefaultsToTheFactoryKey() {
    Window w;
    // With no stored key, row 14 falls back to the built-in factory key.
    QCOMPARE(w->Frame7->valueBox(14)->text(), QStringLiteral("A7C4E2916B3D5F08A7C4E2916B3D5F08"));
  }

  void row16_widensWhileFocused() {
    Window w;
    w->window.show();
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    SettingsPanel* panel = w->Frame7;
    QLineEdit* box = panel->valueBox(16);
    auto* tick = static_cast<test::FakeTimer*>(&panel->deselectTimer());

    // Focus on any other box leaves the layout normal and the deselect timer idle.
    panel->valueBox(15)->setFocus(Qt::TabFocusReason);  // another box: layout untouched
    QCOMPARE(panel->placement(15), SettingsPanel::NormalPlacement);
    QVERIFY(!tick->isActive());

    // Focusing row 16 widens its box and starts the timer. Tab focus selects the whole text first.
    box->setFocus(Qt::TabFocusReason);
    QCOMPARE(panel->placement(16), SettingsPanel::WidenedPlacement);
    QVERIFY(tick->isActive());
    QVERIFY(box->hasSelectedText());  // Tab selected it all
    // When the timer fires it clears the selection and puts the cursor at the end of the text, so
    // the widened box is not left all selected.
    tick->fire();
    QVERIFY(!tick->isActive());
    QVERIFY(!box->hasSelectedText());
    QCOMPARE(box->cursorPosition(), int(box->text().size()));
    QApplication::processEvents();
    QVERIFY(box->geometry().left() < panel->nameLabel(16)->geometry().right());  // covers the name

    // Moving focus away puts row 16 back in its normal place.
    panel->valueBox(17)->setFocus(Qt::TabFocusReason);
    QCOMPARE(panel->placement(16), SettingsPanel::NormalPlacement);
  }
};

// One application object runs every slot above in order, with initTestCase first.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
