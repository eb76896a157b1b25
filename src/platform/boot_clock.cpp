/*
 * Reads CLOCK_BOOTTIME, which keeps counting through suspend, as a BootClock time point.
 */
#include "platform/clock.h"

#include <time.h>

namespace strovane {

BootClock::time_point BootClock::now() {
  timespec t{};
  ::clock_gettime(CLOCK_BOOTTIME, &t);
  return time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
}

}  // namespace strovane
