/*
 * Builds the serial column: a port frame, relay and display processor frames, and the diagnostic
 * line below them. Buttons forward to the session's PortSelection and PanelCommands, and to
 * uploadFirmware. Session signals call the render methods, which rewrite every caption and enabled
 * state from the session's state. The diagnostic line and activity bar change with every frame, so
 * each goes through a RenderThrottle at 40 ms; the other parts repaint on each change. Which user
 * holds the line decides which controls can act.
 */
#include "app/serial_view.h"

#include "app/diagnostic_view.h"
#include "app/failure_box.h"
#include "app/paint.h"
#include "app/panel_captions.h"
#include "app/window_parts.h"
#include "session/unit_session.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace strovane {

using namespace parts;

namespace {
// The diagnostic line and the activity bar change with every frame; the screen shows them at this pace at most.
constexpr std::chrono::milliseconds FastStateRepaint{40};
}  // namespace

SerialView::SerialView(UnitSession& session, QWidget* parent)
    : QWidget(parent),
      session_(session),
      diagnosticsPainter_(FastStateRepaint, [this] { renderDiagnostics(); }),
      activityPainter_(FastStateRepaint, [this] { renderActivity(); }) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* frames = new QHBoxLayout;
  frames->setContentsMargins(0, 0, 0, 0);
  frames->addWidget(buildPortFrame());
  relay_ = buildProcessorFrame(Processor::Relay);
  display_ = buildProcessorFrame(Processor::Display);
  // Keeps the Display buttons level with the Relay ones.
  static_cast<QVBoxLayout*>(display_.frame->layout())->addSpacing(relay_.idSetButton->sizeHint().height() + 4);
  frames->addWidget(relay_.frame);
  frames->addWidget(display_.frame);
  // The view keeps only the DiagnosticView's label, which renderDiagnostics writes.
  auto* diagnostics = new DiagnosticView(this);
  diagnosticLine_ = diagnostics->label();
  column->addLayout(frames);
  column->addWidget(diagnostics);
  connectSession();
  // The frames are built with empty texts; this first render fills every caption and enabled
  // state.
  render();
}

QGroupBox* SerialView::buildPortFrame() {
  QGroupBox* portFrame = frame(this, "Frame5", QStringLiteral("Serial Port"));
  portButton_ = button(portFrame, "cmdSerial", QString());
  portList_ = new QListWidget(portFrame);
  portList_->setObjectName(QStringLiteral("listcomm"));
  portList_->setMinimumHeight(portList_->fontMetrics().lineSpacing() * 4);
  portList_->setMaximumHeight(portList_->fontMetrics().lineSpacing() * 8);
  portList_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // as wide as the frame's buttons
  lineSpeedButton_ = button(portFrame, "CommandSerialBaud", QString());
  pollStartButton_ = button(portFrame, "CommandSerialPollStart", QStringLiteral("Poll Start"));
  pollStopButton_ = button(portFrame, "CommandSerialPollStop", QStringLiteral("Poll Stop"));
  activityBar_ = new QProgressBar(portFrame);
  activityBar_->setObjectName(QStringLiteral("ProgressBar1"));
  // The bar's range is SerialLink's activity steps, so renderActivity can set link.activity()
  // directly.
  activityBar_->setRange(0, SerialLink::ActivitySteps);
  activityBar_->setValue(0);
  activityBar_->setTextVisible(false);
  activityBar_->setMaximumHeight(activityBar_->fontMetrics().height());
  add(portFrame, {portButton_, portList_, lineSpeedButton_, pollStartButton_, pollStopButton_, activityBar_});
  // Poll Start begins in the button face colour; renderPolling turns it red while the link polls.
  paintButton(pollStartButton_, colour::ButtonFace);
  return portFrame;
}

