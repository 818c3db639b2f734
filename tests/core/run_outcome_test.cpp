// The one mapping from run outcome to exit code, and the standard-error line
// of a run that ended early.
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

std::string end_message() {
    char line[256];
    run_end_message(line, sizeof line);
    return line;
}

TEST(RunOutcome, EndMessageSaysWhy) {
    RunInterrupted = false;
    run_failure_clear();
    EXPECT_EQ(end_message(), "vantrel: the run ended early");

    run_failure("Error connecting - Err: %d", 111);
    run_failure("login refused: %s", "530 go\x1b[2Jaway\r\\");
    EXPECT_EQ(end_message(), "vantrel: login refused: 530 go\\x1b[2Jaway\\x0d\\\\");

    // The user's request to stop outranks whatever failed on the way out.
    RunInterrupted = true;
    EXPECT_EQ(end_message(), "vantrel: interrupted");
    RunInterrupted = false;
    run_failure_clear();
}

TEST(RunOutcome, EscapingNeverOverrunsTheBuffer) {
    char out[8];
    escape_control_bytes("ab\x01\x02\x03", out, sizeof out);
    EXPECT_STREQ(out, "ab\\x01");  // a whole escape or none of it
    escape_control_bytes("abcdefghij", out, sizeof out);
    EXPECT_STREQ(out, "abcdefg");

    char tiny[16];
    run_failure("%s", "a long reason that will not fit");
    run_end_message(tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "vantrel: a long");
    run_failure_clear();
}

}  // namespace
