#pragma once

#include <chrono>

namespace strovane {

// A short blocking pause between two sends, where the unit needs time before the next message.
// Never used to wait for a reply.
class Pause {
 public:
  virtual ~Pause() = default;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

}  // namespace strovane
