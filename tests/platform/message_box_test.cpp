// Message boxes: one "caption: text" line on standard error.
#include <gtest/gtest.h>

#include "platform/message_box.h"

TEST(MessageBox, WritesOneLineToStandardError) {
    testing::internal::CaptureStderr();
    pf_message_box("CF_init error", "Error");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: CF_init error\n");
    EXPECT_STREQ(pf_last_message_box(), "Error: CF_init error");
}
