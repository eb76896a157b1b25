#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QLineEdit;
class QListWidget;

namespace strovane {

// What a station works with: its ports and its record file. Kept in the user's settings, for the next start.
struct StationChoice {
  QStringList ports;  // device paths
  QString records;
  bool complete() const { return !ports.isEmpty() && !records.isEmpty(); }
  static StationChoice remembered();
  void remember() const;
};

// The one dialog for a station's ports and record file: every port the machine lists, the chosen ones ticked, and the
// file.
class StationSetup : public QDialog {
  Q_OBJECT
 public:
  StationSetup(const QStringList& portsListed, const StationChoice& current, QWidget* parent = nullptr);
  StationChoice choice() const;

 private:
  QListWidget* ports_;
  QLineEdit* records_;
};

}  // namespace strovane
