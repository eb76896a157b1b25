#include "app/main_window.h"

#include "app/connection_drawing.h"
#include "app/diagnostic_view.h"
#include "app/frame_box.h"
#include "app/paint.h"
#include "app/record_list_model.h"
#include "app/settings_panel.h"
#include "app/twips.h"
#include "app/version.h"
#include "app/window_title.h"
#include "production/record_fields.h"

#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace strovane {
namespace {

// The diagnostic line and the activity bar change with every frame; the screen shows them at this pace at most.
constexpr std::chrono::milliseconds FastStateRepaint{40};
// The settings panel's least width, in twips: its notes are cut at the column edge (their tooltips hold them).
constexpr int SettingsWidth = 5400;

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

// A frame at least as wide as designed, and as large as its contents need whatever captions they show.
class Frame final : public FrameBox {
 public:
  using FrameBox::FrameBox;
  QSize minimumSizeHint() const override { return FrameBox::minimumSizeHint().expandedTo({twips(DesignedFrameWidth, this), 0}); }

 private:
  static constexpr int DesignedFrameWidth = 1815;
};

QGroupBox* makeFrame(QWidget* parent, const char* name, const QString& caption) {
  auto* frame = new Frame(caption, parent);
  frame->setObjectName(QString::fromLatin1(name));
  auto* layout = new QVBoxLayout(frame);
  layout->setSpacing(4);
  return frame;
}

// A button whose caption changes keeps room for the widest and the tallest caption it is given, so that the
// window keeps its layout as captions come and go.
void reserveCaptions(QPushButton* button, std::initializer_list<QString> captions) {
  const QString shown = button->text();
  QSize room;
  for (const QString& caption : captions) {
    button->setText(caption);
    room = room.expandedTo(button->sizeHint());
  }
  button->setText(shown);
  button->setMinimumSize(room);
}

// A label that shows run-time data keeps room for the longest text it is given.
void reserveWidth(QLabel* label, const QString& longest) {
  label->setMinimumWidth(label->fontMetrics().horizontalAdvance(longest) + 4);
}


void add(QGroupBox* frame, std::initializer_list<QWidget*> widgets) {
  auto* layout = static_cast<QVBoxLayout*>(frame->layout());
  for (QWidget* w : widgets)
    layout->addWidget(w);
}

// Shown under an Upload button once an upload has started; the caption keeps the block counts, the bar shows the
// rate and the time left.
QProgressBar* makeUploadProgress(QWidget* parent, const char* name) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QString::fromLatin1(name));
  QFont small = bar->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  bar->setFont(small);
  bar->setAlignment(Qt::AlignCenter);
  bar->setTextVisible(true);
  bar->setFormat(QString());
  bar->setMaximumHeight(bar->fontMetrics().height() + 2);
  QSizePolicy keepPlace = bar->sizePolicy();
  keepPlace.setRetainSizeWhenHidden(true);
  bar->setSizePolicy(keepPlace);
  bar->hide();
  return bar;
}

// The captions a processor frame's buttons take at run time (the upload's widest line: "Programmed 32767").
void reserveProcessorCaptions(QPushButton* version, QPushButton* bootload, QPushButton* upload) {
  reserveCaptions(version, {PanelState::Version, QStringLiteral("Check ID 249")});
  reserveCaptions(bootload, {PanelState::EnterBootload, PanelState::ExitBootload});
  reserveCaptions(upload, {PanelState::Upload, QStringLiteral("Programmed 32767\nof 32767 blocks")});
}

void addGap(QGroupBox* frame) { static_cast<QVBoxLayout*>(frame->layout())->addStretch(1); }

}  // namespace

SessionOptions MainWindow::sessionOptions() {
  SessionOptions options;
  options.defaultSlaveKey = defaultSlaveKeySetting();
  return options;
}

MainWindow::MainWindow(UnitSession& given, SessionStart start, QWidget* parent)
    : QMainWindow(parent),
      session(given),
      platform_(given.platform),
      diagnosticsPainter_(FastStateRepaint, [this] { renderDiagnostics(); }),
      activityPainter_(FastStateRepaint, [this] { renderActivity(); }),
      ethernetPainter_(FastStateRepaint, [this] { renderEthernet(); }) {
  setObjectName(QStringLiteral("Form1"));
  buildControls();
  connectModels();
  startPending_ = start == SessionStart::AfterFirstPaint;
  Form_Load();
}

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

