// Paces a front end's redraws to about 20 a second: the first change draws at
// once and starts a frame; changes during the frame are drawn when it ends, so
// a fast walk is never held up by drawing and an update costs no clock call.
#pragma once

struct FramePacer {
    void (*draw)();
    int tick_fd;  // timer descriptor watched by the loop while a frame runs
    bool pacing;  // a frame is running: changes wait for its end
    bool dirty;   // something changed since the last draw
};

// Something changed: draw now, or at the end of the running frame.
void pacer_changed(FramePacer* pacer);
// Draws now if anything is waiting for the frame's end.
void pacer_draw_pending(FramePacer* pacer);
// Forgets the running frame (a loop reset, the front end stopping).
void pacer_stop(FramePacer* pacer);
