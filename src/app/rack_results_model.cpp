/*
 * Turns the rack update's modules into table rows. The rack's started and modulesListed signals
 * reset the model and take a new row count. Its moduleChanged and finished signals go through a
 * RenderThrottle, which marks every cell changed at most once per 100 ms. data() reads each module
 * live from the rack, so every repaint shows the latest state.
 */
#include "app/rack_results_model.h"

#include "app/colour.h"
#include "app/paint.h"
#include "session/rack_update.h"
#include "words/ethernet_words.h"

#include <QBrush>

namespace strovane {

namespace {
constexpr std::chrono::milliseconds Repaint{100};
}

RackResultsModel::RackResultsModel(const RackUpdate& rack, QObject* parent)
    : QAbstractTableModel(parent), rack_(rack), painter_(Repaint, [this] { repaintRows(); }) {
  connect(&rack_, &RackUpdate::started, this, &RackResultsModel::reset);
  connect(&rack_, &RackUpdate::modulesListed, this, &RackResultsModel::reset);
  connect(&rack_, &RackUpdate::moduleChanged, &painter_, &RenderThrottle::request);
  connect(&rack_, &RackUpdate::finished, &painter_, &RenderThrottle::request);
  reset();
}

void RackResultsModel::reset() {
  beginResetModel();
  // There are no rows until the rack has listed its modules. The count changes only inside a
  // reset, so the view is never told of rows it did not hear announced.
  rows_ = rack_.listed() ? rack_.count() : 0;
  endResetModel();
}

void RackResultsModel::repaintRows() {
  // With no rows, index(rows_ - 1, …) would be invalid, so nothing is signalled.
  if (rows_ > 0)
    Q_EMIT dataChanged(index(0, 0), index(rows_ - 1, ColumnCount - 1));
}

int RackResultsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int RackResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant RackResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return {};
  switch (section) {
    case ModuleColumn:
      return QStringLiteral("Module");
    case ResultColumn:
      return QStringLiteral("Result");
    case SecondsColumn:
      return QStringLiteral("Seconds");
    default:
      return {};
  }
}

QVariant RackResultsModel::data(const QModelIndex& index, int role) const {
  // rows_ and the rack's count can differ until the next reset; a row beyond either one yields
  // nothing.
  if (!index.isValid() || index.row() >= rows_ || index.row() >= rack_.count())
    return {};
  const ModuleUpdateState& m = rack_.module(index.row());
  // The result is coloured only once the module has ended: dark green when it succeeded, red
  // otherwise.
  if (role == Qt::ForegroundRole && index.column() == ResultColumn && m.ended())
    return QBrush(toQColor(m.succeeded() ? colour::DarkGreen : colour::Red));
  if (role == Qt::ToolTipRole) {
    QStringList lines{updateName(m)};
    if (!m.module.bootloadId().isEmpty())
      lines << QStringLiteral("Bootload ID ") + m.module.bootloadId();
    lines << updateStatus(m);
    if (!updateProblem(m).isEmpty())
      lines << QString(updateProblem(m)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return lines.join(QLatin1Char('\n'));
  }
  if (role != Qt::DisplayRole)
    return {};
  switch (index.column()) {
    case ModuleColumn:
      return updateName(m);
    case ResultColumn:
      return updateStatus(m);
    case SecondsColumn:
      // Seconds show only for a module that has ended after at least one try; otherwise the cell
      // is empty.
      return m.ended() && m.tries > 0 ? secondsText(m.took) : QString();
    default:
      return {};
  }
}

}  // namespace strovane

#include "moc_rack_results_model.cpp"