MainWindow::~MainWindow() = default;

// Two areas side by side: the production column on the right, always whole on screen since the operator works in
// it all day, and the service panels (Ethernet, serial, settings) on the left, which scroll when the screen is too
// small for them.
void MainWindow::buildControls() {
  const int gap = twips(90, this);
  auto* content = new QWidget;
  auto* grid = new QGridLayout(content);
  grid->setContentsMargins(gap, gap, gap, gap);
  grid->setHorizontalSpacing(gap);
  grid->setVerticalSpacing(gap);

  Label3 = makeLabel(content, "Label3", QStringLiteral("Strovane PDU"));
  QFont big = Label3->font();
  big.setPointSize(24);
  Label3->setFont(big);
  drawing = new ConnectionDrawing(content);

  auto* ethernet = buildEthernetFrames();
  auto* serial = buildSerialFrames();
  Frame7 = new SettingsPanel(settingsRows(defaultMasterKeySetting()), platform_.timers, content);
  Frame7->setMinimumWidth(twips(SettingsWidth, this));

  auto* diagnosticView = new DiagnosticView(content);
  Label2 = diagnosticView->label();
  startupProblems = makeLabel(content, "startupProblems", QString());
  startupProblems->setWordWrap(true);
  paintText(startupProblems, colour::Red);
  startupProblems->hide();

  grid->addWidget(Label3, 0, 0);
  grid->addWidget(drawing, 0, 1);
  grid->addWidget(ethernet, 1, 0);
  grid->addWidget(serial, 2, 0);
  grid->addWidget(diagnosticView, 3, 0);
  grid->addWidget(Frame7, 1, 1, 3, 1);
  grid->addWidget(startupProblems, 4, 0, 1, 2);
  grid->setRowStretch(5, 1);

  serviceArea = new QScrollArea;
  serviceArea->setObjectName(QStringLiteral("serviceArea"));
  serviceArea->setWidget(content);
  serviceArea->setWidgetResizable(true);
  serviceArea->setFrameShape(QFrame::NoFrame);

  productionArea = buildProductionArea();
  productionArea->setObjectName(QStringLiteral("productionArea"));
  productionArea->setContentsMargins(0, gap, gap, gap);

  auto* central = new QWidget;
  auto* columns = new QHBoxLayout(central);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(0);
  columns->addWidget(serviceArea, 1);
  columns->addWidget(productionArea, 0);
  setCentralWidget(central);
}

void MainWindow::fitToScreen() {
  // Open at the size the contents ask for, within the screen; on a smaller screen the service panels scroll.
  // Until the window is shown, captions set since the controls were built have not reached the layouts' size
  // caches: start them afresh, so that the sizes below are those the window will show.
  const auto widgets = findChildren<QWidget*>();
  for (QWidget* widget : widgets)
    widget->updateGeometry();
  const QSize service = serviceArea->widget()->sizeHint();
  const QSize production = productionArea->sizeHint();
  const QSize wanted(service.width() + production.width(), qMax(service.height(), production.height()));
  const QSize available = screen() ? screen()->availableSize() : wanted;
  resize(wanted.boundedTo(available));
}

