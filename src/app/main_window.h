#pragma once

#include "session/unit_session.h"

#include <QMainWindow>

class QLabel;
class QScrollArea;

namespace strovane {

class EthernetView;
class ProductionView;
class SerialView;
class SettingsPanel;

// When the session's start-up steps (the port scan, the Ethernet sockets) run: at once, as tests and tools want
// them; or just after the window is first painted, so that the technician is not kept from seeing it by a port scan
// that takes longer than the rest of the start-up together.
enum class SessionStart { Now, AfterFirstPaint };

// The one window, Form1: the product's caption and its drawing, the Ethernet frames, the serial frames and the
// settings panel on the left, which scroll when the screen is small, and the production column on the right, always
// whole on screen. Each frame group is a view of its own; the window only composes them, and holds no protocol or
// production logic. The session it shows is made before it and outlives it.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(UnitSession& session, SessionStart start = SessionStart::Now, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The models the window shows and drives.
  UnitSession& session;

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void build();
  void fitToScreen();
  void startSession();
  void renderTitle();
  void renderStartupReport();

  EthernetView* ethernetView_ = nullptr;
  SerialView* serialView_ = nullptr;
  SettingsPanel* settingsPanel_ = nullptr;
  ProductionView* productionView_ = nullptr;
  QLabel* startupProblems_ = nullptr;
  QScrollArea* serviceArea_ = nullptr;
  bool fitted_ = false;
  bool startPending_ = false;
};

}  // namespace strovane
