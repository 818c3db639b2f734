// Monotonic milliseconds: the precise clock the loop's timers run on, and a
// coarse one for stamps taken on every socket event or report line.
#pragma once
#include <cstdint>

int64_t pf_now_ms();
// Behind the precise clock by up to one scheduler tick (a few ms), and cheaper
// to read: good for measuring idle time and batch age, not for timer waits.
int64_t pf_coarse_now_ms();