QWidget* MainWindow::buildEthernetFrames() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);

  // The module's texts and the captions that change are the Ethernet models' own; renderEthernet() writes them.
  Frame6 = makeFrame(row, "Frame6", QStringLiteral("Ethernet"));
  Label9 = makeLabel(Frame6, "Label9", QStringLiteral("IP Address"));
  LabelPCIP = makeLabel(Frame6, "LabelPCIP", QString());
  reserveWidth(LabelPCIP, QStringLiteral("255.255.255.255"));
  // The modules found, when there are several: the frames show the one chosen here, and act on it alone.
  LabelModules = makeLabel(Frame6, "LabelModules", QStringLiteral("Module"));
  EthernetModuleSelector = new QComboBox(Frame6);
  EthernetModuleSelector->setObjectName(QStringLiteral("EthernetModuleSelector"));
  EthernetModuleSelector->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);  // as wide as the frame
  EthernetModuleSelector->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  EthernetModuleSelector->setMinimumContentsLength(8);
  add(Frame6, {Label9, LabelPCIP, LabelModules, EthernetModuleSelector});
  addGap(Frame6);

  Frame1 = makeFrame(row, "Frame1", QStringLiteral("Ethernet Bootload"));
  LabelBootloadStatus = makeLabel(Frame1, "LabelBootloadStatus", QString());
  LabelBootloadStatus->setWordWrap(true);  // an unknown state adds its codes
  LabelBootloadIP = makeLabel(Frame1, "LabelBootloadIP", QString());
  LabelBootloadID = makeLabel(Frame1, "LabelBootloadID", QString());
  TextBoxBootloaderIP = new QLineEdit(BootloaderControls::InitialIpText, Frame1);
  TextBoxBootloaderIP->setObjectName(QStringLiteral("TextBoxBootloaderIP"));
  CommandEthernetCapture = makeButton(Frame1, "CommandEthernetCapture", QString());
  CommandEthernetProgram = makeButton(Frame1, "CommandEthernetProgram", QString());
  CommandEthernetRelease = makeButton(Frame1, "CommandEthernetRelease", QStringLiteral("Bootloader Release"));
  CommandEthernetIP = makeButton(Frame1, "CommandEthernetIP", QStringLiteral("Change Bootloader\nIP Address"));
  reserveWidth(LabelBootloadStatus, QStringLiteral("No Communication 4008"));
  reserveCaptions(CommandEthernetCapture, {screenText(BootloaderControls::EnableCapture), screenText(BootloaderControls::CaptureEnabled)});
  reserveCaptions(CommandEthernetProgram, {EthernetTransfer::ProgramCaption, QStringLiteral("Reading file"),
                                           QStringLiteral("Program 30000\nof 32767 blocks"), QStringLiteral("No reply\nblock 32767 of 32767")});
  EthernetProgramProgress = makeUploadProgress(Frame1, "EthernetProgramProgress");
  add(Frame1, {LabelBootloadStatus, LabelBootloadIP, LabelBootloadID, TextBoxBootloaderIP});
  addGap(Frame1);
  add(Frame1, {CommandEthernetCapture, CommandEthernetProgram, EthernetProgramProgress, CommandEthernetRelease, CommandEthernetIP});

  Frame2 = makeFrame(row, "Frame2", QStringLiteral("Ethernet Firmware"));
  LabelEthStatus = makeLabel(Frame2, "LabelEthStatus", QString());
  LabelEthIP = makeLabel(Frame2, "LabelEthIP", QString());
  Label8 = makeLabel(Frame2, "Label8", QStringLiteral("NETBIOS Name"));
  LabelEthBIOS = makeLabel(Frame2, "LabelEthBIOS", QString());
  Label6 = makeLabel(Frame2, "Label6", QStringLiteral("MAC Address"));
  LabelETHMAC = makeLabel(Frame2, "LabelETHMAC", QString());
  reserveWidth(LabelEthBIOS, QStringLiteral("XXXXXXXXXXXXXXX"));  // a NetBIOS name has 15 characters at most
  reserveWidth(LabelETHMAC, QStringLiteral("00:00:00:00:00:00"));
  add(Frame2, {LabelEthStatus, LabelEthIP, Label8, LabelEthBIOS, Label6, LabelETHMAC});
  addGap(Frame2);

  for (QGroupBox* frame : {Frame6, Frame1, Frame2}) {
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
  listcomm->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // as wide as the frame's buttons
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
  reserveProcessorCaptions(CommandRelayVersion, CommandRelayBootload, CommandRelayUpload);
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
  reserveProcessorCaptions(CommandDisplayVersion, CommandDisplayBootload, CommandDisplayUpload);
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
  List1 = new QListView(area);
  List1->setObjectName(QStringLiteral("List1"));
  List1->setUniformItemSizes(true);  // a hundred thousand records list at once
  List1->setModel(new RecordListModel(session.records, List1));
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
  // The Value column shows a whole Chaskey key, the longest value a record holds, for the operator to check.
  const int valueWidth = ListView1->fontMetrics().horizontalAdvance(QStringLiteral("0123456789ABCDEF0123456789ABCDEF")) + 12;
  ListView1->setColumnWidth(0, paramWidth);
  ListView1->setColumnWidth(1, valueWidth);
  const int statusWidth = ListView1->fontMetrics().horizontalAdvance(QStringLiteral("Use 0-9 and A-F")) + 12;
  ListView1->setMinimumWidth(paramWidth + valueWidth + statusWidth + 2 * ListView1->frameWidth());
  ListView1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const int rowHeight = qMax(ListView1->sizeHintForRow(0), ListView1->fontMetrics().height() + 2);
  ListView1->setMinimumHeight(rowHeight * int(GridParams.size()) + ListView1->header()->sizeHint().height() +
                              2 * ListView1->frameWidth() + 4);

  cmdProgram = makeButton(area, "cmdProgram", QStringLiteral("Program Unit"));
  cmdProgram->setFont(bold);
  lblLog = makeLabel(area, "lblLog", QString());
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
  onClick(CommandDisplayUpload, [this] { session.uploadFirmware(Processor::Display); });
  onClick(CommandRelayUpload, [this] { session.uploadFirmware(Processor::Relay); });
  connect(&upload, &FirmwareUpload::progress, this, [this](Processor processor, int sent, int total) {
    renderProgress(uploadProgress(processor), sent, total, session.upload.estimate());
    if (sent == total)
      platform_.dialogs.beep();  // the last block has gone
  });
  connect(&upload, &FirmwareUpload::finished, this, [this](const UploadOutcome& outcome) {
    uploadProgress(outcome.processor)->setFormat(session.upload.estimate().text());
    if (!outcome.completed)
      showFailure(outcome.title, outcome.text);
  });
  connect(&session.line, &LineOwner::holderChanged, this, [this] {
    renderPorts();
    renderPanels();
    renderRecords();
  });

  connect(&ports, &PortSelection::changed, this, &MainWindow::renderPorts);
  connect(&session.link, &SerialLink::pollingChanged, this, &MainWindow::renderPolling);
  connect(&session.link, &SerialLink::activityChanged, &activityPainter_, &RenderThrottle::request);
  connect(&session.diagnostics, &DiagnosticLine::changed, &diagnosticsPainter_, &RenderThrottle::request);
  connect(&session.panels, &ProcessorPanels::changed, this, &MainWindow::renderPanels);
  auto& records = session.records;
  onClick(cmdOpenCSV, [this] { openRecordFile(); });
  connect(List1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [&records](const QModelIndex& current) { records.List1_Click(current.row()); });
  connect(&records, &RecordEditor::changed, this, &MainWindow::renderRecords);
  auto& run = session.programRun;
  onClick(cmdProgram, [this] { session.programUnit(); });
  connect(&run, &ProgramUnitRun::changed, this, &MainWindow::renderRun);
  connect(&run, &ProgramUnitRun::busyChanged, this, [this] {
    renderPorts();
    renderRecords();
  });

  auto& bootloader = session.bootloader;
  auto& transfer = session.ethernetTransfer;
  onClick(CommandEthernetCapture, [&bootloader] { bootloader.CommandEthernetCapture_Click(); });
  onClick(CommandEthernetIP, [&bootloader] { bootloader.CommandEthernetIP_Click(); });
  onClick(CommandEthernetRelease, [&bootloader] { bootloader.CommandEthernetRelease_Click(); });
  onClick(CommandEthernetProgram, [&transfer] { transfer.start(); });
  connect(TextBoxBootloaderIP, &QLineEdit::textChanged, &bootloader, &BootloaderControls::TextBoxBootloaderIP_Change);
  // Many modules on a busy network change the frames several times a second: they are painted at that pace at most.
  connect(&session.ethernet, &EthernetMonitor::changed, &ethernetPainter_, &RenderThrottle::request);
  connect(EthernetModuleSelector, &QComboBox::activated, this, [this](int index) { session.ethernet.chooseModule(index); });
  connect(&bootloader, &BootloaderControls::changed, this, &MainWindow::renderEthernet);
  connect(&transfer, &EthernetTransfer::changed, this, &MainWindow::renderEthernet);
  connect(&transfer, &EthernetTransfer::progress, this, [this](int sent, int total) {
    renderProgress(EthernetProgramProgress, sent, total, session.ethernetTransfer.estimate());
  });
  connect(&transfer, &EthernetTransfer::finished, this, [this](const TransferOutcome& outcome) {
    EthernetProgramProgress->setFormat(session.ethernetTransfer.estimate().text());
    if (!outcome.completed)
      showFailure(outcome.title, outcome.text);
  });
  connect(&session, &UnitSession::startupReportChanged, this, &MainWindow::renderStartupReport);
}

