#include "app/main_window.h"

#include "app/connection_drawing.h"
#include "app/paint.h"
#include "app/settings_panel.h"
#include "app/twips.h"
#include "app/version.h"
#include "app/window_title.h"
#include "production/record_fields.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace strovane {
namespace {

using production::GridColumns;
using production::GridParams;

// Captions carry CR LF line breaks; a widget wants LF.
QString screenText(const QString& text) {
  QString t = text;
  return t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

QGroupBox* makeFrame(QWidget* parent, const char* name, const QString& caption) {
  auto* frame = new QGroupBox(caption, parent);
  frame->setObjectName(QString::fromLatin1(name));
  auto* layout = new QVBoxLayout(frame);
  layout->setSpacing(4);
  return frame;
}

// A label that shows run-time data keeps room for the longest text it is given.
void reserveWidth(QLabel* label, const QString& longest) {
  label->setMinimumWidth(label->fontMetrics().horizontalAdvance(longest) + 4);
}

// Frames are at least as large as designed, and larger where their contents need it.
void keepDesignedSize(QGroupBox* frame) {
  frame->setMinimumSize(frame->minimumSizeHint().expandedTo(QSize(twips(1815, frame), twips(3975, frame))));
}

void add(QGroupBox* frame, std::initializer_list<QWidget*> widgets) {
  auto* layout = static_cast<QVBoxLayout*>(frame->layout());
  for (QWidget* w : widgets)
    layout->addWidget(w);
}

// Shown under an Upload button once an upload has started; the caption keeps the block counts.
QProgressBar* makeUploadProgress(QWidget* parent, const char* name) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QString::fromLatin1(name));
  bar->setTextVisible(false);
  bar->setMaximumHeight(bar->fontMetrics().height() / 2 + 2);
  QSizePolicy keepPlace = bar->sizePolicy();
  keepPlace.setRetainSizeWhenHidden(true);
  bar->setSizePolicy(keepPlace);
  bar->hide();
  return bar;
}

void addGap(QGroupBox* frame) { static_cast<QVBoxLayout*>(frame->layout())->addStretch(1); }

}  // namespace

MainWindow::MainWindow(Platform& platform, QWidget* parent)
    : QMainWindow(parent),
      session(platform),
      platform_(platform) {
  setObjectName(QStringLiteral("Form1"));
  buildControls();
  connectModels();
  Form_Load();
  fitToScreen();
}

MainWindow::~MainWindow() = default;

