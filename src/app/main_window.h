#pragma once

#include "app/render_throttle.h"
#include "session/unit_session.h"
#include "platform/platform.h"

#include <QMainWindow>

#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTreeWidget;

namespace strovane {

class ConnectionDrawing;
class SettingsPanel;

// When the session's start-up steps (the port scan, the Ethernet sockets) run: at once, as tests and tools want
// them; or just after the window is first painted, so that the technician is not kept from seeing it by a port scan
// that takes longer than the rest of the start-up together.
enum class SessionStart { Now, AfterFirstPaint };

// The one window, Form1. It builds the controls, paints the state of the models below it and forwards
// clicks to them; it holds no protocol or production logic of its own. The session it shows is made before it
// and outlives it.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(UnitSession& session, SessionStart start = SessionStart::Now, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The session options of the window: the Ethernet module's real addresses, the files in the working folder,
  // and the slave key from the user settings.
  static SessionOptions sessionOptions();

  // The models the window shows and drives.
  UnitSession& session;

  // Window level.
  QLabel* Label3 = nullptr;
  ConnectionDrawing* drawing = nullptr;
  QPushButton* cmdSerial = nullptr;
  QListWidget* listcomm = nullptr;
  QPushButton* cmdOpenCSV = nullptr;
  QListView* List1 = nullptr;
  QTreeWidget* ListView1 = nullptr;
  QPushButton* cmdProgram = nullptr;
  QLabel* lblLog = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* startupProblems = nullptr;
  // The production column, and the scrolling area beside it with the service panels.
  QWidget* productionArea = nullptr;
  QScrollArea* serviceArea = nullptr;

  // "Ethernet"
  QGroupBox* Frame6 = nullptr;
  QLabel* Label9 = nullptr;
  QLabel* LabelPCIP = nullptr;
  QLabel* LabelModules = nullptr;
  QComboBox* EthernetModuleSelector = nullptr;
  // "Ethernet Bootload"
  QGroupBox* Frame1 = nullptr;
  QLabel* LabelBootloadStatus = nullptr;
  QLabel* LabelBootloadIP = nullptr;
  QLabel* LabelBootloadID = nullptr;
  QLineEdit* TextBoxBootloaderIP = nullptr;
  QPushButton* CommandEthernetCapture = nullptr;
  QPushButton* CommandEthernetProgram = nullptr;
  QPushButton* CommandEthernetRelease = nullptr;
  QPushButton* CommandEthernetIP = nullptr;
  QProgressBar* EthernetProgramProgress = nullptr;
  // "Ethernet Firmware"
  QGroupBox* Frame2 = nullptr;
  QLabel* LabelEthStatus = nullptr;
  QLabel* LabelEthIP = nullptr;
  QLabel* Label8 = nullptr;
  QLabel* LabelEthBIOS = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* LabelETHMAC = nullptr;
  // "Serial Port"
  QGroupBox* Frame5 = nullptr;
  QPushButton* CommandSerialBaud = nullptr;
  QPushButton* CommandSerialPollStart = nullptr;
  QPushButton* CommandSerialPollStop = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  // "Relay Processor"
  QGroupBox* FrameRelay = nullptr;
  QLabel* LabelRelayStatus = nullptr;
  QLabel* LabelRelayBaud = nullptr;
  QLabel* LabelRelaySN = nullptr;
  QLabel* LabelRelayVersion = nullptr;
  QPushButton* CommandRelayVersion = nullptr;
  QPushButton* CommandRelayBootload = nullptr;
  QPushButton* CommandRelayUpload = nullptr;
  QPushButton* CommandRelayIDSet = nullptr;
  QProgressBar* RelayUploadProgress = nullptr;
  // "Display Processor"
  QGroupBox* FrameDisplay = nullptr;
  QLabel* LabelDisplayStatus = nullptr;
  QLabel* LabelDisplayBaud = nullptr;
  QLabel* LabelDisplaySN = nullptr;
  QLabel* LabelDisplayVersion = nullptr;
  QPushButton* CommandDisplayVersion = nullptr;
  QPushButton* CommandDisplayBootload = nullptr;
  QPushButton* CommandDisplayUpload = nullptr;
  QProgressBar* DisplayUploadProgress = nullptr;
  // "Settings"
  SettingsPanel* Frame7 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void Form_Load();
  void startSession();
  void buildControls();
  void fitToScreen();
  QWidget* buildEthernetFrames();
  QWidget* buildSerialFrames();
  QWidget* buildProductionArea();
  void connectModels();

  void renderPorts();
  void renderPolling();
  void renderDiagnostics();
  void renderActivity();
  void renderPanels();
  void renderRecords();
  void renderEthernet();
  void renderModules();
  void renderRun();
  void renderTitle();
  void openRecordFile();
  // A message box for an outcome, opened once the handler that reported it has returned.
  void showFailure(const QString& title, const QString& text);
  void renderStartupReport();
  QProgressBar* uploadProgress(Processor processor) const;
  static void renderProgress(QProgressBar* bar, int sent, int total, const ProgressEstimate& estimate);

  Platform& platform_;
  bool fitted_ = false;
  bool startPending_ = false;
  RenderThrottle diagnosticsPainter_;
  RenderThrottle activityPainter_;
  RenderThrottle ethernetPainter_;
  QStringList shownModules_;  // the selector's entries as last shown
};

}  // namespace strovane