void MainWindow::showFailure(const QString& title, const QString& text) {
  if (text.isEmpty())
    return;
  // A box runs a loop of its own: it must not open while the serial or network handler that ended the work is
  // still on the stack, nor hold back the bytes behind it.
  QMetaObject::invokeMethod(
      this,
      [this, title, text] {
        platform_.dialogs.beep();
        platform_.dialogs.message(title, text);
      },
      Qt::QueuedConnection);
}

void MainWindow::openRecordFile() {
  const QString path = platform_.dialogs.openFileName(RecordEditor::FileFilter);
  if (path.isEmpty())
    return;
  if (const auto problem = session.records.loadFile(path))
    platform_.dialogs.message(QStringLiteral("Record file not loaded"), *problem);
}

void MainWindow::Form_Load() {
  if (!startPending_)
    session.start();
  renderRecords();
  renderPorts();
  renderPolling();
  renderDiagnostics();
  renderPanels();
  renderStartupReport();
  renderEthernet();
  renderRun();
}

void MainWindow::startSession() {
  session.start();
  renderPorts();
  renderEthernet();
  renderStartupReport();
}

void MainWindow::renderRun() {
  lblLog->setText(screenText(session.programRun.logText()));
  lblLog->repaint();  // each step's line as it comes
}

void MainWindow::renderEthernet() {
  const EthernetState& module = session.ethernet.state();
  LabelPCIP->setText(module.pcIp);
  LabelEthStatus->setText(module.ethStatus);
  LabelEthIP->setText(module.ethIp);
  LabelEthBIOS->setText(module.ethBios);
  LabelETHMAC->setText(module.ethMac);
  LabelBootloadStatus->setText(module.bootloadStatus);
  LabelBootloadID->setText(module.bootloadId);
  LabelBootloadIP->setText(module.bootloadIp);

  const BootloaderControls& controls = session.bootloader;
  CommandEthernetCapture->setText(screenText(controls.captureCaption()));
  paintButton(CommandEthernetCapture, controls.captureColour());
  paintButton(CommandEthernetProgram, controls.programColour());
  paintButton(CommandEthernetRelease, controls.releaseColour());
  paintButton(CommandEthernetIP, controls.ipColour());
  paintText(TextBoxBootloaderIP, controls.ipTextColour());
  CommandEthernetProgram->setText(screenText(session.ethernetTransfer.programCaption()));
  renderModules();
}