void MainWindow::buildControls() {
  auto* content = new QWidget;
  auto* grid = new QGridLayout(content);
  grid->setHorizontalSpacing(twips(120, this));
  grid->setVerticalSpacing(twips(120, this));

  Label3 = makeLabel(content, "Label3", QStringLiteral("Strovane PDU"));
  QFont big = Label3->font();
  big.setPointSize(24);
  Label3->setFont(big);
  drawing = new ConnectionDrawing(content);

  auto* ethernet = buildEthernetFrames();
  auto* serial = buildSerialFrames();
  Frame7 = new SettingsPanel(settingsRows(defaultMasterKeySetting()), platform_.timers, content);
  Frame7->setMinimumWidth(twips(7815, this));
  auto* production = buildProductionArea();

  Label2 = makeLabel(content, "Label2", QStringLiteral("Label2"));
  Label2->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Label2->setWordWrap(true);
  Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label2->setMinimumHeight(Label2->fontMetrics().lineSpacing() * 4);
  startupProblems = makeLabel(content, "startupProblems", QString());
  startupProblems->setWordWrap(true);
  paintText(startupProblems, colour::Red);
  startupProblems->hide();

  grid->addWidget(Label3, 0, 0, 1, 2);
  grid->addWidget(drawing, 0, 2, 1, 2);
  grid->addWidget(ethernet, 1, 0);
  grid->addWidget(serial, 2, 0);
  grid->addWidget(Label2, 3, 0);
  grid->addWidget(Frame7, 1, 1, 2, 1);
  grid->addWidget(startupProblems, 3, 1);
  grid->addWidget(production, 1, 2, 3, 1);
  grid->setColumnStretch(0, 3);
  grid->setColumnStretch(1, 4);
  grid->setColumnStretch(2, 3);
  grid->setRowStretch(3, 1);

  auto* scroll = new QScrollArea;
  scroll->setWidget(content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  setCentralWidget(scroll);
}

void MainWindow::fitToScreen() {
  // Open at the size the contents ask for, within the screen; smaller screens scroll.
  const QSize wanted = static_cast<QScrollArea*>(centralWidget())->widget()->sizeHint() + QSize(4, 4);
  const QSize available = screen() ? screen()->availableSize() * 0.95 : wanted;
  resize(wanted.boundedTo(available));
}

QWidget* MainWindow::buildEthernetFrames() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);

  Frame6 = makeFrame(row, "Frame6", QStringLiteral("Ethernet"));
  Label9 = makeLabel(Frame6, "Label9", QStringLiteral("IP Address"));
  LabelPCIP = makeLabel(Frame6, "LabelPCIP", QStringLiteral("-"));
  reserveWidth(LabelPCIP, QStringLiteral("255.255.255.255"));
  add(Frame6, {Label9, LabelPCIP});
  addGap(Frame6);

  Frame1 = makeFrame(row, "Frame1", QStringLiteral("Ethernet Bootload"));
  LabelBootloadStatus = makeLabel(Frame1, "LabelBootloadStatus", QStringLiteral("No Communication"));
  LabelBootloadIP = makeLabel(Frame1, "LabelBootloadIP", QStringLiteral("IP Address"));
  LabelBootloadID = makeLabel(Frame1, "LabelBootloadID", QStringLiteral("Bootload ID"));
  TextBoxBootloaderIP = new QLineEdit(QStringLiteral("xxx.xxx.xxx.xxx"), Frame1);
  TextBoxBootloaderIP->setObjectName(QStringLiteral("TextBoxBootloaderIP"));
  CommandEthernetCapture = makeButton(Frame1, "CommandEthernetCapture", QStringLiteral("Enable Capture"));
  CommandEthernetProgram = makeButton(Frame1, "CommandEthernetProgram", QStringLiteral("Program"));
  CommandEthernetRelease = makeButton(Frame1, "CommandEthernetRelease", QStringLiteral("Bootloader Release"));
  CommandEthernetIP = makeButton(Frame1, "CommandEthernetIP", QStringLiteral("Change Bootloader\nIP Address"));
  reserveWidth(LabelBootloadStatus, QStringLiteral("No Communication 4008"));
  add(Frame1, {LabelBootloadStatus, LabelBootloadIP, LabelBootloadID, TextBoxBootloaderIP});
  addGap(Frame1);
  add(Frame1, {CommandEthernetCapture, CommandEthernetProgram, CommandEthernetRelease, CommandEthernetIP});

  Frame2 = makeFrame(row, "Frame2", QStringLiteral("Ethernet Firmware"));
  LabelEthStatus = makeLabel(Frame2, "LabelEthStatus", QStringLiteral("No Communication"));
  LabelEthIP = makeLabel(Frame2, "LabelEthIP", QStringLiteral("IP Address"));
  Label8 = makeLabel(Frame2, "Label8", QStringLiteral("NETBIOS Name"));
  LabelEthBIOS = makeLabel(Frame2, "LabelEthBIOS", QStringLiteral("-"));
  Label6 = makeLabel(Frame2, "Label6", QStringLiteral("MAC Address"));
  LabelETHMAC = makeLabel(Frame2, "LabelETHMAC", QStringLiteral("-"));
  reserveWidth(LabelEthBIOS, QStringLiteral("WWWWWWWWWWWWWWW"));
  reserveWidth(LabelETHMAC, QStringLiteral("00:00:00:00:00:00"));
  add(Frame2, {LabelEthStatus, LabelEthIP, Label8, LabelEthBIOS, Label6, LabelETHMAC});
  addGap(Frame2);

  for (QPushButton* b : {CommandEthernetCapture, CommandEthernetProgram, CommandEthernetRelease, CommandEthernetIP})
    paintButton(b, colour::ButtonFace);
  for (QGroupBox* frame : {Frame6, Frame1, Frame2}) {
    keepDesignedSize(frame);
    layout->addWidget(frame);
  }
  return row;
}

