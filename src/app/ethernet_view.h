#pragma once

#include "app/render_throttle.h"

#include <QStringList>
#include <QWidget>

#include <optional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeView;

namespace strovane {

class UnitSession;

// The three Ethernet frames, "Ethernet", "Ethernet Bootload" and "Ethernet Firmware", side by side: they show the
// chosen module (the selector under "Ethernet" lists every module found), forward the bootloader buttons' clicks and
// the typed address, and show a transfer's progress and, when one fails, its message. Program All updates every module
// in the selector in one go; the list under the frames shows the run, and stays until the next.
class EthernetView : public QWidget {
  Q_OBJECT
 public:
  static inline const QString ProgramAllCaption = QStringLiteral("Program All");
  static inline const QString StopAllCaption = QStringLiteral("Stop All");

  explicit EthernetView(UnitSession& session, QWidget* parent = nullptr);

  void render();

 private:
  void build();
  void connectSession();
  void renderModules();
  std::optional<QByteArray> checkedImage();
  void programChosen();
  void programAll();

  UnitSession& session_;
  RenderThrottle painter_;
  QStringList shownModules_;  // the selector's entries as last shown

  // "Ethernet"
  QGroupBox* networkFrame_ = nullptr;
  QLabel* pcAddress_ = nullptr;
  QComboBox* moduleSelector_ = nullptr;
  // "Ethernet Bootload"
  QLabel* bootloaderStatus_ = nullptr;
  QLabel* bootloaderAddress_ = nullptr;
  QLabel* bootloaderIdentity_ = nullptr;
  QLineEdit* newAddress_ = nullptr;
  QPushButton* captureButton_ = nullptr;
  QPushButton* programButton_ = nullptr;
  QProgressBar* programProgress_ = nullptr;
  QPushButton* programAllButton_ = nullptr;
  QPushButton* releaseButton_ = nullptr;
  QPushButton* newAddressButton_ = nullptr;
  // "Ethernet Firmware"
  QLabel* applicationStatus_ = nullptr;
  QLabel* moduleAddress_ = nullptr;
  QLabel* netbiosName_ = nullptr;
  QLabel* macAddress_ = nullptr;
  // The rack update's results, shown from its first run on.
  QWidget* rackPanel_ = nullptr;
  QLabel* rackSummary_ = nullptr;
  QTreeView* rackResults_ = nullptr;
};

}  // namespace strovane
