// Loads a record file of 100,000 units with Open CSV and fills the record list, as the window does (the list view
// laid out and scrolled to its last entry), against reading and splitting the same file with a bare C++ loop
// (std::getline and a field vector per line). Medians of five rounds each, alternating.
//
//   ms      the tool's load and list, in milliseconds
//   ratio   against the bare loop (floor 1.0)

#include "app/record_list_model.h"
#include "bench_figures.h"
#include "fake_platform.h"
#include "own_home.h"
#include "production/record_editor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace strovane;
using bench::median;

namespace {

constexpr int Records = 100000;
constexpr int Rounds = 5;

QByteArray recordFile() {
  QByteArray bytes = "Instance,Location,NETBIOS,M/S,Master,ID,IPv4,Mask,Gateway,TCP Port,Type,Key\r\n";
  for (int i = 0; i < Records; ++i)
    bytes += QStringLiteral("Rack %1,Room %2,RACK%1,Slave,Rack 0,2,10.%3.%4.2,255.255.0.0,10.0.0.1,1243,marlox_kvb_310te,"
                            "00112233445566778899AABBCCDDEEFF\r\n")
                 .arg(i)
                 .arg(i % 40)
                 .arg(i / 256 % 256)
                 .arg(i % 256)
                 .toLatin1();
  return bytes;
}

double bareMilliseconds(const QString& path, std::size_t& fieldsSeen) {
  QElapsedTimer clock;
  clock.start();
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::string line;
  std::getline(in, line);  // the header
  std::vector<std::vector<std::string>> table;
  fieldsSeen = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    std::vector<std::string>& fields = table.emplace_back();
    std::size_t begin = 0;
    for (std::size_t comma; (comma = line.find(',', begin)) != std::string::npos; begin = comma + 1)
      fields.emplace_back(line, begin, comma - begin);
    fields.emplace_back(line, begin);
    fieldsSeen += fields.size();
  }
  return double(clock.nsecsElapsed()) / 1e6;
}

double toolMilliseconds(const QString& path) {
  RecordEditor records;
  QListView list;
  list.setUniformItemSizes(true);
  RecordListModel model(records, nullptr);
  list.setModel(&model);
  list.resize(400, 300);
  list.show();
  QApplication::processEvents();

  QElapsedTimer clock;
  clock.start();
  records.loadFile(path);
  list.scrollTo(model.index(model.rowCount() - 1, 0));  // lays the whole list out
  QApplication::processEvents();
  const double ms = double(clock.nsecsElapsed()) / 1e6;
  if (model.rowCount() != Records || records.table().listEntry(Records - 1) != QStringLiteral("Rack 99999       RACK99999"))
    std::fprintf(stderr, "bench_record_load: the list is not what the file holds\n"), std::exit(1);
  return ms;
}

}  // namespace

int main(int argc, char* argv[]) {
  bench::enterOwnHome();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("units.csv"));
  QFile file(path);
  const QByteArray bytes = recordFile();
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
    return 1;
  file.close();

  QList<double> bare, tool;
  std::size_t fields = 0;
  for (int round = 0; round < Rounds; ++round) {
    bare.append(bareMilliseconds(path, fields));
    tool.append(toolMilliseconds(path));
  }
  std::printf("%d records, %zu fields, %lld bytes; bare loop %.1f ms, tool %.1f ms (medians of %d)\n", Records, fields,
              static_cast<long long>(bytes.size()), median(bare), median(tool), Rounds);
  std::printf("RESULT record_load ratio=%.3f ms=%.1f bare_ms=%.1f\n", median(tool) / median(bare), median(tool), median(bare));
  return 0;
}
