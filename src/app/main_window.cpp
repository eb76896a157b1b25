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

namespace strovane {
namespace {
// The settings panel's least width, in twips: its notes give way to the values when the space is short.
constexpr int SettingsWidth = 5400;
}  // namespace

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
  auto* grid = new QGridLayout(content);
  grid->setContentsMargins(gap, gap, gap, gap);
  grid->setHorizontalSpacing(gap);
  grid->setVerticalSpacing(gap);

  auto* productCaption = parts::label(content, "Label3", QStringLiteral("Strovane PDU"));
  QFont big = productCaption->font();
  big.setPointSize(24);
  productCaption->setFont(big);
  auto* drawing = new ConnectionDrawing(content);
  ethernetView_ = new EthernetView(session, content);
  serialView_ = new SerialView(session, content);
  settingsPanel_ = new SettingsPanel(settingsRows(defaultMasterKeySetting()), session.platform.timers, content);
  settingsPanel_->setMinimumWidth(twips(SettingsWidth, this));
  startupProblems_ = parts::label(content, "startupProblems", QString());
  startupProblems_->setWordWrap(true);
  paintText(startupProblems_, colour::Red);
  startupProblems_->hide();

  grid->addWidget(productCaption, 0, 0);
  grid->addWidget(drawing, 0, 1);
  grid->addWidget(ethernetView_, 1, 0);
  grid->addWidget(serialView_, 2, 0);
  grid->addWidget(settingsPanel_, 1, 1, 2, 1);
  grid->addWidget(startupProblems_, 3, 0, 1, 2);
  grid->setRowStretch(4, 1);

  serviceArea_ = new QScrollArea;
  serviceArea_->setObjectName(QStringLiteral("serviceArea"));
  serviceArea_->setWidget(content);
  serviceArea_->setWidgetResizable(true);
  serviceArea_->setFrameShape(QFrame::NoFrame);

  productionView_ = new ProductionView(session);
  productionView_->setObjectName(QStringLiteral("productionArea"));
  productionView_->setContentsMargins(0, gap, gap, gap);

  auto* central = new QWidget;
  auto* columns = new QHBoxLayout(central);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(0);
  columns->addWidget(serviceArea_, 1);
  columns->addWidget(productionView_, 0);
  setCentralWidget(central);
}

void MainWindow::fitToScreen() {
  // Open at the size the contents ask for, within the screen; on a smaller screen the service panels scroll.
  // Until the window is shown, captions set since the controls were built have not reached the layouts' size
  // caches: start them afresh, so that the sizes below are those the window will show.
  const auto widgets = findChildren<QWidget*>();
  for (QWidget* widget : widgets)
    widget->updateGeometry();
  const QSize service = serviceArea_->widget()->sizeHint();
  const QSize production = productionView_->sizeHint();
  const QSize wanted(service.width() + production.width(), qMax(service.height(), production.height()));
  const QSize available = screen() ? screen()->availableSize() : wanted;
  resize(wanted.boundedTo(available));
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
