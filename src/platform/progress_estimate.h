#pragma once

#include "platform/clock.h"

#include <QString>

#include <chrono>
#include <deque>
#include <optional>
#include <utility>

namespace strovane {

// The rate and the time left of a transfer of equal blocks, as a progress bar shows them: "2.4 kB/s, 0:42 left".
// The rate is taken over the last few seconds, so that it follows a line that slows down or speeds up, and is
// shown once a few blocks have gone; before that any figure would be a guess. At the end the text gives the
// whole transfer's rate and how long it took; after a failure it is empty.
class ProgressEstimate {
 public:
  using TimePoint = Clock::Monotonic::time_point;
  static constexpr int BlocksBeforeEstimate = 4;
  static constexpr std::chrono::seconds Window{5};

  // A new transfer of totalBlocks blocks of bytesPerBlock image bytes each; nothing is sent yet.
  void start(int totalBlocks, int bytesPerBlock);
  // blocksDone blocks have gone, the latest just now.
  void advance(TimePoint now, int blocksDone);
  // The transfer stopped before its end.
  void stop();

  std::optional<double> bytesPerSecond() const;
  std::optional<std::chrono::seconds> timeLeft() const;
  bool complete() const { return total_ > 0 && done_ == total_; }
  QString text() const;

  // "850 B/s", "2.4 kB/s", "1.2 MB/s"; "0:42", "1:02:03".
  static QString rateText(double bytesPerSecond);
  static QString durationText(std::chrono::seconds duration);

 private:
  std::optional<double> blocksPerSecond() const;

  int total_ = 0;
  int bytesPerBlock_ = 0;
  int done_ = 0;
  bool stopped_ = true;
  std::optional<std::pair<TimePoint, int>> first_;
  std::deque<std::pair<TimePoint, int>> recent_;  // (when, blocks done), the oldest one just outside the window
};

}  // namespace strovane
