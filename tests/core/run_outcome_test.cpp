// The one mapping from run outcome to exit code, and the standard-error line
// of a run that ended early.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/run_outcome.h"

namespace {

TEST(RunOutcome, CodeForEveryOutcome) {
    EXPECT_EQ(exit_code_for(RUN_COMPLETED), 0);
    EXPECT_EQ(exit_code_for(RUN_EDITOR_EXIT), 0);
    EXPECT_EQ(exit_code_for(RUN_ENDED_EARLY), 1);
    EXPECT_EQ(exit_code_for(RUN_STARTUP_FAILED), 2);
}

std::string end_message(const RunFailure& f) {
    char line[256];
    run_end_message(&f, line, sizeof line);
    return line;
}

TEST(RunOutcome, EndMessageSaysWhy) {
    RunFailure f{};
    EXPECT_EQ(end_message(f), "vantrel: the run ended early");

    run_failure(&f, "Error connecting - Err: %d", 111);
    run_failure(&f, "login refused: %s", "530 go\x1b[2Jaway\r\\");
    EXPECT_EQ(end_message(f), "vantrel: login refused: 530 go\\x1b[2Jaway\\x0d\\\\");

    // The run writes the user's request to stop last, so it outranks
    // whatever failed on the way out.
    run_failure(&f, "interrupted");
    EXPECT_EQ(end_message(f), "vantrel: interrupted");

    run_failure_clear(&f);
    EXPECT_EQ(end_message(f), "vantrel: the run ended early");
}

// Two sessions of one process each keep their own reason; a record pointed
// nowhere neither keeps one nor faults.
TEST(RunOutcome, FailuresAreKeptApart) {
    RunFailure first{};
    RunFailure second{};
    run_failure(&first, "connection to %s refused", "127.0.0.1:21");
    EXPECT_STREQ(run_failure_text(&first), "connection to 127.0.0.1:21 refused");
    EXPECT_STREQ(run_failure_text(&second), "");

    run_failure(nullptr, "lost %d", 1);
    EXPECT_STREQ(run_failure_text(nullptr), "");
    run_failure_clear(nullptr);
}

TEST(RunOutcome, EscapingNeverOverrunsTheBuffer) {
    char out[8];
    escape_control_bytes("ab\x01\x02\x03", out, sizeof out);
    EXPECT_STREQ(out, "ab\\x01");  // a whole escape or none of it
    escape_control_bytes("abcdefghij", out, sizeof out);
    EXPECT_STREQ(out, "abcdefg");

    char tiny[16];
    RunFailure f{};
    run_failure(&f, "%s", "a long reason that will not fit");
    run_end_message(&f, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "vantrel: a long");

    // A reason longer than the text it is kept in is cut, never overrun.
    run_failure(&f, "%600d", 7);
    EXPECT_EQ(strlen(run_failure_text(&f)), sizeof f.text - 1);
}

}  // namespace
