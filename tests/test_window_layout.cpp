#include "app/main_window.h"
#include "window_controls.h"
#include "app/settings_panel.h"
#include "fake_platform.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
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

// Two screens, each the area a window gets once a title bar and a panel (64 pixels in all) are taken off: a
// 1366 x 768 laptop, and a 1920 x 1080 screen at 150 % (1280 x 720 logical pixels).
constexpr int Decorations = 64;
constexpr QSize Laptop(1366, 768 - Decorations);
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
  void laptop_showsEveryControlWithoutScrolling() {
    Window w(Laptop);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QVERIFY(w.window.width() <= Laptop.width());
    QVERIFY(w.window.height() <= Laptop.height());
    QCOMPARE(w.controls.serviceArea->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(w.controls.serviceArea->verticalScrollBar()->maximum(), 0);
    const auto named = w.window.findChildren<QWidget*>();
    for (const QWidget* control : named)
      if (!control->objectName().isEmpty() && control->isVisible() && !control->objectName().startsWith(QLatin1String("qt_")))
        QVERIFY2(onScreen(control, &w.window), qPrintable(control->objectName()));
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
      {"name": "scaled", "x": 2000, "y": 0, "width": %3, "height": %4, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                   .arg(Laptop.width()).arg(Laptop.height()).arg(Scaled.width()).arg(Scaled.height()).toUtf8());
  config.close();
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  TestWindowLayout test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_window_layout.moc"
