#pragma once

#include "app/render_throttle.h"
#include "serial/processor_identity.h"

#include <QWidget>

class QGroupBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace strovane {

class UnitSession;
struct PanelState;

// The serial frames side by side, "Serial Port", "Relay Processor" and "Display Processor", and the diagnostic line
// under them: the port list and line speed, the two processors' panels with the technician's commands and the
// uploads, the receive activity. They mirror who holds the serial line: while an upload or a run does, what cannot
// act is off.
class SerialView : public QWidget {
  Q_OBJECT
 public:
  explicit SerialView(UnitSession& session, QWidget* parent = nullptr);

  void render();

 private:
  // The controls of one processor's frame.
  struct ProcessorFrame {
    QGroupBox* frame = nullptr;
    QLabel* status = nullptr;
    QLabel* baud = nullptr;
    QLabel* serialNumber = nullptr;
    QLabel* version = nullptr;
    QPushButton* versionButton = nullptr;
    QPushButton* bootloadButton = nullptr;
    QPushButton* uploadButton = nullptr;
    QProgressBar* uploadProgress = nullptr;
    QPushButton* idSetButton = nullptr;  // relay only
  };

  QGroupBox* buildPortFrame();
  ProcessorFrame buildProcessorFrame(Processor processor);
  void connectSession();
  void renderPorts();
  void renderPolling();
  void renderPanel(const ProcessorFrame& controls, const PanelState& state, bool commandsAct);
  void renderPanels();
  void renderDiagnostics();
  void renderActivity();
  ProcessorFrame& frameOf(Processor processor) { return processor == Processor::Relay ? relay_ : display_; }

  UnitSession& session_;
  RenderThrottle diagnosticsPainter_;
  RenderThrottle activityPainter_;

  QPushButton* portButton_ = nullptr;
  QListWidget* portList_ = nullptr;
  QPushButton* lineSpeedButton_ = nullptr;
  QPushButton* pollStartButton_ = nullptr;
  QPushButton* pollStopButton_ = nullptr;
  QProgressBar* activityBar_ = nullptr;
  ProcessorFrame relay_;
  ProcessorFrame display_;
  QLabel* diagnosticLine_ = nullptr;
};

}  // namespace strovane