QWidget* MainWindow::buildSerialFrames() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);

  Frame5 = makeFrame(row, "Frame5", QStringLiteral("Serial Port"));
  cmdSerial = makeButton(Frame5, "cmdSerial", QString());
  listcomm = new QListWidget(Frame5);
  listcomm->setObjectName(QStringLiteral("listcomm"));
  listcomm->setMinimumHeight(listcomm->fontMetrics().lineSpacing() * 4);
  listcomm->setMaximumHeight(listcomm->fontMetrics().lineSpacing() * 8);
  CommandSerialBaud = makeButton(Frame5, "CommandSerialBaud", QString());
  CommandSerialPollStart = makeButton(Frame5, "CommandSerialPollStart", QStringLiteral("Poll Start"));
  CommandSerialPollStop = makeButton(Frame5, "CommandSerialPollStop", QStringLiteral("Poll Stop"));
  ProgressBar1 = new QProgressBar(Frame5);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, SerialLink::ActivitySteps);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setMaximumHeight(ProgressBar1->fontMetrics().height());
  add(Frame5, {cmdSerial, listcomm, CommandSerialBaud, CommandSerialPollStart, CommandSerialPollStop, ProgressBar1});
  paintButton(CommandSerialPollStart, colour::ButtonFace);

  FrameRelay = makeFrame(row, "FrameRelay", QStringLiteral("Relay Processor"));
  // Panel texts and the captions that change are the panels' own; renderPanels() writes them.
  LabelRelayStatus = makeLabel(FrameRelay, "LabelRelayStatus", QString());
  LabelRelayBaud = makeLabel(FrameRelay, "LabelRelayBaud", QString());
  LabelRelaySN = makeLabel(FrameRelay, "LabelRelaySN", QString());
  LabelRelayVersion = makeLabel(FrameRelay, "LabelRelayVersion", QString());
  CommandRelayVersion = makeButton(FrameRelay, "CommandRelayVersion", QString());
  CommandRelayBootload = makeButton(FrameRelay, "CommandRelayBootload", QString());
  CommandRelayUpload = makeButton(FrameRelay, "CommandRelayUpload", QString());
  CommandRelayIDSet = makeButton(FrameRelay, "CommandRelayIDSet", QStringLiteral("Set Relay ID = 1"));
  reserveWidth(LabelRelaySN, QStringLiteral("Serial no 00 00 00 00"));
  add(FrameRelay, {LabelRelayStatus, LabelRelayBaud, LabelRelaySN, LabelRelayVersion});
  addGap(FrameRelay);
  RelayUploadProgress = makeUploadProgress(FrameRelay, "RelayUploadProgress");
  add(FrameRelay, {CommandRelayVersion, CommandRelayBootload, CommandRelayUpload, RelayUploadProgress, CommandRelayIDSet});

  FrameDisplay = makeFrame(row, "FrameDisplay", QStringLiteral("Display Processor"));
  LabelDisplayStatus = makeLabel(FrameDisplay, "LabelDisplayStatus", QString());
  LabelDisplayBaud = makeLabel(FrameDisplay, "LabelDisplayBaud", QString());
  LabelDisplaySN = makeLabel(FrameDisplay, "LabelDisplaySN", QString());
  LabelDisplayVersion = makeLabel(FrameDisplay, "LabelDisplayVersion", QString());
  CommandDisplayVersion = makeButton(FrameDisplay, "CommandDisplayVersion", QString());
  CommandDisplayBootload = makeButton(FrameDisplay, "CommandDisplayBootload", QString());
  CommandDisplayUpload = makeButton(FrameDisplay, "CommandDisplayUpload", QString());
  reserveWidth(LabelDisplaySN, QStringLiteral("Serial no 00 00 00 00"));
  add(FrameDisplay, {LabelDisplayStatus, LabelDisplayBaud, LabelDisplaySN, LabelDisplayVersion});
  addGap(FrameDisplay);
  DisplayUploadProgress = makeUploadProgress(FrameDisplay, "DisplayUploadProgress");
  add(FrameDisplay, {CommandDisplayVersion, CommandDisplayBootload, CommandDisplayUpload, DisplayUploadProgress});
  // Keeps the Display buttons level with the Relay ones.
  static_cast<QVBoxLayout*>(FrameDisplay->layout())->addSpacing(CommandRelayIDSet->sizeHint().height() + 4);

  // Design-time states: these start disabled each on its own, so enabling a frame does not enable them.
  for (QWidget* w : {CommandDisplayUpload, CommandDisplayBootload, CommandRelayUpload, CommandRelayBootload, CommandRelayIDSet})
    w->setEnabled(false);

  for (QGroupBox* frame : {Frame5, FrameRelay, FrameDisplay}) {
    keepDesignedSize(frame);
    layout->addWidget(frame);
  }
  return row;
}

