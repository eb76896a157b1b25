#include "app/ethernet_view.h"

#include "app/ethernet_captions.h"
#include "app/failure_box.h"
#include "app/paint.h"
#include "app/rack_results_model.h"
#include "app/window_parts.h"
#include "session/unit_session.h"
#include "words/ethernet_words.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QTreeView>
#include <QVBoxLayout>

namespace strovane {

using namespace parts;

namespace {
// Many modules on a busy network change the frames several times a second: they are painted at this pace at most.
constexpr std::chrono::milliseconds Repaint{40};
}  // namespace

EthernetView::EthernetView(UnitSession& session, QWidget* parent)
    : QWidget(parent), session_(session), painter_(Repaint, [this] { render(); }) {
  build();
  connectSession();
  render();
}

void EthernetView::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* layout = new QHBoxLayout;
  column->addLayout(layout);

  // The module's texts and the captions that change are the Ethernet models' own; render() writes them.
  networkFrame_ = frame(this, "Frame6", QStringLiteral("Ethernet"));
  auto* pcAddressCaption = label(networkFrame_, "Label9", QStringLiteral("IP Address"));
  pcAddress_ = label(networkFrame_, "LabelPCIP", QString());
  reserveWidth(pcAddress_, QStringLiteral("255.255.255.255"));
  // The modules found: the frames show the one chosen here, and act on it alone.
  auto* moduleCaption = label(networkFrame_, "LabelModules", QStringLiteral("Module"));
  moduleSelector_ = new QComboBox(networkFrame_);
  moduleSelector_->setObjectName(QStringLiteral("EthernetModuleSelector"));
  moduleSelector_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);  // as wide as the frame
  moduleSelector_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  moduleSelector_->setMinimumContentsLength(8);
  // Program All acts on the modules the selector lists, and sits under it: the Ethernet Bootload frame beside has no
  // height to spare on a laptop's screen.
  programAllButton_ = button(networkFrame_, "CommandEthernetProgramAll", ProgramAllCaption);
  reserveCaptions(programAllButton_, {ProgramAllCaption, StopAllCaption});
  programAllButton_->setToolTip(QStringLiteral("Capture, program and release every module in the list, ") +
                                QString::number(RackUpdate::DefaultParallel) + QStringLiteral(" at a time"));
  add(networkFrame_, {pcAddressCaption, pcAddress_, moduleCaption, moduleSelector_, programAllButton_});
  addGap(networkFrame_);

  auto* bootloaderFrame = frame(this, "Frame1", QStringLiteral("Ethernet Bootload"));
  bootloaderStatus_ = label(bootloaderFrame, "LabelBootloadStatus", QString());
  bootloaderStatus_->setWordWrap(true);  // an unknown state adds its codes
  bootloaderAddress_ = label(bootloaderFrame, "LabelBootloadIP", QString());
  bootloaderIdentity_ = label(bootloaderFrame, "LabelBootloadID", QString());
  newAddress_ = new QLineEdit(captions::InitialBootloaderIp, bootloaderFrame);
  newAddress_->setObjectName(QStringLiteral("TextBoxBootloaderIP"));
  captureButton_ = button(bootloaderFrame, "CommandEthernetCapture", QString());
  programButton_ = button(bootloaderFrame, "CommandEthernetProgram", QString());
  releaseButton_ = button(bootloaderFrame, "CommandEthernetRelease", QStringLiteral("Bootloader Release"));
  newAddressButton_ = button(bootloaderFrame, "CommandEthernetIP", QStringLiteral("Change Bootloader\nIP Address"));
  reserveWidth(bootloaderStatus_, QStringLiteral("No Communication 4008"));
  reserveCaptions(captureButton_, {screenText(captions::EnableCapture), screenText(captions::CaptureEnabled)});
  reserveCaptions(programButton_, {captions::Program, QStringLiteral("Reading file"),
                                   QStringLiteral("Program 30000\nof 32767 blocks"), QStringLiteral("No reply\nblock 32767 of 32767")});
  programProgress_ = progressBar(bootloaderFrame, "EthernetProgramProgress");
  add(bootloaderFrame, {bootloaderStatus_, bootloaderAddress_, bootloaderIdentity_, newAddress_});
  addGap(bootloaderFrame);
  add(bootloaderFrame, {captureButton_, programButton_, programProgress_, releaseButton_, newAddressButton_});

  auto* firmwareFrame = frame(this, "Frame2", QStringLiteral("Ethernet Firmware"));
  applicationStatus_ = label(firmwareFrame, "LabelEthStatus", QString());
  moduleAddress_ = label(firmwareFrame, "LabelEthIP", QString());
  auto* netbiosCaption = label(firmwareFrame, "Label8", QStringLiteral("NETBIOS Name"));
  netbiosName_ = label(firmwareFrame, "LabelEthBIOS", QString());
  auto* macCaption = label(firmwareFrame, "Label6", QStringLiteral("MAC Address"));
  macAddress_ = label(firmwareFrame, "LabelETHMAC", QString());
  reserveWidth(netbiosName_, QStringLiteral("XXXXXXXXXXXXXXX"));  // a NetBIOS name has 15 characters at most
  reserveWidth(macAddress_, QStringLiteral("00:00:00:00:00:00"));
  add(firmwareFrame, {applicationStatus_, moduleAddress_, netbiosCaption, netbiosName_, macCaption, macAddress_});
  addGap(firmwareFrame);

  for (QGroupBox* f : {networkFrame_, bootloaderFrame, firmwareFrame})
    layout->addWidget(f);

  rackPanel_ = new QWidget(this);
  rackPanel_->setObjectName(QStringLiteral("RackPanel"));
  auto* rackColumn = new QVBoxLayout(rackPanel_);
  rackColumn->setContentsMargins(0, 0, 0, 0);
  rackSummary_ = label(rackPanel_, "RackSummary", QString());
  rackSummary_->setWordWrap(true);
  rackResults_ = new QTreeView(rackPanel_);
  rackResults_->setObjectName(QStringLiteral("RackResults"));
  rackResults_->setModel(new RackResultsModel(session_.rackUpdate, rackResults_));
  rackResults_->setRootIsDecorated(false);
  rackResults_->setUniformRowHeights(true);
  rackResults_->setSelectionMode(QAbstractItemView::NoSelection);
  rackResults_->header()->setStretchLastSection(false);
  rackResults_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  rackResults_->header()->setSectionResizeMode(RackResultsModel::ResultColumn, QHeaderView::Stretch);
  // A rack's worth of rows without taking the serial frames' room: more scroll.
  constexpr int ShownRows = 6;
  rackResults_->setFixedHeight(rackResults_->header()->sizeHint().height() +
                               ShownRows * rackResults_->fontMetrics().height() * 5 / 4 + 2 * rackResults_->frameWidth());
  rackColumn->addWidget(rackSummary_);
  rackColumn->addWidget(rackResults_);
  rackPanel_->hide();  // until the first run
  column->addWidget(rackPanel_);
}

