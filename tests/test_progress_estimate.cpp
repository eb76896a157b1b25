#include "platform/progress_estimate.h"

#include <QTest>

using namespace strovane;
using namespace std::chrono_literals;

namespace {

ProgressEstimate::TimePoint at(std::chrono::milliseconds t) { return ProgressEstimate::TimePoint(t); }

// Sends blocks [from, to] one every `every`, the first at `start`; returns when the last went.
std::chrono::milliseconds send(ProgressEstimate& e, int from, int to, std::chrono::milliseconds start,
                               std::chrono::milliseconds every) {
  std::chrono::milliseconds t = start;
  for (int block = from; block <= to; ++block, t += every)
    e.advance(at(t), block);
  return t - every;
}

}  // namespace

class TestProgressEstimate : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void nothingIsShown_untilAFewBlocksHaveGone() {
    ProgressEstimate e;
    e.start(1000, 68);
    send(e, 1, ProgressEstimate::BlocksBeforeEstimate, 0ms, 10ms);
    QCOMPARE(e.text(), QString());
    e.advance(at(40ms), ProgressEstimate::BlocksBeforeEstimate + 1);
    // 100 blocks a second of 68 bytes; 995 blocks to go.
    QCOMPARE(e.text(), QStringLiteral("6.8 kB/s, 0:10 left"));
    QCOMPARE(e.timeLeft(), std::optional(10s));
  }

  // The rate follows the last few seconds: a line that slows down soon shows the slower rate and the longer wait.
  void theRate_followsTheLineWhenItSlowsDown() {
    ProgressEstimate e;
    e.start(2000, 24);
    const auto fastEnd = send(e, 1, 500, 0ms, 2ms);
    send(e, 501, 560, fastEnd + 100ms, 100ms);  // six seconds at ten blocks a second
    QCOMPARE(e.text(), QStringLiteral("240 B/s, 2:24 left"));
  }

  void atTheEnd_theWholeTransfer_andAfterAFailure_nothing() {
    ProgressEstimate e;
    e.start(600, 68);
    send(e, 1, 300, 0ms, 100ms);  // 10 blocks a second for half a minute,
    send(e, 301, 600, 30s, 50ms);  // then 20 a second: 599 blocks in 44.95 s
    QVERIFY(e.complete());
    QCOMPARE(e.text(), QStringLiteral("906 B/s, took 0:45"));

    e.start(600, 68);
    send(e, 1, 100, 0ms, 10ms);
    QVERIFY(!e.text().isEmpty());
    e.stop();
    QCOMPARE(e.text(), QString());
    e.advance(at(2s), 101);  // a late block of a stopped transfer changes nothing
    QCOMPARE(e.text(), QString());
  }

  void figures_areWrittenForPeople_data() {
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("rateText");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("durationText");
    QTest::newRow("small") << 850.0 << "850 B/s" << 0 << "0:00";
    QTest::newRow("just under a kilobyte") << 999.4 << "999 B/s" << 42 << "0:42";
    QTest::newRow("rounds up to a kilobyte") << 999.6 << "1.0 kB/s" << 60 << "1:00";
    QTest::newRow("kilobytes") << 11520.0 << "11.5 kB/s" << 599 << "9:59";
    QTest::newRow("megabytes") << 1.25e6 << "1.3 MB/s" << 3723 << "1:02:03";
  }
  void figures_areWrittenForPeople() {
    QFETCH(double, rate);
    QFETCH(QString, rateText);
    QFETCH(int, seconds);
    QFETCH(QString, durationText);
    QCOMPARE(ProgressEstimate::rateText(rate), rateText);
    QCOMPARE(ProgressEstimate::durationText(std::chrono::seconds(seconds)), durationText);
  }
};

QTEST_GUILESS_MAIN(TestProgressEstimate)
#include "test_progress_estimate.moc"
