#include "app/main_window.h"
#include "window_controls.h"
#include "app/settings_panel.h"
#include "fake_platform.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTemporaryFile>
#include <QTest>
#include <QTreeWidget>

using namespace strovane;

namespace {

// Screens, each the area a window gets once a title bar and a panel (64 pixels in all) are taken off: a 1366 x 768
// laptop, a 1280 x 1024 monitor as factory benches have, and a 1920 x 1080 screen at 150 % (1280 x 720 logical pixels).
constexpr int Decorations = 64;
constexpr QSize Laptop(1366, 768 - Decorations);
constexpr QSize BenchMonitor(1280, 1024 - Decorations);
constexpr QSize Scaled(1280, 720 - Decorations);

QScreen* screenOfSize(QSize size) {
  const auto screens = QGuiApplication::screens();
  for (QScreen* s : screens)
    if (s->size() == size)
      return s;
  return nullptr;
}

// Whether the widget lies wholly inside the window (which lies inside its screen).
bool onScreen(const QWidget* widget, const QWidget* window) {
  const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
  return window->rect().contains(inWindow);
}

// Why `control` is not shown whole in `window`, or nothing when it is: every widget it stands in (up to the window)
// holds it wholly, it has the size it needs, and a label has room for its whole text (a label that shows less, ending
// in "...", is cut). A line edit's text fits unless `scrolls`: the box then shows part of it.
QString cut(QWidget* control, const QWidget* window, bool scrolls) {
  for (const QWidget* inside = control; inside != window; inside = inside->parentWidget()) {
    const QWidget* outer = inside->parentWidget();
    if (!outer->rect().contains(QRect(control->mapTo(outer, QPoint(0, 0)), control->size())))
      return QStringLiteral("not wholly inside ") + outer->metaObject()->className() + QLatin1Char(' ') + outer->objectName();
  }
  const QSize least = control->minimumSizeHint().expandedTo(control->minimumSize()).boundedTo(control->maximumSize());
  if (control->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored && control->width() < least.width())
    return QStringLiteral("%1 pixels wide, needs %2").arg(control->width()).arg(least.width());
  if (control->height() < least.height())
    return QStringLiteral("%1 pixels high, needs %2").arg(control->height()).arg(least.height());
  if (const auto* label = qobject_cast<const QLabel*>(control); label && !label->text().isEmpty()) {
    if (label->wordWrap()) {
      if (label->heightForWidth(label->width()) > label->height())
        return QStringLiteral("its text takes more lines than it has room for");
    } else {
      const QRect room = label->contentsRect();
      if (!room.contains(label->fontMetrics().boundingRect(room, int(label->alignment()), label->text())))
        return QStringLiteral("no room for its text");
    }
  }
  if (auto* box = qobject_cast<QLineEdit*>(control); box && !scrolls) {
    // The box shows its text from the start; the end shows when the box's right edge is past it.
    if (box->cursorPositionAt(QPoint(box->width() - 1, box->height() / 2)) < box->text().size())
      return QStringLiteral("its text does not fit");
  }
  return {};
}

struct Window {
  test::FakePlatform fakes;
  UnitSession session{fakes.platform};
  MainWindow window{session};
  test::WindowControls controls{window};

  explicit Window(QSize screen) {
    QScreen* s = screenOfSize(screen);
    Q_ASSERT(s);
    window.setScreen(s);
    window.move(s->geometry().topLeft());
    window.show();
  }
  QList<QWidget*> production() const {
    return {controls.cmdOpenCSV, controls.List1, controls.ListView1, controls.cmdProgram, controls.lblLog};
  }
};

}  // namespace

