/*
 * The Pause that sleeps the calling thread through QThread.
 */
#pragma once

#include "platform/pause.h"

namespace strovane {

class QtPause final : public Pause {
 public:
  void sleep(std::chrono::milliseconds duration) override;
};

}  // namespace strovane
