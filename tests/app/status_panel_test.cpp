// The status panel's texts: the fixed lines at creation and how the command
// and reply fields move as commands go out and replies come back.
#include <string>

#include <gtest/gtest.h>

#include "app/status_panel.h"
#include "platform/screen.h"

namespace {

class StatusPanel : public ::testing::Test {
protected:
    void SetUp() override {
        pf_panel_reset();
        status_create(0);
    }
    void TearDown() override { pf_panel_reset(); }

    static std::string text(int field) { return pf_panel_text(field); }
};

TEST_F(StatusPanel, FixedTextsAtCreation) {
    EXPECT_EQ(text(STATUS_INFO),
              "New version at https://vantrel.example.org/download vantrel-" VANTREL_VERSION ".tar.gz");
    EXPECT_EQ(text(STATUS_FEEDBACK), "Feedback to vantrel@example.org");
    EXPECT_EQ(text(STATUS_ITEM_LABEL), "Item:");
    EXPECT_EQ(text(STATUS_CMD_LABEL), "Cmd :");
    EXPECT_EQ(text(STATUS_RES_LABEL), "Res :");
    EXPECT_EQ(text(STATUS_OLD_LABEL), "Old :");
    EXPECT_EQ(text(STATUS_ITEM), "");
    EXPECT_EQ(text(STATUS_RES), "");
    EXPECT_EQ(std::string(status_blank()), std::string(255, ' '));
}

TEST_F(StatusPanel, FirstCommandShiftsTheGreetingCode) {
    status_reply(220);
    status_shift_reply();
    status_command("USER anonymous");
    EXPECT_EQ(text(STATUS_OLD), "220");
    EXPECT_EQ(text(STATUS_RES), "     ");
    EXPECT_EQ(text(STATUS_CMD), "USER anonymous");
    // The short blank used for the reply fields must not leak into the others.
    EXPECT_EQ(std::string(status_blank()), std::string(255, ' '));

    status_reply(331);
    status_shift_reply();
    // The command field shows what it is given: masking PASS is the writer's job.
    status_command("PASS ********");
    status_reply(230);
    EXPECT_EQ(text(STATUS_OLD), "331");
    EXPECT_EQ(text(STATUS_RES), "230");
    EXPECT_EQ(text(STATUS_CMD), "PASS ********");
}

TEST_F(StatusPanel, ShiftKeepsFourCharacters) {
    status_reply(123456);
    status_shift_reply();
    EXPECT_EQ(text(STATUS_OLD), "1234");
    status_reply(-42);
    status_shift_reply();
    EXPECT_EQ(text(STATUS_OLD), "-42");
}

TEST_F(StatusPanel, ItemReplacesALongerOne) {
    const std::string long_path = "/pub/" + std::string(400, 'p');
    status_item(long_path.c_str());
    EXPECT_EQ(text(STATUS_ITEM), long_path);
    status_item("/pub/a");
    EXPECT_EQ(text(STATUS_ITEM), "/pub/a");
}

}  // namespace