QWidget* MainWindow::buildProductionArea() {
  auto* area = new QWidget;
  auto* layout = new QVBoxLayout(area);
  layout->setContentsMargins(0, 0, 0, 0);

  QFont bold = area->font();
  bold.setPointSize(12);
  bold.setBold(true);
  cmdOpenCSV = makeButton(area, "cmdOpenCSV", QStringLiteral("Open CSV"));
  cmdOpenCSV->setFont(bold);
  List1 = new QListWidget(area);
  List1->setObjectName(QStringLiteral("List1"));
  List1->setMinimumHeight(List1->fontMetrics().lineSpacing() * 5);

  ListView1 = new QTreeWidget(area);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setRootIsDecorated(false);
  ListView1->setHeaderLabels(GridColumns);
  for (const QString& param : GridParams)
    ListView1->addTopLevelItem(new QTreeWidgetItem(QStringList{param, QString(), QString()}));
  int paramWidth = twips(800, this);
  for (const QString& param : GridParams)
    paramWidth = qMax(paramWidth, ListView1->fontMetrics().horizontalAdvance(param) + 12);
  ListView1->setColumnWidth(0, paramWidth);
  ListView1->setColumnWidth(1, twips(3600, this));
  const int statusWidth = ListView1->fontMetrics().horizontalAdvance(QStringLiteral("Range 1-65535")) + 12;
  ListView1->setMinimumWidth(paramWidth + twips(3600, this) + statusWidth + 2 * ListView1->frameWidth());
  ListView1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const int rowHeight = qMax(ListView1->sizeHintForRow(0), ListView1->fontMetrics().height() + 2);
  ListView1->setMinimumHeight(rowHeight * int(GridParams.size()) + ListView1->header()->sizeHint().height() +
                              2 * ListView1->frameWidth() + 4);

  cmdProgram = makeButton(area, "cmdProgram", QStringLiteral("Program Unit"));
  cmdProgram->setFont(bold);
  lblLog = makeLabel(area, "lblLog", QStringLiteral("Log"));
  lblLog->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblLog->setWordWrap(true);
  lblLog->setFrameShape(QFrame::StyledPanel);
  lblLog->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblLog->setMinimumHeight(lblLog->fontMetrics().lineSpacing() * 8);

  layout->addWidget(cmdOpenCSV);
  layout->addWidget(List1, 1);
  layout->addWidget(ListView1);
  layout->addWidget(cmdProgram);
  layout->addWidget(lblLog, 2);
  return area;
}

void MainWindow::connectModels() {
  auto& ports = session.ports;
  auto& commands = session.commands;
  auto onClick = [this](QPushButton* button, auto action) { connect(button, &QPushButton::clicked, this, action); };
  onClick(cmdSerial, [&ports] { ports.cmdSerialClick(); });
  connect(listcomm, &QListWidget::currentRowChanged, this, [this](int row) { session.ports.listcommClick(row); });
  onClick(CommandSerialBaud, [&ports] { ports.commandSerialBaudClick(); });
  onClick(CommandSerialPollStart, [&commands] { commands.pollStart(); });
  onClick(CommandSerialPollStop, [&commands] { commands.pollStop(); });
  onClick(CommandRelayVersion, [&commands] { commands.relayVersion(); });
  onClick(CommandDisplayVersion, [&commands] { commands.displayVersion(); });
  onClick(CommandRelayBootload, [&commands] { commands.relayBootload(); });
  onClick(CommandDisplayBootload, [&commands] { commands.displayBootload(); });
  onClick(CommandRelayIDSet, [&commands] { commands.relayIdSet(); });
  auto& upload = session.upload;
  onClick(CommandDisplayUpload, [&upload] { upload.uploadClick(Processor::Display); });
  onClick(CommandRelayUpload, [&upload] { upload.uploadClick(Processor::Relay); });
  connect(&upload, &FirmwareUpload::progress, this, &MainWindow::renderUploadProgress);

  connect(&ports, &PortSelection::changed, this, &MainWindow::renderPorts);
  connect(&session.link, &SerialLink::pollingChanged, this, &MainWindow::renderPolling);
  connect(&session.link, &SerialLink::activityChanged, ProgressBar1, &QProgressBar::setValue);
  connect(&session.diagnostics, &DiagnosticLine::changed, this, &MainWindow::renderDiagnostics);
  connect(&session.panels, &ProcessorPanels::changed, this, &MainWindow::renderPanels);
  connect(&session.records, &RecordEditor::changed, this, &MainWindow::renderRecords);
  connect(&session, &UnitSession::startupReportChanged, this, &MainWindow::renderStartupReport);
}