class TestWindowLayout : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void commonScreens_showEveryControlWholeWithoutScrolling_data() {
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<qint32>("baud");  // the line speed, whose caption is wider at 115200; 0: toggled on an open port
    QTest::addColumn<QStringList>("scrolling");  // the line edits whose text is longer than they are
    // On the laptop the settings stand beside the other panels, where the key's box shows part of the key (its note
    // shows it whole); the bench monitor has room to show it whole in both. A run leaves the line at 115200 baud.
    const QStringList key{QStringLiteral("Text2_14")};
    QTest::newRow("1366 x 768 laptop") << Laptop << 9600 << key;
    QTest::newRow("1366 x 768 laptop, after a run") << Laptop << 115200 << key;
    QTest::newRow("1280 x 1024 bench monitor") << BenchMonitor << 9600 << QStringList{};
    QTest::newRow("1280 x 1024 bench monitor, after a run") << BenchMonitor << 115200 << QStringList{};
    // The technician's own toggle gives the speed button a caption of two lines.
    QTest::newRow("1366 x 768 laptop, speed toggled") << Laptop << 0 << key;
    QTest::newRow("1280 x 1024 bench monitor, speed toggled") << BenchMonitor << 0 << QStringList{};
  }

  void commonScreens_showEveryControlWholeWithoutScrolling() {
    QFETCH(QSize, screen);
    QFETCH(qint32, baud);
    QFETCH(QStringList, scrolling);
    Window w(screen);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    if (baud == 0) {
      w.fakes.catalog.list = {{1, QStringLiteral("/dev/fake1"), {}}};
      w.fakes.serialPort.addDevice("/dev/fake1");
      w.session.ports.rescan();
      w.session.ports.choosePort(0);
      w.session.ports.toggleLineSpeed();
      QVERIFY(w.controls.CommandSerialBaud->text().startsWith(QStringLiteral("Baud rate\n")));
    } else {
      w.session.ports.setLineSpeed(LineUser::Technician, baud);
      QCOMPARE(w.controls.CommandSerialBaud->text(), QStringLiteral("Baud Rate %1,n,8,1").arg(baud));
    }
    // The layouts give the Serial Port frame the room its new caption needs, from the frame up to the window.
    QTRY_VERIFY(w.controls.Frame5->width() >= w.controls.Frame5->minimumSizeHint().width());
    QTRY_VERIFY(w.controls.CommandSerialBaud->height() >= w.controls.CommandSerialBaud->minimumSizeHint().height());
    QVERIFY(w.window.width() <= screen.width());
    QVERIFY(w.window.height() <= screen.height());
    // A scroll area shows or hides its bars once the resize of what it holds has reached it, a few events later.
    const auto bars = w.window.findChildren<QScrollBar*>();
    for (const QScrollBar* bar : bars)
      QTRY_VERIFY2(!bar->isVisible(), qPrintable(bar->parentWidget()->parentWidget()->objectName()));
    const auto controls = w.window.findChildren<QWidget*>();
    for (QWidget* control : controls) {
      if (!control->isVisible())
        continue;
      if (control->objectName().isEmpty() || control->objectName().startsWith(QLatin1String("qt_")))
        continue;  // a view or container of the window's, or a part of a Qt widget
      const QString why = cut(control, &w.window, scrolling.contains(control->objectName()));
      QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("%1 %2: %3").arg(QString::fromLatin1(control->metaObject()->className()),
                                                                         control->objectName(), why)));
    }
  }

  void scaledFullHd_keepsTheProductionColumnOnScreen() {
    Window w(Scaled);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QVERIFY(w.window.width() <= Scaled.width());
    QVERIFY(w.window.height() <= Scaled.height());
    for (const QWidget* control : w.production())
      QVERIFY2(onScreen(control, &w.window), qPrintable(control->objectName()));
    // The service panels that do not fit are reached by scrolling.
    QScrollArea* service = w.controls.serviceArea;
    for (QWidget* panel : {static_cast<QWidget*>(w.controls.Frame7), static_cast<QWidget*>(w.controls.FrameDisplay)}) {
      service->ensureWidgetVisible(panel, 0, 0);
      const QRect inViewport(panel->mapTo(service->viewport(), QPoint(0, 0)), panel->size());
      QVERIFY2(service->viewport()->rect().contains(inViewport) ||
                   inViewport.height() > service->viewport()->height(),  // taller than the view: its top is shown
               qPrintable(panel->objectName()));
      QVERIFY(service->viewport()->rect().contains(QRect(inViewport.topLeft(), QSize(inViewport.width(), 1))));
    }
  }
};

int main(int argc, char* argv[]) {
  QTemporaryFile config;
  if (!config.open())
    return 1;
  config.write(QStringLiteral(R"({"screens": [
      {"name": "laptop", "x": 0, "y": 0, "width": %1, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
      {"name": "scaled", "x": 2000, "y": 0, "width": %3, "height": %4, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
      {"name": "bench", "x": 4000, "y": 0, "width": %5, "height": %6, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                   .arg(Laptop.width()).arg(Laptop.height()).arg(Scaled.width()).arg(Scaled.height())
                   .arg(BenchMonitor.width()).arg(BenchMonitor.height()).toUtf8());
  config.close();
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  TestWindowLayout test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_window_layout.moc"
