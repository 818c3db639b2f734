// The status panel's texts: the fixed lines at creation, how the command
// and reply fields move as commands go out and replies come back, and the
// walk's counts line.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/run.h"
#include "app/run_summary.h"
#include "app/status_panel.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "walk/dir_tree.h"

namespace {

// Drives the status panel through its status_* calls and reads the result back field by field with
// pf_panel_text. The calls take no panel handle, so the tests share one panel, which is reset
// before and after each test. The derived fixture attaches a run and its walk before the panel is
// created, so that the counts and the reports' place can be checked too. The counts tests need no
// panel, since they format a RunTotals directly.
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
    EXPECT_EQ(text(STATUS_INFO), "Vantrel " VANTREL_VERSION);
    EXPECT_EQ(text(STATUS_FEEDBACK), "Feedback to vantrel@example.org");
    EXPECT_EQ(text(STATUS_ITEM_LABEL), "Item:");
    EXPECT_EQ(text(STATUS_CMD_LABEL), "Cmd :");
    EXPECT_EQ(text(STATUS_RES_LABEL), "Res :");
    EXPECT_EQ(text(STATUS_OLD_LABEL), "Old :");
    EXPECT_EQ(text(STATUS_ITEM), "");
    EXPECT_EQ(text(STATUS_RES), "");
    EXPECT_EQ(text(STATUS_COUNTS), "");
    EXPECT_EQ(text(STATUS_PACE), "");
    EXPECT_EQ(std::string(status_blank()), std::string(255, ' '));
}

TEST_F(StatusPanel, FirstCommandShiftsTheGreetingCode) {
    status_reply(220);
    status_shift_reply();
    status_command("USER anonymous");
    // The greeting's 220 has moved from the reply field to the old one, and the reply field now
    // holds five spaces, not an empty string.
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
    // Six digits are cut to the first four, 1234; the three characters of -42 fit and come back
    // without padding.
    status_reply(123456);
    status_shift_reply();
    EXPECT_EQ(text(STATUS_OLD), "1234");
    status_reply(-42);
    status_shift_reply();
    EXPECT_EQ(text(STATUS_OLD), "-42");
}

TEST_F(StatusPanel, ItemReplacesALongerOne) {
    // 405 characters, longer than the 255 of status_blank(), so the text must neither be cut at
    // that width nor leave a tail behind the shorter path.
    const std::string long_path = "/pub/" + std::string(400, 'p');
    status_item(long_path.c_str());
    EXPECT_EQ(text(STATUS_ITEM), long_path);
    status_item("/pub/a");
    EXPECT_EQ(text(STATUS_ITEM), "/pub/a");
}

TEST(StatusCounts, LineShowsEveryFigureWithSeparators) {
    RunTotals totals;
    totals.dirs_done = 1001;
    totals.dirs_known = 12345;
    totals.entries = 101000;
    // Differs from entries so that the rate shows which one it uses: 50,000 over 4.1 s gives
    // 12,195/s, while 101,000 would give about 24,634/s.
    totals.entries_this_run = 50000;
    totals.bytes = 1536;
    totals.refused = 3;
    totals.elapsed_ms = 4100;
    EXPECT_EQ(status_counts_text(totals), "Dirs 1,001 / 12,345  Entries 101,000  Refused 3");
    // The rate is this run's entries over this run's time.
    EXPECT_EQ(status_pace_text(totals), "Files 1.5 KiB  Time 4.10 s  Rate 12,195/s");
    // With no time elapsed the rate must read 0/s rather than come from a division by zero.
    totals = RunTotals{};
    EXPECT_EQ(status_counts_text(totals), "Dirs 0 / 0  Entries 0  Refused 0");
    EXPECT_EQ(status_pace_text(totals), "Files 0 B  Time 0.00 s  Rate 0/s");
}

class StatusPanelOfARun : public StatusPanel {
protected:
    // The leading :: is needed because testing::Test has a member named Run that would hide the
    // global type here.
    std::unique_ptr<::Run> run = std::make_unique<::Run>();
    DirWalk walk{};

    // Doesn't call the base SetUp, which would create the panel without a run. The walk is filled
    // in first because status_create already shows its counts and keeps its 40 entries as
    // entries_before.
    void SetUp() override {
        pf_panel_reset();
        std::snprintf(run->work_dir, sizeof run->work_dir, "/home/u/");
        run->reports.text_path = "/home/u/out/DAVIR/127.0.0.1";
        walk.state = WALK_LISTING;
        walk.cursor = 2;
        walk.dir_count = 5;
        walk.entries = 40;  // a resumed walk's
        run->walk = &walk;
        status_create(0, run.get());
    }
    void TearDown() override {
        // walk is declared after run and so destroyed first; clearing the pointer keeps run from
        // outliving what it points to.
        run->walk = nullptr;
        StatusPanel::TearDown();
    }
};

TEST_F(StatusPanelOfARun, InformationLineSaysWhereTheReportsGo) {
    // The work directory is taken off the front of text_path and the last component off its end,
    // leaving out/DAVIR.
    EXPECT_EQ(text(STATUS_INFO), "Vantrel " VANTREL_VERSION " - reports in out/DAVIR");
    EXPECT_GT(run->counts.started_ms, 0);
    EXPECT_EQ(run->counts.entries_before, 40u);
    EXPECT_EQ(text(STATUS_COUNTS), "Dirs 2 / 5  Entries 40  Refused 0");
    // Only the start is compared, as the elapsed time varies from one test run to the next.
    EXPECT_EQ(text(STATUS_PACE).rfind("Files 0 B  Time ", 0), 0u) << text(STATUS_PACE);
}

TEST_F(StatusPanelOfARun, PacedCountsWaitAQuarterSecond) {
    walk.cursor = 3;
    walk.entries = 41;
    status_counts_paced(run.get());
    EXPECT_EQ(text(STATUS_COUNTS), "Dirs 2 / 5  Entries 40  Refused 0") << "set again too soon";
    // Moves the last showing back 250 ms instead of sleeping, so the next paced call is due.
    run->counts.shown_ms = pf_coarse_now_ms() - 250;
    status_counts_paced(run.get());
    EXPECT_EQ(text(STATUS_COUNTS), "Dirs 3 / 5  Entries 41  Refused 0");
    walk.state = WALK_FINISHED;
    status_counts(run.get());  // the end is shown at once
    // The cursor is still 3, but a finished walk counts all 5 directories as done.
    EXPECT_EQ(text(STATUS_COUNTS), "Dirs 5 / 5  Entries 41  Refused 0");
}

}  // namespace
