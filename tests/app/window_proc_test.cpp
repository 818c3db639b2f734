// The main window's procedure: the ways a run ends (a handler returning 0,
// the user closing the window) and what it leaves for the message loop.
#include <gtest/gtest.h>

#include "app/app.h"
#include "core/run_outcome.h"
#include "platform/message_loop.h"
#include "session/codes.h"
#include "session/session.h"

namespace {

class WindowProc : public ::testing::Test {
protected:
    void SetUp() override {
        pf_loop_reset();
        RunInterrupted = false;
        Session = nullptr;
        ApplicationMessage = pf_register_message(APPLICATION_MESSAGE_NAME);
        window = pf_create_window("Vantrel", app_window_proc);
        ASSERT_NE(window, 0u);
    }
    void TearDown() override {
        MainWindow = 0;
        ApplicationMessage = 0;
        RunInterrupted = false;
        pf_loop_reset();
    }

    // The quit message is what ends the loop; nothing else may come first.
    static bool quit_is_next() {
        PfMsg msg;
        return pf_peek_message(&msg) == 0;
    }

    PfWindow window = 0;
};

TEST_F(WindowProc, CreationRecordsTheMainWindow) { EXPECT_EQ(MainWindow, window); }

TEST_F(WindowProc, UserClosingEndsTheRunAsInterrupted) {
    EXPECT_EQ(pf_send_message(window, PF_WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(RunInterrupted);
    EXPECT_FALSE(pf_window_exists(window));
    EXPECT_EQ(MainWindow, 0u);
    EXPECT_TRUE(quit_is_next());
}

TEST_F(WindowProc, HandlerReturningZeroEndsTheRun) {
    // An unexpected notification is one of the walk driver's reasons to stop.
    EXPECT_EQ(pf_send_message(window, ApplicationMessage, APP_DATA, 0), 0);
    EXPECT_FALSE(RunInterrupted);
    EXPECT_FALSE(pf_window_exists(window));
    EXPECT_EQ(MainWindow, 0u);
    EXPECT_TRUE(quit_is_next());
}

TEST_F(WindowProc, IdleTimerWithoutASessionIsHarmless) {
    pf_send_message(window, PF_WM_TIMER, CF_IDLE_TIMER, 0);
    EXPECT_TRUE(pf_window_exists(window));
    EXPECT_EQ(MainWindow, window);
}

}  // namespace
