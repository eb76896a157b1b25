#include "app/main_window.h"

#include "app/connection_drawing.h"
#include "app/ethernet_view.h"
#include "app/paint.h"
#include "app/production_view.h"
#include "app/serial_view.h"
#include "app/settings_panel.h"
#include "app/twips.h"
#include "app/version.h"
#include "app/window_parts.h"
#include "app/window_title.h"

#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace strovane {

MainWindow::MainWindow(UnitSession& given, SessionStart start, QWidget* parent) : QMainWindow(parent), session(given) {
  setObjectName(QStringLiteral("Form1"));
  build();
  connect(&session.records, &RecordEditor::changed, this, &MainWindow::renderTitle);
  connect(&session, &UnitSession::startupReportChanged, this, &MainWindow::renderStartupReport);
  startPending_ = start == SessionStart::AfterFirstPaint;
  if (!startPending_)
    startSession();
  renderTitle();
  renderStartupReport();
}

MainWindow::~MainWindow() = default;

bool MainWindow::event(QEvent* event) {
  if (startPending_ && event->type() == QEvent::Paint) {
    startPending_ = false;
    QTimer::singleShot(0, this, &MainWindow::startSession);
  }
  return QMainWindow::event(event);
}

void MainWindow::showEvent(QShowEvent* event) {
  if (!fitted_) {
    fitted_ = true;
    fitToScreen();
  }
  QMainWindow::showEvent(event);
}

// Two areas side by side: the production column on the right, always whole on screen since the operator works in
// it all day, and the service panels (Ethernet, serial, settings) on the left, which scroll when the screen is too
// small for them.
void MainWindow::build() {
  const int gap = twips(90, this);
  auto* content = new QWidget;
  serviceGrid_ = new QGridLayout(content);
  serviceGrid_->setContentsMargins(gap, gap, gap, gap);
  serviceGrid_->setHorizontalSpacing(gap);
  serviceGrid_->setVerticalSpacing(gap);

  auto* productCaption = parts::label(content, "Label3", QStringLiteral("Strovane PDU"));
  QFont big = productCaption->font();
  big.setPointSize(24);
  productCaption->setFont(big);
  auto* drawing = new ConnectionDrawing(content);
  ethernetView_ = new EthernetView(session, content);
  serialView_ = new SerialView(session, content);
  settingsPanel_ = new SettingsPanel(settingsRows(defaultMasterKeySetting()), session.platform.timers, content);
  startupProblems_ = parts::label(content, "startupProblems", QString());
  startupProblems_->setWordWrap(true);
  paintText(startupProblems_, colour::Red);
  startupProblems_->hide();

  serviceGrid_->addWidget(productCaption, 0, 0);
  serviceGrid_->addWidget(drawing, 0, 1);
  serviceGrid_->setRowStretch(4, 1);

  serviceArea_ = new QScrollArea;
  serviceArea_->setObjectName(QStringLiteral("serviceArea"));
  serviceArea_->setWidget(content);
  serviceArea_->setWidgetResizable(true);
  serviceArea_->setFrameShape(QFrame::NoFrame);

  productionView_ = new ProductionView(session);
  productionView_->setObjectName(QStringLiteral("productionArea"));
  sideColumn_ = new QWidget;
  sideLayout_ = new QVBoxLayout(sideColumn_);
  sideLayout_->setContentsMargins(0, gap, gap, gap);
  sideLayout_->setSpacing(gap);
  sideLayout_->addWidget(productionView_, 1);

  auto* central = new QWidget;
  auto* columns = new QHBoxLayout(central);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(0);
  columns->addWidget(serviceArea_, 1);
  columns->addWidget(sideColumn_, 0);
  setCentralWidget(central);
  arrange(Arrangement::Columns);
}

void MainWindow::arrange(Arrangement arrangement) {
  arrangement_ = arrangement;
  for (QWidget* part : {static_cast<QWidget*>(ethernetView_), static_cast<QWidget*>(serialView_),
                        static_cast<QWidget*>(settingsPanel_), static_cast<QWidget*>(startupProblems_)})
    serviceGrid_->removeWidget(part);
  sideLayout_->removeWidget(serialView_);
  if (arrangement == Arrangement::Columns) {
    serviceGrid_->addWidget(ethernetView_, 1, 0);
    serviceGrid_->addWidget(serialView_, 2, 0);
    serviceGrid_->addWidget(settingsPanel_, 1, 1, 2, 1);
  } else {
    serviceGrid_->addWidget(ethernetView_, 1, 0, 1, 2, Qt::AlignLeft);  // its frames as wide as designed
    serviceGrid_->addWidget(settingsPanel_, 2, 0, 1, 2);
    sideLayout_->addWidget(serialView_);
  }
  serviceGrid_->addWidget(startupProblems_, 3, 0, 1, 2);
  serialView_->show();  // moved to another parent, which hides a widget
}

QSize MainWindow::leastSize() const {
  const QSize service = serviceArea_->widget()->minimumSizeHint();
  const QSize side = sideColumn_->minimumSizeHint();
  return {service.width() + side.width(), qMax(service.height(), side.height())};
}

QSize MainWindow::wantedSize() const {
  const QSize service = serviceArea_->widget()->sizeHint();
  const QSize side = sideColumn_->sizeHint();
  return {service.width() + side.width(), qMax(service.height(), side.height())};
}

void MainWindow::fitToScreen() {
  // Until the window is shown, captions set since the controls were built have not reached the layouts' size
  // caches: start them afresh, so that the sizes below are those the window will show.
  const auto widgets = findChildren<QWidget*>();
  for (QWidget* widget : widgets)
    widget->updateGeometry();
  // The arrangement in which every control is whole on this screen, side by side where both are; where neither is,
  // side by side, the service panels scrolling. Then the size the contents ask for, within the screen, and as tall as
  // the screen, for the captions that grow as the work goes on (the speed button's second line after a toggle);
  // stacked, as wide as the screen too, for the captions that grow wider (a faster line, a longer caption).
  const QSize available = screen() ? screen()->availableSize() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  const auto fits = [&] {
    const QSize least = leastSize();
    return least.width() <= available.width() && least.height() <= available.height();
  };
  arrange(Arrangement::Columns);
  if (!fits()) {
    arrange(Arrangement::Stacked);
    if (!fits())
      arrange(Arrangement::Columns);
  }
  QSize size = wantedSize();
  size.setHeight(qMax(size.height(), available.height()));
  if (arrangement_ == Arrangement::Stacked)
    size.setWidth(available.width());
  resize(size.boundedTo(available));
}

void MainWindow::startSession() {
  session.start();
  serialView_->render();
  ethernetView_->render();
}

void MainWindow::renderStartupReport() {
  const QStringList& report = session.startupReport();
  startupProblems_->setText(report.join(QLatin1Char('\n')));
  startupProblems_->setVisible(!report.isEmpty());
}

// The window is titled with the record file loaded last, and with the program's name and version before that.
void MainWindow::renderTitle() {
  const QString& path = session.records.loadedPath();
  setWindowTitle(path.isEmpty() ? bootloadTitle(version::Major, version::Minor) : path);
}

}  // namespace strovane

#include "moc_main_window.cpp"