SerialView::ProcessorFrame SerialView::buildProcessorFrame(Processor processor) {
  const bool relay = processor == Processor::Relay;
  // Picks the relay or display object name: name("FrameRelay", "FrameDisplay") gives
  // "FrameDisplay" for the display.
  const auto name = [relay](const char* relayName, const char* displayName) { return relay ? relayName : displayName; };
  ProcessorFrame f;
  // Panel texts and the captions that change come from the panels' state; render() writes them.
  f.frame = frame(this, name("FrameRelay", "FrameDisplay"), relay ? QStringLiteral("Relay Processor") : QStringLiteral("Display Processor"));
  f.status = label(f.frame, name("LabelRelayStatus", "LabelDisplayStatus"), QString());
  f.baud = label(f.frame, name("LabelRelayBaud", "LabelDisplayBaud"), QString());
  f.serialNumber = label(f.frame, name("LabelRelaySN", "LabelDisplaySN"), QString());
  f.version = label(f.frame, name("LabelRelayVersion", "LabelDisplayVersion"), QString());
  f.versionButton = button(f.frame, name("CommandRelayVersion", "CommandDisplayVersion"), QString());
  f.bootloadButton = button(f.frame, name("CommandRelayBootload", "CommandDisplayBootload"), QString());
  f.uploadButton = button(f.frame, name("CommandRelayUpload", "CommandDisplayUpload"), QString());
  // Reserving room for the widest texts keeps the frames from resizing as captions change at run
  // time.
  reserveWidth(f.serialNumber, QStringLiteral("Serial no 00 00 00 00"));
  // The captions the buttons take at run time (the upload's widest line: "Programmed 32767").
  reserveCaptions(f.versionButton, {QStringLiteral("Version"), QStringLiteral("Check ID 249")});
  reserveCaptions(f.bootloadButton, {QStringLiteral("Enter Bootload"), QStringLiteral("Exit Bootload")});
  reserveCaptions(f.uploadButton, {QStringLiteral("Upload"), QStringLiteral("Programmed 32767\nof 32767 blocks")});
  add(f.frame, {f.status, f.baud, f.serialNumber, f.version});
  addGap(f.frame);
  f.uploadProgress = progressBar(f.frame, name("RelayUploadProgress", "DisplayUploadProgress"));
  add(f.frame, {f.versionButton, f.bootloadButton, f.uploadButton, f.uploadProgress});
  // Only the relay frame has an ID-set button; renderPanel skips that button where a frame has
  // none.
  if (relay) {
    f.idSetButton = button(f.frame, "CommandRelayIDSet", QStringLiteral("Set Relay ID = 1"));
    add(f.frame, {f.idSetButton});
  }
  return f;
}

void SerialView::connectSession() {
  PortSelection& ports = session_.ports;
  PanelCommands& commands = session_.commands;
  connect(portButton_, &QPushButton::clicked, &ports, &PortSelection::refreshOrClose);
  // Choosing a row picks that port. renderPorts blocks the list's signals so that its own redraw
  // does not count as a choice.
  connect(portList_, &QListWidget::currentRowChanged, &ports, &PortSelection::choosePort);
  connect(lineSpeedButton_, &QPushButton::clicked, &ports, &PortSelection::toggleLineSpeed);
  connect(pollStartButton_, &QPushButton::clicked, &commands, &PanelCommands::startPolling);
  connect(pollStopButton_, &QPushButton::clicked, &commands, &PanelCommands::stopPolling);
  connect(relay_.versionButton, &QPushButton::clicked, &commands, &PanelCommands::findRelay);
  connect(display_.versionButton, &QPushButton::clicked, &commands, &PanelCommands::findDisplay);
  connect(relay_.bootloadButton, &QPushButton::clicked, &commands, &PanelCommands::toggleRelayBootloader);
  connect(display_.bootloadButton, &QPushButton::clicked, &commands, &PanelCommands::toggleDisplayBootloader);
  connect(relay_.idSetButton, &QPushButton::clicked, &commands, &PanelCommands::setRelayIdToOne);
  // Uploads go to the session with the processor as argument, not through PanelCommands.
  connect(relay_.uploadButton, &QPushButton::clicked, this, [this] { session_.uploadFirmware(Processor::Relay); });
  connect(display_.uploadButton, &QPushButton::clicked, this, [this] { session_.uploadFirmware(Processor::Display); });

  FirmwareUpload& upload = session_.upload;
  connect(&upload, &FirmwareUpload::progress, this, [this](Processor processor, int sent, int total) {
    // Each progress signal redraws that processor's bar with the upload's time estimate. When sent
    // reaches total, for example 512 of 512, the platform beeps.
    showProgress(frameOf(processor).uploadProgress, sent, total, session_.upload.estimate().text());
    if (sent == total)
      session_.platform.dialogs.beep();  // the last block has gone
  });
  connect(&upload, &FirmwareUpload::finished, this, [this](const UploadOutcome& outcome) {
    // On finish the bar keeps the final estimate text. An upload that did not complete reports its
    // title and text through showFailureLater.
    frameOf(outcome.processor).uploadProgress->setFormat(session_.upload.estimate().text());
    if (!outcome.completed)
      showFailureLater(this, session_.platform.dialogs, outcome.title, outcome.text);
  });

  connect(&ports, &PortSelection::changed, this, &SerialView::renderPorts);
  // A change of line holder re-renders everything, because enabled states in every frame depend on
  // who holds the line.
  connect(&session_.line, &LineOwner::holderChanged, this, &SerialView::render);
  connect(&session_.link, &SerialLink::pollingChanged, this, &SerialView::renderPolling);
  // Activity and diagnostics are throttled; ports, polling and panels repaint at once.
  connect(&session_.link, &SerialLink::activityChanged, &activityPainter_, &RenderThrottle::request);
  connect(&session_.diagnostics, &DiagnosticLine::changed, &diagnosticsPainter_, &RenderThrottle::request);
  connect(&session_.panels, &ProcessorPanels::changed, this, &SerialView::renderPanels);
}