void MainWindow::Form_Load() {
  setWindowTitle(bootloadTitle(version::Major, version::Minor));
  session.start();
  renderRecords();
  renderPorts();
  renderPolling();
  renderDiagnostics();
  renderPanels();
  renderStartupReport();
}

void MainWindow::renderStartupReport() {
  const QStringList& report = session.startupReport();
  startupProblems->setText(report.join(QLatin1Char('\n')));
  startupProblems->setVisible(!report.isEmpty());
}

void MainWindow::renderRecords() {
  paintButton(cmdOpenCSV, session.records.openCsvColour());
  paintButton(cmdProgram, session.records.programColour());
}

void MainWindow::renderPorts() {
  const PortSelection& ports = session.ports;
  const QSignalBlocker quiet(listcomm);  // showing the selection is not the technician choosing it
  const auto& entries = ports.entries();
  listcomm->clear();
  for (const NumberedPort& port : entries) {
    auto* item = new QListWidgetItem(port.listText(), listcomm);
    item->setToolTip(port.devicePath + (port.description.isEmpty() ? QString() : QStringLiteral("\n") + port.description));
  }
  listcomm->setCurrentRow(ports.selectedIndex());
  if (ports.selectedIndex() < 0)
    listcomm->clearSelection();

  cmdSerial->setText(ports.cmdSerialCaption());
  paintButton(cmdSerial, ports.cmdSerialColour());
  cmdSerial->setEnabled(ports.cmdSerialEnabled());
  CommandSerialBaud->setText(screenText(session.ports.baudCaption()));
  const bool open = ports.portOpen();
  for (QWidget* w : {static_cast<QWidget*>(CommandSerialBaud), static_cast<QWidget*>(CommandSerialPollStart),
                     static_cast<QWidget*>(CommandSerialPollStop), static_cast<QWidget*>(FrameRelay),
                     static_cast<QWidget*>(FrameDisplay)})
    w->setEnabled(open);
}

void MainWindow::renderPolling() {
  paintButton(CommandSerialPollStart, session.link.polling() ? colour::Red : colour::ButtonFace);
}

void MainWindow::renderDiagnostics() { Label2->setText(screenText(session.diagnostics.text())); }

void MainWindow::renderUploadProgress(Processor processor, int sent, int total) {
  QProgressBar* bar = processor == Processor::Display ? DisplayUploadProgress : RelayUploadProgress;
  bar->setRange(0, total);
  bar->setValue(sent);
  bar->show();
}

void MainWindow::renderPanels() {
  struct Controls {
    const PanelState& state;
    QLabel *status, *baud, *serial, *version;
    QPushButton *versionButton, *bootload, *upload, *idSet;
  };
  const ProcessorPanels& panels = session.panels;
  for (const Controls& c :
       {Controls{panels.relay(), LabelRelayStatus, LabelRelayBaud, LabelRelaySN, LabelRelayVersion, CommandRelayVersion,
                 CommandRelayBootload, CommandRelayUpload, CommandRelayIDSet},
        Controls{panels.display(), LabelDisplayStatus, LabelDisplayBaud, LabelDisplaySN, LabelDisplayVersion,
                 CommandDisplayVersion, CommandDisplayBootload, CommandDisplayUpload, nullptr}}) {
    c.status->setText(c.state.status);
    c.baud->setText(c.state.baud);
    c.serial->setText(c.state.serialNumber);
    c.version->setText(c.state.version);
    if (c.versionButton->text() != c.state.versionCaption) {
      c.versionButton->setText(c.state.versionCaption);
      c.versionButton->repaint();  // a scan holds the event loop; show which address it asks now
    }
    c.bootload->setText(c.state.bootloadCaption);
    c.bootload->setEnabled(c.state.bootloadEnabled);
    c.upload->setText(screenText(c.state.uploadCaption));
    c.upload->setEnabled(c.state.uploadEnabled);
    if (c.idSet)
      c.idSet->setEnabled(c.state.idSetEnabled);
  }
}

}  // namespace strovane
