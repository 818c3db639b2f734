// The redraw pacing shared by the terminal and the desktop front ends.
#include "platform/frame_pacer.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/message_loop.h"

namespace {

constexpr long FRAME_NS = 50L * 1000 * 1000;  // about 20 frames a second

void draw_now(FramePacer* pacer) {
    // Cleared first, so a change reported by draw() during a frame marks it again and is not lost.
    pacer->dirty = false;
    pacer->draw();
}

void arm(FramePacer* pacer) {
    if (pacer->tick_fd < 0) pacer->tick_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    // Without a timer `pacing` stays false, so each change draws at once.
    if (pacer->tick_fd < 0) return;
    // The zero it_interval makes the timer fire once; each further frame needs another arm().
    itimerspec frame{};
    frame.it_value.tv_nsec = FRAME_NS;
    timerfd_settime(pacer->tick_fd, 0, &frame, nullptr);
    pacer->pacing = true;
}

void on_tick(int fd, short, void* context) {
    FramePacer* pacer = static_cast<FramePacer*>(context);
    uint64_t expirations;
    ssize_t n = read(fd, &expirations, sizeof expirations);
    (void)n;
    // Changes 10 and 30 ms into a frame share one draw at 50 ms, which starts the next frame; a
    // frame without changes ends the pacing.
    if (pacer->dirty) {
        draw_now(pacer);
        arm(pacer);
        return;
    }
    pacer->pacing = false;
    pf_unwatch_fd(fd);
}

}  // namespace

void pacer_changed(FramePacer* pacer) {
    if (pacer->pacing) {
        pacer->dirty = true;
        return;
    }
    draw_now(pacer);
    arm(pacer);
    // Watched afresh each frame: a loop reset forgets every watch.
    if (pacer->tick_fd >= 0) pf_watch_fd(pacer->tick_fd, POLLIN, on_tick, pacer);
}

void pacer_draw_pending(FramePacer* pacer) {
    if (pacer->dirty) draw_now(pacer);
}

void pacer_stop(FramePacer* pacer) {
    // The timer descriptor stays open, for arm() to reuse.
    if (pacer->tick_fd >= 0) pf_unwatch_fd(pacer->tick_fd);
    pacer->pacing = false;
    pacer->dirty = false;
}
