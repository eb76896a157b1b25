/*
 * Resolves each of the main window's controls once, at construction, by object name and type, so a
 * test reads and clicks them through plain pointers. Default initializers fill the pointer members
 * by calling find, and they run in declaration order after window is bound. find aborts the
 * process through qFatal when no descendant has the name or it is of another type. A renamed or
 * retyped widget therefore stops every test that builds this struct, instead of failing later on a
 * null pointer.
 */
#pragma once

#include "app/main_window.h"
#include "app/settings_panel.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeView>
#include <QTreeWidget>
#include <QWidget>
#include <QtGlobal>

namespace strovane::test {

// The window's controls, found by the names the window gives them (the control names of the window they come
// from), as the tests, the benchmarks and the tools that take the pictures drive and read them. The window keeps
// its widgets to itself; what a test checks is what its user sees.
struct WindowControls {
  // Also binds the session the window exposes, so tests can reach the run and the panels beside
  // the widgets.
  explicit WindowControls(MainWindow& w) : window(w), session(w.session) {}

  // Must stay declared before every control pointer: members initialize in declaration order, and
  // each pointer's initializer calls find, which reads window.
  MainWindow& window;
  UnitSession& session;

 private:
  // findChild searches the whole tree of objects under the window, not only its direct children.
  // It yields null for a name held by an object that is not a T.
  template <typename T>
  T* find(const char* name) const {
    T* control = window.findChild<T*>(QString::fromLatin1(name));
    // Failing hard here names the missing control at once; a null pointer would let the test crash
    // at its first use with no name given.
    if (!control)
      qFatal("the window has no control %s", name);
    return control;
  }

 public:
  // Each string must match the widget's objectName exactly, case included, and T must be the
  // widget's class or a base of it, or construction aborts.
  QLabel* Label3 = find<QLabel>("Label3");
  QPushButton* cmdSerial = find<QPushButton>("cmdSerial");
  QListWidget* listcomm = find<QListWidget>("listcomm");
  QPushButton* cmdOpenCSV = find<QPushButton>("cmdOpenCSV");
  QListView* List1 = find<QListView>("List1");
  QTreeWidget* ListView1 = find<QTreeWidget>("ListView1");
  QPushButton* cmdProgram = find<QPushButton>("cmdProgram");
  QLabel* lblLog = find<QLabel>("lblLog");
  QLabel* Label2 = find<QLabel>("Label2");
  QLabel* startupProblems = find<QLabel>("startupProblems");
  QWidget* productionArea = find<QWidget>("productionArea");
  QScrollArea* serviceArea = find<QScrollArea>("serviceArea");
  QGroupBox* Frame6 = find<QGroupBox>("Frame6");
  QLabel* Label9 = find<QLabel>("Label9");
  QLabel* LabelPCIP = find<QLabel>("LabelPCIP");
  QLabel* LabelModules = find<QLabel>("LabelModules");
  QComboBox* EthernetModuleSelector = find<QComboBox>("EthernetModuleSelector");
  QGroupBox* Frame1 = find<QGroupBox>("Frame1");
  QLabel* LabelBootloadStatus = find<QLabel>("LabelBootloadStatus");
  QLabel* LabelBootloadIP = find<QLabel>("LabelBootloadIP");
  QLabel* LabelBootloadID = find<QLabel>("LabelBootloadID");
  QLineEdit* TextBoxBootloaderIP = find<QLineEdit>("TextBoxBootloaderIP");
  QPushButton* CommandEthernetCapture = find<QPushButton>("CommandEthernetCapture");
  QPushButton* CommandEthernetProgram = find<QPushButton>("CommandEthernetProgram");
  QPushButton* CommandEthernetProgramAll = find<QPushButton>("CommandEthernetProgramAll");
  QPushButton* CommandEthernetRelease = find<QPushButton>("CommandEthernetRelease");
  QPushButton* CommandEthernetIP = find<QPushButton>("CommandEthernetIP");
  QProgressBar* EthernetProgramProgress = find<QProgressBar>("EthernetProgramProgress");
  QGroupBox* Frame2 = find<QGroupBox>("Frame2");
  QLabel* LabelEthStatus = find<QLabel>("LabelEthStatus");
  QLabel* LabelEthIP = find<QLabel>("LabelEthIP");
  QLabel* Label8 = find<QLabel>("Label8");
  QLabel* LabelEthBIOS = find<QLabel>("LabelEthBIOS");
  QLabel* Label6 = find<QLabel>("Label6");
  QLabel* LabelETHMAC = find<QLabel>("LabelETHMAC");
  QWidget* RackPanel = find<QWidget>("RackPanel");
  QLabel* RackSummary = find<QLabel>("RackSummary");
  QTreeView* RackResults = find<QTreeView>("RackResults");
  QGroupBox* Frame5 = find<QGroupBox>("Frame5");
  QPushButton* CommandSerialBaud = find<QPushButton>("CommandSerialBaud");
  QPushButton* CommandSerialPollStart = find<QPushButton>("CommandSerialPollStart");
  QPushButton* CommandSerialPollStop = find<QPushButton>("CommandSerialPollStop");
  QProgressBar* ProgressBar1 = find<QProgressBar>("ProgressBar1");
  QGroupBox* FrameRelay = find<QGroupBox>("FrameRelay");
  QLabel* LabelRelayStatus = find<QLabel>("LabelRelayStatus");
  QLabel* LabelRelayBaud = find<QLabel>("LabelRelayBaud");
  QLabel* LabelRelaySN = find<QLabel>("LabelRelaySN");
  QLabel* LabelRelayVersion = find<QLabel>("LabelRelayVersion");
  QPushButton* CommandRelayVersion = find<QPushButton>("CommandRelayVersion");
  QPushButton* CommandRelayBootload = find<QPushButton>("CommandRelayBootload");
  QPushButton* CommandRelayUpload = find<QPushButton>("CommandRelayUpload");
  QPushButton* CommandRelayIDSet = find<QPushButton>("CommandRelayIDSet");
  QProgressBar* RelayUploadProgress = find<QProgressBar>("RelayUploadProgress");
  QGroupBox* FrameDisplay = find<QGroupBox>("FrameDisplay");
  QLabel* LabelDisplayStatus = find<QLabel>("LabelDisplayStatus");
  QLabel* LabelDisplayBaud = find<QLabel>("LabelDisplayBaud");
  QLabel* LabelDisplaySN = find<QLabel>("LabelDisplaySN");
  QLabel* LabelDisplayVersion = find<QLabel>("LabelDisplayVersion");
  QPushButton* CommandDisplayVersion = find<QPushButton>("CommandDisplayVersion");
  QPushButton* CommandDisplayBootload = find<QPushButton>("CommandDisplayBootload");
  QPushButton* CommandDisplayUpload = find<QPushButton>("CommandDisplayUpload");
  QProgressBar* DisplayUploadProgress = find<QProgressBar>("DisplayUploadProgress");
  // Found like the rest; asking for SettingsPanel rather than a plain QWidget means a widget of
  // that name but another class also aborts.
  SettingsPanel* Frame7 = find<SettingsPanel>("Frame7");
};

}  // namespace strovane::test
