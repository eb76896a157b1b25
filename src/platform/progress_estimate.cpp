/*
 * Keeps (time, blocks done) samples of a transfer. advance() appends one sample and drops old
 * ones. blocksPerSecond() measures from the oldest kept sample, or from the very first once the
 * transfer is complete, to the newest. The byte rate, time left and text are all built on that.
 * stop() clears the samples and ignores advance() until the next start(), so every figure stays
 * empty after a failure.
 */
#include "platform/progress_estimate.h"

#include <cmath>

namespace strovane {

namespace {
double seconds(ProgressEstimate::TimePoint from, ProgressEstimate::TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}
}  // namespace

void ProgressEstimate::start(int totalBlocks, int bytesPerBlock) {
  total_ = totalBlocks;
  bytesPerBlock_ = bytesPerBlock;
  done_ = 0;
  stopped_ = false;
  first_.reset();
  recent_.clear();
}

void ProgressEstimate::advance(TimePoint now, int blocksDone) {
  if (stopped_)
    return;
  done_ = blocksDone;
  if (!first_)
    first_.emplace(now, blocksDone);
  recent_.emplace_back(now, blocksDone);
  // Pops while the second-oldest sample is at least Window old, and always keeps two. With samples
  // at 0, 3, 6 and 9 s, the sample at 0 goes (9-3=6), and the one at 3 stays (9-6=3).
  while (recent_.size() > 2 && now - recent_[1].first >= Window)
    recent_.pop_front();
}

void ProgressEstimate::stop() {
  stopped_ = true;
  done_ = 0;
  first_.reset();
  recent_.clear();
}

std::optional<double> ProgressEstimate::blocksPerSecond() const {
  if (recent_.size() < 2)
    return std::nullopt;
  // At the end, the whole transfer; on the way, the last few seconds.
  const auto& [from, fromDone] = complete() ? *first_ : recent_.front();
  const auto& [to, toDone] = recent_.back();
  const double elapsed = seconds(from, to);
  // No rate until BlocksBeforeEstimate blocks have gone since the first sample, nor over a span
  // without progress or without elapsed time.
  if (toDone - first_->second < BlocksBeforeEstimate || toDone <= fromDone || elapsed <= 0)
    return std::nullopt;
  return (toDone - fromDone) / elapsed;
}

std::optional<double> ProgressEstimate::bytesPerSecond() const {
  const auto blocks = blocksPerSecond();
  if (!blocks)
    return std::nullopt;
  return *blocks * bytesPerBlock_;
}

std::optional<std::chrono::seconds> ProgressEstimate::timeLeft() const {
  const auto blocks = blocksPerSecond();
  if (!blocks)
    return std::nullopt;
  // Rounded to whole seconds: 30 blocks left at 2.5 blocks/s gives 12 s.
  return std::chrono::seconds(std::llround((total_ - done_) / *blocks));
}

QString ProgressEstimate::text() const {
  const auto rate = bytesPerSecond();
  if (!rate)
    return {};
  if (complete()) {
    const auto took = std::chrono::seconds(std::llround(seconds(first_->first, recent_.back().first)));
    return rateText(*rate) + QStringLiteral(", took ") + durationText(took);
  }
  return rateText(*rate) + QStringLiteral(", ") + durationText(*timeLeft()) + QStringLiteral(" left");
}

QString ProgressEstimate::rateText(double bytesPerSecond) {
  // The limits sit where rounding would carry over: 999.6 B/s shows as "1.0 kB/s", not "1000 B/s",
  // and 999.95 kB/s shows as "1.0 MB/s".
  if (bytesPerSecond < 999.5)
    return QString::number(std::lround(bytesPerSecond)) + QStringLiteral(" B/s");
  if (bytesPerSecond < 999'950)
    return QString::number(bytesPerSecond / 1e3, 'f', 1) + QStringLiteral(" kB/s");
  return QString::number(bytesPerSecond / 1e6, 'f', 1) + QStringLiteral(" MB/s");
}

QString ProgressEstimate::durationText(std::chrono::seconds duration) {
  const long long total = duration.count();
  const long long h = total / 3600, m = total / 60 % 60, s = total % 60;
  const auto two = [](long long v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  if (h > 0)
    return QString::number(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s);
  return QString::number(m) + QLatin1Char(':') + two(s);
}

}  // namespace strovane
