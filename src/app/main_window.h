#pragma once

#include "session/unit_session.h"

#include <QMainWindow>

class QGridLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace strovane {

class EthernetView;
class ProductionView;
class SerialView;
class SettingsPanel;

// When the session's start-up steps (the port scan, the Ethernet sockets) run: at once, as tests and tools want
// them; or just after the window is first painted, so that the technician is not kept from seeing it by a port scan
// that takes longer than the rest of the start-up together.
enum class SessionStart { Now, AfterFirstPaint };

// How the window stands its frame groups beside the production column, which is always on the right:
//   Columns  the Ethernet and serial frames one above the other, the settings beside them: for a screen wide enough
//            (1366 x 768);
//   Stacked  the settings under the Ethernet frames, the serial frames under the production column: for a screen too
//            narrow for that and tall enough for this (1280 x 1024).
enum class Arrangement { Columns, Stacked };

// The one window, Form1: the product's caption and its drawing, the Ethernet frames, the serial frames and the
// settings panel in the service area on the left, which scrolls when the screen is too small for it, and the
// production column on the right, always whole on screen. When it is shown, the window takes the arrangement that
// shows every control whole on its screen. Each frame group is a view of its own; the window only composes them, and
// holds no protocol or production logic. The session it shows is made before it and outlives it.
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
  void arrange(Arrangement arrangement);
  void fitToScreen();
  // The least size that shows every control whole, and the size the controls ask for, in the arrangement taken.
  QSize leastSize() const;
  QSize wantedSize() const;
  void startSession();
  void renderTitle();
  void renderStartupReport();

  EthernetView* ethernetView_ = nullptr;
  SerialView* serialView_ = nullptr;
  SettingsPanel* settingsPanel_ = nullptr;
  ProductionView* productionView_ = nullptr;
  QLabel* startupProblems_ = nullptr;
  QGridLayout* serviceGrid_ = nullptr;
  QScrollArea* serviceArea_ = nullptr;
  QWidget* sideColumn_ = nullptr;  // the production column, and the serial frames when stacked
  QVBoxLayout* sideLayout_ = nullptr;
  Arrangement arrangement_ = Arrangement::Columns;
  bool fitted_ = false;
  bool startPending_ = false;
};

}  // namespace strovane
