/*
 * Writes the command line's output: text lines and CSV go to the data stream, messages to the
 * message stream, and in JSON format each event is one compact object per line carrying "event"
 * and "schema". A progress bar, drawn only in text format on a terminal, lives on one line of the
 * message stream and is rewritten with carriage returns. Every text write clears the bar first, so
 * no text lands on the bar's line.
 */
#include "cli/output.h"

#include "platform/progress_estimate.h"

#include <QJsonDocument>

#include <sys/ioctl.h>
#include <unistd.h>

namespace strovane::cli {

namespace {
constexpr int DefaultColumns = 80;
constexpr qint64 BarRedrawMs = 100;

// Asks the terminal behind the stream for its width. A stream that is not a terminal, or a width
// of zero, gives 80 columns.
int terminalColumns(std::FILE* stream) {
  winsize size{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return DefaultColumns;
}
}  // namespace

QString progressLine(const QString& label, int done, int total, const QString& estimate, int width) {
  // The product is taken in 64 bits so that done*100 cannot overflow an int; a total of zero or
  // less shows 0%.
  const int percent = total > 0 ? int(qint64(done) * 100 / total) : 0;
  const QString figures = QStringLiteral(" %1%  %2/%3").arg(percent, 3).arg(done).arg(total) +
                          (estimate.isEmpty() ? QString() : QStringLiteral("  ") + estimate);
  // The bar takes what the label and the longest figures leave, within reason, so that it keeps its length.
  constexpr int FiguresRoom = 48;
  // Example: width 120 and a 5-character label leave 120-5-48 = 67, which is bounded to 40; a
  // 60-column terminal leaves 7, which is raised to 10.
  const int barWidth = qBound(10, width - int(label.size()) - FiguresRoom, 40);
  // With 27 done of 60 and a bar 40 wide, 27*40/60 = 18 marks are filled.
  const int filled = total > 0 ? int(qint64(done) * barWidth / total) : 0;
  const QString bar = QString(filled, QLatin1Char('#')) + QString(barWidth - filled, QLatin1Char('.'));
  const QString line = label + QStringLiteral(" [") + bar + QStringLiteral("]") + figures;
  // The line is kept one column short of the width; a width of zero or less gives an empty line.
  return line.left(qMax(0, width - 1));
}

// Whether a bar may be drawn is decided once here: only in text format, and only when the message
// stream is a terminal.
Output::Output(Format format, std::FILE* data, std::FILE* messages)
    : format_(format), data_(data), messages_(messages), barOnTerminal_(format == Format::Text && ::isatty(::fileno(messages))) {}

void Output::write(std::FILE* stream, const QString& text) {
  // The stream is flushed after every write, so lines on the two streams appear in the order they
  // were written.
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
  std::fflush(stream);
}

void Output::clearBar() {
  if (barShown_) {
    // A carriage return followed by erase-to-end-of-line wipes the bar, so the next text starts at
    // column zero.
    write(messages_, QStringLiteral("\r\033[K"));
    barShown_ = false;
  }
}

void Output::say(const QString& text) {
  clearBar();
  QString lines = text;
  lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  write(messages_, lines + QLatin1Char('\n'));
}

void Output::line(const QString& text) {
  if (json())
    return;
  clearBar();
  write(data_, text + QLatin1Char('\n'));
}

void Output::event(const QString& name, QJsonObject fields) {
  if (!json())
    return;
  fields.insert(QStringLiteral("event"), name);
  fields.insert(QStringLiteral("schema"), SchemaVersion);
  write(data_, QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
}

void Output::progress(const QString& label, int done, int total, const ProgressEstimate& estimate) {
  if (json()) {
    const int percent = total > 0 ? int(qint64(done) * 100 / total) : 0;
    // lastPercent_ starts at -1, so the first call always sends an event, even at 0%.
    if (percent == lastPercent_)
      return;
    lastPercent_ = percent;
    QJsonObject fields{{QStringLiteral("label"), label}, {QStringLiteral("done"), done}, {QStringLiteral("total"), total}};
    if (const auto rate = estimate.bytesPerSecond())
      fields.insert(QStringLiteral("bytesPerSecond"), *rate);
    if (const auto left = estimate.timeLeft())
      fields.insert(QStringLiteral("secondsLeft"), qint64(left->count()));
    event(QStringLiteral("progress"), fields);
    return;
  }
  if (!barOnTerminal_)
    return;
  // A redraw within 100 ms of the last one is skipped, except the first draw and any call where
  // done has reached total, so the bar always ends on the full count.
  if (barShown_ && done < total && sinceBar_.isValid() && sinceBar_.elapsed() < BarRedrawMs)
    return;
  sinceBar_.start();
  // The terminal's width is read again at each redraw, so the bar follows a resized window.
  write(messages_, QStringLiteral("\r") + progressLine(label, done, total, estimate.text(), terminalColumns(messages_)) +
                       QStringLiteral("\033[K"));
  barShown_ = true;
}

void Output::result(const QString& command, ExitCode code, const QString& text, QJsonObject figures) {
  clearBar();
  // With JSON both go out: the event on the data stream and the text as a message.
  resultEvent(command, code, text, std::move(figures));
  if (!text.isEmpty())
    say(text);
}

void Output::resultEvent(const QString& command, ExitCode code, const QString& text, QJsonObject figures) {
  if (!json())
    return;
  figures.insert(QStringLiteral("command"), command);
  figures.insert(QStringLiteral("ok"), code == ExitCode::Done);
  figures.insert(QStringLiteral("exitCode"), value(code));
  figures.insert(QStringLiteral("kind"), QLatin1String(exitKind(code)));
  QString plain = text;
  figures.insert(QStringLiteral("text"), plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  event(QStringLiteral("result"), figures);
}

void Output::dataLine(const QString& csv) {
  if (json())
    return;
  clearBar();
  // CSV lines end in CR LF, unlike the LF that ends every other line.
  write(data_, csv + QStringLiteral("\r\n"));
}

}  // namespace strovane::cli