void SerialView::renderPolling() {
  paintButton(pollStartButton_, session_.link.polling() ? colour::Red : colour::ButtonFace);
}

void SerialView::render() {
  renderPorts();
  renderPolling();
  renderPanels();
  renderDiagnostics();
  renderActivity();
}

void SerialView::renderPorts() {
  const PortSelection& ports = session_.ports;
  const QSignalBlocker quiet(portList_);  // showing the selection is not the technician choosing it
  // The list is rebuilt from the port entries each time. Each item's tooltip gives the device
  // path, with the description, if any, on a second line.
  portList_->clear();
  for (const NumberedPort& port : ports.entries()) {
    auto* item = new QListWidgetItem(port.listText(), portList_);
    item->setToolTip(port.devicePath + (port.description.isEmpty() ? QString() : QStringLiteral("\n") + port.description));
  }
  portList_->setCurrentRow(ports.selectedIndex());
  // A selected index below 0 means none, so the selection is cleared as well and no row looks
  // chosen.
  if (ports.selectedIndex() < 0)
    portList_->clearSelection();

  portButton_->setText(ports.portButtonCaption());
  paintButton(portButton_, ports.offersClose() ? colour::Green : colour::ButtonFace);
  // The port button and list are off while another user holds the line; the button also follows
  // PortSelection's own enabled flag.
  portButton_->setEnabled(ports.portButtonEnabled() && !ports.lineHeld());
  portList_->setEnabled(!ports.lineHeld());
  lineSpeedButton_->setText(screenText(ports.baudCaption()));
  const bool open = ports.portOpen();
  // The line speed can be changed only on an open port that no other user holds.
  lineSpeedButton_->setEnabled(open && !ports.lineHeld());
  // An upload or a production run has the line to itself: the technician's commands wait for it to end. During a
  // run the processor frames are off whole; during an upload they stay lit, for its progress, with their buttons off.
  const bool commands = open && session_.line.technicianHolds();
  // Poll Start and Stop both follow whether the technician holds the line on an open port. The
  // button's colour, not its enabled state, shows that polling is on.
  pollStartButton_->setEnabled(commands);
  pollStopButton_->setEnabled(commands);
  relay_.frame->setEnabled(open && !session_.line.holds(LineUser::Run));
  display_.frame->setEnabled(open && !session_.line.holds(LineUser::Run));
}

void SerialView::renderPanel(const ProcessorFrame& controls, const PanelState& state, bool commandsAct) {
  controls.status->setText(captions::status(state));
  controls.baud->setText(captions::baud(state));
  controls.serialNumber->setText(captions::serialNumber(state));
  controls.version->setText(captions::version(state));
  controls.versionButton->setText(captions::versionButton(state));
  if (state.scanAddress)
    controls.versionButton->repaint();  // a scan holds the event loop; show which address it asks now
  controls.versionButton->setEnabled(commandsAct);
  controls.bootloadButton->setText(captions::bootloadButton(state));
  // Each button needs both the technician holding the line and the panel state's own flag for that
  // button.
  controls.bootloadButton->setEnabled(commandsAct && state.bootloadEnabled);
  controls.uploadButton->setText(screenText(captions::uploadButton(state)));
  controls.uploadButton->setEnabled(commandsAct && state.uploadEnabled);
  if (controls.idSetButton)
    controls.idSetButton->setEnabled(commandsAct && state.idSetEnabled);
}

void SerialView::renderPanels() {
  // This is the same holder test as the poll buttons, without the port-open check; renderPorts
  // already turns the frames off when the port is closed.
  const bool commandsAct = session_.line.technicianHolds();
  renderPanel(relay_, session_.panels.relay(), commandsAct);
  renderPanel(display_, session_.panels.display(), commandsAct);
}

void SerialView::renderDiagnostics() { diagnosticLine_->setText(screenText(session_.diagnostics.text())); }

// The throttle calls this at most once per 40 ms with the latest activity value, so steps in
// between are not shown.
void SerialView::renderActivity() { activityBar_->setValue(session_.link.activity()); }

}  // namespace strovane

#include "moc_serial_view.cpp"