void MainWindow::renderModules() {
  const EthernetModules& modules = session.ethernet.modules();
  QStringList labels;
  for (const ModuleInfo& m : modules.list())
    labels.append(m.label());
  const QSignalBlocker quiet(EthernetModuleSelector);  // showing the choice is not the technician making it
  if (labels != shownModules_) {
    EthernetModuleSelector->clear();
    EthernetModuleSelector->addItems(labels);
    shownModules_ = labels;
  }
  const auto now = platform_.clock.monotonicNow();
  for (int i = 0; i < modules.list().size(); ++i)
    EthernetModuleSelector->setItemData(i, modules.list()[i].details(now), Qt::ToolTipRole);
  EthernetModuleSelector->setCurrentIndex(modules.chosenIndex());
  EthernetModuleSelector->setToolTip(modules.chosen() ? modules.chosen()->details(now) : QStringLiteral("No module found"));
  EthernetModuleSelector->setEnabled(modules.list().size() > 1);
}

void MainWindow::renderStartupReport() {
  const QStringList& report = session.startupReport();
  startupProblems->setText(report.join(QLatin1Char('\n')));
  startupProblems->setVisible(!report.isEmpty());
}

// The window is titled with the record file loaded last, and with the program's name and version before that.
void MainWindow::renderTitle() {
  const QString& path = session.records.loadedPath();
  setWindowTitle(path.isEmpty() ? bootloadTitle(version::Major, version::Minor) : path);
}

