// The message loop: registered numbers, posting order and nesting, quit,
// window life, timers, signals and posts from other threads.
#include <signal.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop_fixture.h"
#include "platform/message_loop.h"

TEST(RegisterMessage, SameNameSameNumberOthersDistinctAndInRange) {
    uint32_t a = pf_register_message("reg-test-alpha");
    uint32_t b = pf_register_message("reg-test-beta");
    EXPECT_EQ(a, pf_register_message("reg-test-alpha"));
    EXPECT_NE(a, b);
    for (uint32_t n : {a, b}) {
        EXPECT_GE(n, PF_FIRST_REGISTERED);
        EXPECT_LE(n, PF_LAST_REGISTERED);
    }
    EXPECT_EQ(pf_register_message(""), 0u);
    EXPECT_EQ(pf_register_message(nullptr), 0u);
}

namespace {

uint32_t MSG_OUTER, MSG_SENT, MSG_POSTED, MSG_LATER;
std::vector<std::string> order;

intptr_t nesting_proc(PfWindow w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (m == MSG_OUTER) {
        order.push_back("outer-begin");
        pf_post_message(w, MSG_POSTED, 0, 0);
        intptr_t r = pf_send_message(w, MSG_SENT, 0, 0);
        order.push_back("sent-returned-" + std::to_string(r));
        order.push_back("outer-end");
        return 0;
    }
    if (m == MSG_SENT) {
        order.push_back("sent");
        return 42;
    }
    if (m == MSG_POSTED) order.push_back("posted");
    if (m == MSG_LATER) order.push_back("later-" + std::to_string(wp));
    return pf_default_window_proc(w, m, wp, lp);
}

}  // namespace

TEST(MessageLoop, PostsRunInOrderAfterTheHandlerAndSendsRunAtOnce) {
    pf_loop_reset();
    MSG_OUTER = pf_register_message("nest-outer");
    MSG_SENT = pf_register_message("nest-sent");
    MSG_POSTED = pf_register_message("nest-posted");
    MSG_LATER = pf_register_message("nest-later");
    order.clear();
    PfWindow w = pf_create_window("nest", nesting_proc);
    pf_post_message(w, MSG_OUTER, 0, 0);
    for (uintptr_t i = 1; i <= 3; ++i) pf_post_message(w, MSG_LATER, i, 0);

    PfMsg m;
    while (pf_peek_message(&m) == 1) pf_dispatch_message(&m);
    // The post made inside the handler comes after the three posted before it.
    std::vector<std::string> want = {"outer-begin", "sent",    "sent-returned-42", "outer-end",
                                     "later-1",     "later-2", "later-3",          "posted"};
    EXPECT_EQ(order, want);

    // The quit message takes its place in the queue like any other.
    pf_post_message(w, MSG_LATER, 4, 0);
    pf_post_quit(7);
    pf_post_message(w, MSG_LATER, 5, 0);
    EXPECT_EQ(pf_get_message(&m), 1);
    EXPECT_EQ(pf_get_message(&m), 0);
    EXPECT_EQ(m.message, PF_WM_QUIT);
    EXPECT_EQ(m.wparam, 7u);
    pf_loop_reset();
}

