/*
 * Gives COM numbers to the machine's serial devices and the extra paths from a colon-separated
 * environment variable. Devices are sorted by adapter class, stem and number. Extra paths that are
 * not already listed are appended after them. Both lists are cut to fit MaxComNumber, with the
 * extras kept first, and numbers are then handed out from 1.
 */
#include "platform/port_numbering.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <tuple>

namespace strovane {
namespace {

// Sort key: adapter class first, then the name without its trailing number, then the number.
std::tuple<int, QString, qlonglong> sortKey(const SerialDevice& device) {
  const QString name = QFileInfo(device.path).fileName();
  // Splits ttyUSB10 into the stem ttyUSB and 10, so ttyUSB2 sorts before ttyUSB10. A name without
  // trailing digits gets -1, before any numbered name with the same stem.
  static const QRegularExpression trailingNumber(QStringLiteral("^(.*?)(\\d+)$"));
  const auto match = trailingNumber.match(name);
  const QString stem = match.hasMatch() ? match.captured(1) : name;
  const qlonglong number = match.hasMatch() ? match.captured(2).toLongLong() : -1;
  int rank = 2;
  if (stem == QStringLiteral("ttyUSB"))
    rank = 0;
  else if (stem == QStringLiteral("ttyACM"))
    rank = 1;
  return {rank, stem, number};
}

}  // namespace

QList<NumberedPort> numberPorts(QList<SerialDevice> machine, const QStringList& extraPaths) {
  // The stable sort keeps the input order of devices whose keys are equal.
  std::stable_sort(machine.begin(), machine.end(),
                   [](const SerialDevice& a, const SerialDevice& b) { return sortKey(a) < sortKey(b); });

  QList<SerialDevice> extras;
  for (const QString& path : extraPaths) {
    const bool known = std::any_of(machine.cbegin(), machine.cend(), [&](const SerialDevice& d) { return d.path == path; }) ||
                       std::any_of(extras.cbegin(), extras.cend(), [&](const SerialDevice& d) { return d.path == path; });
    if (!path.isEmpty() && !known)
      extras.append({path, QStringLiteral("extra port")});
  }
  if (extras.size() > MaxComNumber)
    extras.resize(MaxComNumber);
  // Extras are cut only when they alone exceed 16. The machine's devices get the room left over,
  // and those at the end of the sorted order are dropped.
  const qsizetype machineSlots = MaxComNumber - extras.size();
  if (machine.size() > machineSlots)
    machine.resize(machineSlots);

  QList<NumberedPort> ports;
  int number = 1;
  for (const auto& device : std::as_const(machine))
    ports.append({number++, device.path, device.description});
  for (const auto& device : std::as_const(extras))
    ports.append({number++, device.path, device.description});
  return ports;
}

QStringList extraPortsFromEnvironment() {
  const QString value = qEnvironmentVariable(ExtraPortsVariable);
  return value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

}  // namespace strovane
