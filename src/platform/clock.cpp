// Monotonic milliseconds from the system's two monotonic clocks.
#include "platform/clock.h"

#include <time.h>

namespace {

int64_t read_ms(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

int64_t pf_now_ms() { return read_ms(CLOCK_MONOTONIC); }

int64_t pf_coarse_now_ms() { return read_ms(CLOCK_MONOTONIC_COARSE); }