void EthernetView::connectSession() {
  BootloaderControls& controls = session_.bootloader;
  EthernetTransfer& transfer = session_.ethernetTransfer;
  connect(captureButton_, &QPushButton::clicked, &controls, &BootloaderControls::toggleCapture);
  connect(newAddressButton_, &QPushButton::clicked, &controls, &BootloaderControls::sendNewAddress);
  connect(releaseButton_, &QPushButton::clicked, &controls, &BootloaderControls::release);
  connect(programButton_, &QPushButton::clicked, this, &EthernetView::programChosen);
  connect(programAllButton_, &QPushButton::clicked, this, &EthernetView::programAll);
  connect(newAddress_, &QLineEdit::textChanged, &controls, &BootloaderControls::setAddressText);
  connect(moduleSelector_, &QComboBox::activated, this, [this](int index) { session_.ethernet.chooseModule(index); });

  connect(&session_.ethernet, &EthernetMonitor::changed, &painter_, &RenderThrottle::request);
  connect(&controls, &BootloaderControls::changed, this, &EthernetView::render);
  connect(&transfer, &EthernetTransfer::changed, this, &EthernetView::render);
  connect(&transfer, &EthernetTransfer::progress, this, [this](int sent, int total) {
    showProgress(programProgress_, sent, total, session_.ethernetTransfer.estimate().text());
  });
  connect(&transfer, &EthernetTransfer::finished, this, [this](const TransferOutcome& outcome) {
    programProgress_->setFormat(session_.ethernetTransfer.estimate().text());
    if (!outcome.completed)
      showFailureLater(this, session_.platform.dialogs, outcome.title, outcome.text);
  });
  const RackUpdate& rack = session_.rackUpdate;
  for (auto signal : {&RackUpdate::started, &RackUpdate::modulesListed, &RackUpdate::finished})
    connect(&rack, signal, this, &EthernetView::render);
  connect(&rack, &RackUpdate::moduleFinished, this, &EthernetView::render);
}

// The Ethernet image beside the program, or none when it will not do: then the operator is shown why.
std::optional<QByteArray> EthernetView::checkedImage() {
  EthernetTransfer::CheckedImage image = EthernetTransfer::checkImage({}, session_.platform.imageFolders());
  if (!image.bytes) {
    const TransferOutcome refused = image.refusal();
    showFailureLater(this, session_.platform.dialogs, refused.title, refused.text);
  }
  return std::move(image.bytes);
}

