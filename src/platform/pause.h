#pragma once

#include <chrono>

namespace strovane {

// A short blocking pause between two sends, where the unit needs a settle time before the next message:
// 100 ms at the most. Never used to wait for a reply; longer waits are timer steps of a state machine.
class Pause {
 public:
  static constexpr std::chrono::milliseconds Longest{100};

  virtual ~Pause() = default;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

}  // namespace strovane