void MainWindow::renderRecords() {
  const RecordEditor& records = session.records;
  renderTitle();
  paintButton(cmdOpenCSV, records.openCsvColour());
  paintButton(cmdProgram, records.programColour());
  // The record a run programs stays chosen until it ends; Program Unit acts only on a line nobody else holds.
  cmdOpenCSV->setEnabled(!session.ProgramBusy());
  List1->setEnabled(!session.ProgramBusy());
  cmdProgram->setEnabled(session.line.technicianHolds());
  if (records.selectedIndex() < 0 && List1->selectionModel()->hasSelection()) {
    const QSignalBlocker quiet(List1->selectionModel());  // a new file: no record chosen
    List1->selectionModel()->clear();
  }
  const auto& rows = records.check().rows;
  for (int i = 0; i < int(rows.size()); ++i) {
    QTreeWidgetItem* item = ListView1->topLevelItem(i);
    const bool shown = records.gridFilled();
    item->setText(1, shown ? rows[size_t(i)].value : QString());
    item->setText(2, shown ? rows[size_t(i)].status : QString());
    const QColor text = toQColor(shown && rows[size_t(i)].failing ? colour::Red : colour::Black);
    for (int column = 0; column < ListView1->columnCount(); ++column)
      item->setForeground(column, text);
  }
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
  cmdSerial->setEnabled(ports.cmdSerialEnabled() && !ports.lineHeld());
  listcomm->setEnabled(!ports.lineHeld());
  CommandSerialBaud->setText(screenText(session.ports.baudCaption()));
  const bool open = ports.portOpen();
  CommandSerialBaud->setEnabled(open && !ports.lineHeld());
  // An upload or a production run has the line to itself: the technician's commands wait for it to end. During a
  // run the processor frames are off whole; during an upload they stay lit, for its progress, with their buttons off.
  const bool commands = open && session.line.technicianHolds();
  CommandSerialPollStart->setEnabled(commands);
  CommandSerialPollStop->setEnabled(commands);
  FrameRelay->setEnabled(open && !session.line.holds(LineUser::Run));
  FrameDisplay->setEnabled(open && !session.line.holds(LineUser::Run));
}

void MainWindow::renderPolling() {
  paintButton(CommandSerialPollStart, session.link.polling() ? colour::Red : colour::ButtonFace);
}

void MainWindow::renderDiagnostics() { Label2->setText(screenText(session.diagnostics.text())); }

void MainWindow::renderActivity() { ProgressBar1->setValue(session.link.activity()); }

QProgressBar* MainWindow::uploadProgress(Processor processor) const {
  return processor == Processor::Display ? DisplayUploadProgress : RelayUploadProgress;
}

void MainWindow::renderProgress(QProgressBar* bar, int sent, int total, const ProgressEstimate& estimate) {
  bar->setRange(0, total);
  bar->setValue(sent);
  bar->setFormat(estimate.text());
  bar->show();
}

void MainWindow::renderPanels() {
  struct Controls {
    const PanelState& state;
    QLabel *status, *baud, *serial, *version;
    QPushButton *versionButton, *bootload, *upload, *idSet;
  };
  const ProcessorPanels& panels = session.panels;
  const bool commands = session.line.technicianHolds();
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
    c.versionButton->setEnabled(commands);
    c.bootload->setText(c.state.bootloadCaption);
    c.bootload->setEnabled(commands && c.state.bootloadEnabled);
    c.upload->setText(screenText(c.state.uploadCaption));
    c.upload->setEnabled(commands && c.state.uploadEnabled);
    if (c.idSet)
      c.idSet->setEnabled(commands && c.state.idSetEnabled);
  }
}

}  // namespace strovane
