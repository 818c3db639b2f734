// A window that records every message it gets, and loop runners bounded by a
// deadline timer, so that no platform test can hang.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/message_loop.h"

struct SeenMsg {
    PfWindow window;
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
};

inline std::vector<SeenMsg>& seen() {
    static std::vector<SeenMsg> log;
    return log;
}

inline intptr_t recording_proc(PfWindow w, uint32_t m, uintptr_t wp, intptr_t lp) {
    seen().push_back(SeenMsg{w, m, wp, lp});
    return pf_default_window_proc(w, m, wp, lp);
}

constexpr uintptr_t DEADLINE_TIMER = 0xDEAD;

// Dispatches messages until done() holds or ms have passed; returns done().
inline bool run_until(PfWindow w, const std::function<bool()>& done, uint32_t ms = 5000) {
    pf_start_timer(w, DEADLINE_TIMER, ms);
    while (!done()) {
        PfMsg m;
        if (pf_get_message(&m) <= 0) break;
        if (m.window == w && m.message == PF_WM_TIMER && m.wparam == DEADLINE_TIMER) break;
        pf_dispatch_message(&m);
    }
    pf_stop_timer(w, DEADLINE_TIMER);
    return done();
}

// Dispatches whatever arrives during ms (to check that nothing more comes).
inline void run_for(PfWindow w, uint32_t ms) {
    run_until(w, [] { return false; }, ms);
}

class LoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        pf_loop_reset();
        seen().clear();
        window = pf_create_window("test", recording_proc);
        ASSERT_NE(window, 0u);
        seen().clear();
    }
    void TearDown() override { pf_loop_reset(); }

    // The recorded messages of one number.
    std::vector<SeenMsg> of(uint32_t message) const {
        std::vector<SeenMsg> out;
        for (const SeenMsg& s : seen())
            if (s.message == message) out.push_back(s);
        return out;
    }

    PfWindow window = 0;
};
