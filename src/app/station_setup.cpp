/*
 * Keeps a station's ports and record file in QSettings and offers a dialog to change them. The
 * dialog lists the machine's ports plus any remembered ones, each with a tick box, and a line for
 * the record file with a browse button. choice() reads back the ticked ports and the trimmed path.
 * Nothing here writes the settings on its own: the caller saves a choice with remember().
 */
#include "app/station_setup.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace strovane {

namespace {
const QString PortsKey = QStringLiteral("station/ports");
const QString RecordsKey = QStringLiteral("station/records");
}  // namespace

StationChoice StationChoice::remembered() {
  // Keys never written give an empty list and an empty path, so on a first start the remembered
  // choice is not complete().
  const QSettings settings;
  return {settings.value(PortsKey).toStringList(), settings.value(RecordsKey).toString()};
}

void StationChoice::remember() const {
  QSettings settings;
  settings.setValue(PortsKey, ports);
  settings.setValue(RecordsKey, records);
}

StationSetup::StationSetup(const QStringList& portsListed, const StationChoice& current, QWidget* parent)
    : QDialog(parent), ports_(new QListWidget(this)), records_(new QLineEdit(current.records, this)) {
  setWindowTitle(QStringLiteral("Ports and records"));
  ports_->setObjectName(QStringLiteral("portList"));
  records_->setObjectName(QStringLiteral("recordsPath"));
  // Listed ports come first, in the order given; remembered ports that are not listed follow.
  // Example: listed ttyUSB0 and remembered ttyUSB1 give both rows, with only ttyUSB1 ticked.
  QStringList all = portsListed;
  for (const QString& port : current.ports)
    if (!all.contains(port))
      all.append(port);  // a port chosen before and not plugged in now stays chosen
  for (const QString& port : all) {
    auto* item = new QListWidgetItem(port, ports_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(current.ports.contains(port) ? Qt::Checked : Qt::Unchecked);
  }
  auto* browse = new QPushButton(QStringLiteral("Browse…"), this);
  browse->setObjectName(QStringLiteral("browseButton"));
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Record file"), records_->text(),
                                                      QStringLiteral("Comma delimited (*.csv)"));
    // A cancelled file dialog returns an empty path, which leaves the typed path as it was.
    if (!path.isEmpty())
      records_->setText(path);
  });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* file = new QHBoxLayout;
  file->addWidget(records_, 1);
  file->addWidget(browse);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("A slot for each port ticked:"), this));
  layout->addWidget(ports_, 1);
  layout->addWidget(new QLabel(QStringLiteral("Record file:"), this));
  layout->addLayout(file);
  layout->addWidget(buttons);
}

StationChoice StationSetup::choice() const {
  StationChoice chosen;
  // Ports come out in the list's order, not in the order they were remembered.
  for (int i = 0; i < ports_->count(); ++i)
    if (ports_->item(i)->checkState() == Qt::Checked)
      chosen.ports.append(ports_->item(i)->text());
  chosen.records = records_->text().trimmed();
  return chosen;
}

}  // namespace strovane

#include "moc_station_setup.cpp"