// The image to the chosen module as it stands, as the technician has captured it (or not): a click checks neither.
// An image that will not do is refused before anything is sent.
void EthernetView::programChosen() {
  if (session_.ethernetProcedure.running() || session_.ethernetTransfer.running())
    return;
  std::optional<QByteArray> image = checkedImage();
  if (!image)
    return;
  session_.ethernetProcedure.start({EthernetProcedure::Action::SendToChosen, {}, {}, std::move(*image)});
}

// Every module in the selector, as the command line's rack update takes them; the image is checked first, so that a
// file that will not do stops the run before any module is captured.
void EthernetView::programAll() {
  RackUpdate& rack = session_.rackUpdate;
  if (rack.running()) {
    rack.interrupt();
    return;
  }
  std::optional<QByteArray> image = checkedImage();
  if (!image)
    return;
  QStringList modules;
  for (const ModuleInfo& m : session_.ethernet.modules().list())
    if (!m.gone)
      modules.append(m.address.toString());
  if (modules.isEmpty())
    return;
  rackPanel_->show();
  // The automatic capture would take the chosen module again once it is released.
  if (session_.bootloader.captureOn())
    session_.bootloader.toggleCapture();
  rack.start({modules, std::move(*image), RackUpdate::DefaultParallel});
}

void EthernetView::render() {
  const captions::EthernetFrames module = captions::ethernetFrames(session_.ethernet.state());
  pcAddress_->setText(module.pcIp);
  applicationStatus_->setText(module.ethStatus);
  moduleAddress_->setText(module.ethIp);
  netbiosName_->setText(module.ethBios);
  macAddress_->setText(module.ethMac);
  bootloaderStatus_->setText(module.bootloadStatus);
  bootloaderIdentity_->setText(module.bootloadId);
  bootloaderAddress_->setText(module.bootloadIp);

  const BootloaderControls& controls = session_.bootloader;
  captureButton_->setText(screenText(captions::captureButton(controls.captureOn())));
  const auto ready = [](bool on) { return on ? colour::Green : colour::ButtonFace; };
  paintButton(captureButton_, ready(controls.captureOn()));
  paintButton(programButton_, ready(controls.capturedSeen()));
  paintButton(releaseButton_, ready(controls.capturedSeen()));
  paintButton(newAddressButton_, ready(controls.ipReady()));
  paintText(newAddress_, controls.addressShownBad() ? colour::Red : colour::Black);
  programButton_->setText(screenText(captions::programButton(session_.ethernetTransfer.shown())));

  // One at a time, or all together: while either runs, the other waits.
  const RackUpdate& rack = session_.rackUpdate;
  const bool singleRuns = session_.ethernetTransfer.running() || session_.ethernetProcedure.running();
  for (QPushButton* single : {captureButton_, programButton_, releaseButton_, newAddressButton_})
    single->setEnabled(!rack.running());
  programAllButton_->setText(rack.running() ? StopAllCaption : ProgramAllCaption);
  programAllButton_->setEnabled(rack.running() || (!singleRuns && !session_.ethernet.modules().list().isEmpty()));
  rackSummary_->setText(rackSummary(rack));
  renderModules();
}

void EthernetView::renderModules() {
  const EthernetModules& modules = session_.ethernet.modules();
  QStringList labels;
  for (const ModuleInfo& m : modules.list()) {
    const ModuleUpdateState* last = session_.rackUpdate.lastResult(m.address);
    labels.append(last ? moduleLabel(m) + QStringLiteral(" – ") + updateStatus(*last) : moduleLabel(m));
  }
  const QSignalBlocker quiet(moduleSelector_);  // showing the choice is not the technician making it
  if (labels != shownModules_) {
    moduleSelector_->clear();
    moduleSelector_->addItems(labels);
    shownModules_ = labels;
  }
  const auto now = session_.platform.clock.monotonicNow();
  for (int i = 0; i < int(modules.list().size()); ++i)
    moduleSelector_->setItemData(i, moduleDetails(modules.list()[i], now), Qt::ToolTipRole);
  moduleSelector_->setCurrentIndex(modules.chosenIndex());
  moduleSelector_->setToolTip(modules.chosen() ? moduleDetails(*modules.chosen(), now) : QStringLiteral("No module found"));
  moduleSelector_->setEnabled(modules.list().size() > 1);
}

}  // namespace strovane

#include "moc_ethernet_view.cpp"