TEST_F(LoopTest, CreateSendsCreateAndDestroyDeliversDestroy) {
    seen().clear();
    PfWindow w = pf_create_window("other", recording_proc);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].message, PF_WM_CREATE);
    EXPECT_TRUE(pf_window_exists(w));
    EXPECT_TRUE(pf_destroy_window(w));
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[1].message, PF_WM_DESTROY);
    EXPECT_EQ(seen()[1].window, w);
    EXPECT_FALSE(pf_window_exists(w));
    EXPECT_FALSE(pf_destroy_window(w));
    // Sends to a window that is gone reach nobody.
    EXPECT_EQ(pf_send_message(w, PF_WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(seen().size(), 2u);
}

namespace {

// What the procedure found on the window when each message came.
std::vector<void*> contexts_seen;

intptr_t context_proc(PfWindow w, uint32_t m, uintptr_t wp, intptr_t lp) {
    contexts_seen.push_back(pf_window_context(w));
    return pf_default_window_proc(w, m, wp, lp);
}

}  // namespace

// Each window carries its own owner, already there for PF_WM_CREATE, so two
// runs' windows never reach each other's state.
TEST_F(LoopTest, ContextIsPerWindowAndThereFromCreation) {
    int first = 1;
    int second = 2;
    contexts_seen.clear();
    PfWindow a = pf_create_window("a", context_proc, &first);
    PfWindow b = pf_create_window("b", context_proc, &second);
    ASSERT_EQ(contexts_seen, (std::vector<void*>{&first, &second}));
    EXPECT_EQ(pf_window_context(a), &first);
    EXPECT_EQ(pf_window_context(window), nullptr);

    pf_set_window_context(b, &first);
    pf_send_message(b, PF_WM_CLOSE, 0, 0);
    EXPECT_EQ(contexts_seen.back(), &first) << "PF_WM_DESTROY still finds the context";
    EXPECT_EQ(pf_window_context(b), nullptr) << "a window that is gone has none";
    pf_set_window_context(b, &second);  // harmless on a window that is gone
    EXPECT_EQ(pf_window_context(0), nullptr);
}

TEST_F(LoopTest, TitleIsKeptAndCloseDestroysThroughTheDefaultProcedure) {
    EXPECT_STREQ(pf_window_title(window), "test");
    EXPECT_TRUE(pf_set_window_title(window, "Searching example.org"));
    EXPECT_STREQ(pf_window_title(window), "Searching example.org");
    EXPECT_STREQ(pf_window_title(0), "");

    pf_post_message(window, PF_WM_CLOSE, 0, 0);
    PfMsg m;
    ASSERT_EQ(pf_get_message(&m), 1);
    pf_dispatch_message(&m);
    EXPECT_FALSE(pf_window_exists(window));
    ASSERT_EQ(of(PF_WM_DESTROY).size(), 1u);
}

TEST_F(LoopTest, GetMessageRefusesToWaitWhenNothingCanArrive) {
    PfMsg m;
    EXPECT_EQ(pf_peek_message(&m), -1);
    EXPECT_EQ(pf_get_message(&m), -1);
}

TEST_F(LoopTest, TimerFiresOnceAndCanBeStoppedOrRestarted) {
    ASSERT_TRUE(pf_start_timer(window, 1, 20));
    ASSERT_TRUE(pf_start_timer(window, 2, 20));
    pf_stop_timer(window, 2);
    pf_stop_timer(window, 99);  // unknown: harmless
    run_for(window, 200);
    auto timers = of(PF_WM_TIMER);
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].wparam, 1u);

    // A restart pushes the expiry out; an expiry already queued is withdrawn.
    seen().clear();
    uint32_t poke = pf_register_message("timer-poke");
    auto start = std::chrono::steady_clock::now();
    pf_start_timer(window, 3, 10);
    pf_post_from_thread(window, poke, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PfMsg m;
    ASSERT_EQ(pf_get_message(&m), 1);  // the poke; the expiry is queued behind it
    EXPECT_EQ(m.message, poke);
    pf_start_timer(window, 3, 150);
    pf_post_message(window, PF_WM_TIMER, 3, 0);  // the program's own post stays
    run_until(window, [&] { return of(PF_WM_TIMER).size() >= 2; }, 2000);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(of(PF_WM_TIMER).size(), 2u);
    EXPECT_GE(waited, std::chrono::milliseconds(150));
}

namespace {
volatile sig_atomic_t earlier_handler_calls = 0;
void earlier_handler(int) { earlier_handler_calls = earlier_handler_calls + 1; }
}  // namespace

// Each signal that ends the program from outside closes the window, so the
// reports are closed as after the user's own close; afterwards the handler
// that was there before is back. The earlier handler also keeps a signal
// that is not caught from ending the test binary.
TEST_F(LoopTest, EndingSignalsPostCloseAndGiveBackTheEarlierHandler) {
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(number));
        struct sigaction earlier{}, saved{};
        earlier.sa_handler = earlier_handler;
        sigemptyset(&earlier.sa_mask);
        ASSERT_EQ(sigaction(number, &earlier, &saved), 0);
        earlier_handler_calls = 0;

        pf_loop_reset();
        seen().clear();
        PfWindow w = pf_create_window("signals", recording_proc);
        ASSERT_NE(w, 0u);
        pf_close_on_signals(w);
        raise(number);
        raise(number);
        EXPECT_TRUE(run_until(w, [&] { return !pf_window_exists(w); }, 2000));
        EXPECT_EQ(of(PF_WM_CLOSE).size(), 1u);
        EXPECT_EQ(earlier_handler_calls, 0);

        pf_loop_reset();
        raise(number);
        EXPECT_EQ(earlier_handler_calls, 1);
        sigaction(number, &saved, nullptr);
    }
}

TEST_F(LoopTest, PostsFromOtherThreadsWakeTheLoopInOrder) {
    uint32_t msg = pf_register_message("thread-post");
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        for (uintptr_t i = 0; i < 100; ++i) pf_post_from_thread(window, msg, i, 0);
    });
    bool all = run_until(window, [&] { return of(msg).size() == 100; });
    t.join();
    ASSERT_TRUE(all);
    auto got = of(msg);
    for (uintptr_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].wparam, i);
}

TEST_F(LoopTest, ResetForgetsWindowsQueueAndTimers) {
    pf_post_message(window, PF_WM_CLOSE, 0, 0);
    pf_start_timer(window, 5, 1);
    pf_loop_reset();
    EXPECT_FALSE(pf_window_exists(window));
    PfMsg m;
    EXPECT_EQ(pf_peek_message(&m), -1);
}
