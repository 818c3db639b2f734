// The main window's procedure: the ways a run ends (a handler returning 0,
// the user closing the window), what it leaves for the message loop, and
// each run's own settings when several share the process.
#include <gtest/gtest.h>

#include <cstring>

#include "app/app.h"
#include "app/run.h"
#include "platform/message_loop.h"
#include "session/codes.h"
#include "session/session.h"
#include "settings/settings.h"
#include "trace/trace_log.h"

namespace {

class WindowProc : public ::testing::Test {
protected:
    void SetUp() override {
        // Entering a run puts its values in place: the other tests get theirs back.
        settings_save(&settings_before);
        trace_save(&trace_before);
        pf_loop_reset();
        run.slots[0].message = pf_register_message(APPLICATION_MESSAGE_NAME);
        run.slots[0].session = CF_new();
        ASSERT_NE(run.slots[0].session, nullptr);
        window = pf_create_window("Vantrel", app_window_proc, &run);
        ASSERT_NE(window, 0u);
    }
    void TearDown() override {
        CF_free(run.slots[0].session);
        run.slots[0].session = nullptr;
        pf_loop_reset();
        app_forget_run(&run);
        settings_restore(&settings_before);
        trace_restore(&trace_before);
    }

    // The quit message is what ends the loop; nothing else may come first.
    static bool quit_is_next() {
        PfMsg msg;
        return pf_peek_message(&msg) == 0;
    }

    ::Run run;  // "::": gtest's Test has a Run of its own
    PfWindow window = 0;
    SettingsSnapshot settings_before;
    TraceSetup trace_before;
};

TEST_F(WindowProc, CreationRecordsTheMainWindow) { EXPECT_EQ(run.main_window, window); }

TEST_F(WindowProc, UserClosingEndsTheRunAsInterrupted) {
    EXPECT_EQ(pf_send_message(window, PF_WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(run.interrupted);
    EXPECT_FALSE(pf_window_exists(window));
    EXPECT_EQ(run.main_window, 0u);
    EXPECT_TRUE(quit_is_next());
}

TEST_F(WindowProc, HandlerReturningZeroEndsTheRun) {
    // An unexpected notification is one of the walk driver's reasons to stop.
    EXPECT_EQ(pf_send_message(window, run.slots[0].message, APP_DATA, 0), 0);
    EXPECT_FALSE(run.interrupted);
    EXPECT_FALSE(pf_window_exists(window));
    EXPECT_EQ(run.main_window, 0u);
    EXPECT_TRUE(quit_is_next());
}

// Two runs' windows each reach their own run: closing one interrupts it alone.
TEST_F(WindowProc, EachWindowReachesItsOwnRun) {
    ::Run other;
    other.slots[0].message = run.slots[0].message;
    PfWindow second = pf_create_window("Vantrel", app_window_proc, &other);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(other.main_window, second);
    EXPECT_EQ(run.main_window, window);

    pf_send_message(second, PF_WM_CLOSE, 0, 0);
    EXPECT_TRUE(other.interrupted);
    EXPECT_EQ(other.main_window, 0u);
    EXPECT_FALSE(run.interrupted);
    EXPECT_EQ(run.main_window, window);
    EXPECT_TRUE(pf_window_exists(window));
    app_forget_run(&other);
}

// Two crawls share the program-wide settings and trace in turn: whichever
// window a message is for, its run finds its own values, however the
// messages of the two alternate.
TEST_F(WindowProc, EachRunFindsItsOwnSettingsAndTrace) {
    CF_free(run.slots[0].session);
    run.slots[0].session = nullptr;
    const auto enter = [](PfWindow w) { pf_send_message(w, PF_WM_TIMER, CF_IDLE_TIMER, 0); };
    enter(window);
    snprintf(FindWord, sizeof FindWord, "alpha");
    LevelDeep = 3;
    trace_configure(TRACE_GENERAL, "", 0);

    ::Run other;
    PfWindow second = pf_create_window("Vantrel", app_window_proc, &other);
    ASSERT_NE(second, 0u);
    snprintf(FindWord, sizeof FindWord, "beta");
    LevelDeep = 0;
    trace_configure(0, "", 0);

    for (int round = 0; round < 2; ++round) {
        enter(window);
        EXPECT_STREQ(FindWord, "alpha");
        EXPECT_EQ(LevelDeep, 3);
        EXPECT_TRUE(trace_on(TRACE_GENERAL));
        enter(second);
        enter(second);
        EXPECT_STREQ(FindWord, "beta");
        EXPECT_EQ(LevelDeep, 0);
        EXPECT_FALSE(trace_on(TRACE_GENERAL));
    }
    app_forget_run(&other);
}

// A window without a run (none was given) is left to the default procedure.
TEST_F(WindowProc, WindowWithoutARunIsLeftAlone) {
    PfWindow bare = pf_create_window("Vantrel", app_window_proc);
    ASSERT_NE(bare, 0u);
    EXPECT_EQ(pf_send_message(bare, run.slots[0].message, APP_DATA, 0), 0);
    EXPECT_TRUE(pf_window_exists(bare));
    EXPECT_EQ(run.main_window, window);
}

TEST_F(WindowProc, IdleTimerWithoutASessionIsHarmless) {
    CF_free(run.slots[0].session);
    run.slots[0].session = nullptr;
    pf_send_message(window, PF_WM_TIMER, CF_IDLE_TIMER, 0);
    EXPECT_TRUE(pf_window_exists(window));
    EXPECT_EQ(run.main_window, window);
}

}  // namespace
