#include "tools/image_builder.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

// strovane-make-image D|R RECORDS FILE: writes a valid serial firmware image for the display (D) or relay (R).
int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  QTextStream err(stderr);
  bool ok = false;
  const int records = args.size() == 4 ? args[2].toInt(&ok) : 0;
  if (!ok || records < 1 || (args[1] != QStringLiteral("D") && args[1] != QStringLiteral("R"))) {
    err << "usage: strovane-make-image D|R RECORDS FILE\n";
    return 2;
  }
  QFile file(args[3]);
  if (!file.open(QIODevice::WriteOnly) || file.write(strovane::buildFirmwareImage(args[1].at(0).toLatin1(), records)) < 0) {
    err << "cannot write " << args[3] << ": " << file.errorString() << "\n";
    return 1;
  }
  return 0;
}
