// The closing line of a run and the figures in it: counts, sizes at the edges
// of their units, durations at the edges of their forms, paths from the
// current directory, and when the line is left out.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/run.h"
#include "app/run_summary.h"
#include "walk/dir_tree.h"

namespace {

TEST(RunSummary, CountsHaveThousandsSeparators) {
    const struct {
        uint64_t n;
        const char* shown;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {101000, "101,000"},
        {1234567, "1,234,567"},
        {UINT64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) EXPECT_EQ(summary_count(c.n), c.shown) << c.n;
}

TEST(RunSummary, SizesAtTheEdgesOfTheirUnits) {
    constexpr uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024, TiB = GiB * 1024;
    const struct {
        uint64_t bytes;
        const char* shown;
    } cases[] = {
        {0, "0 B"},
        {1023, "1,023 B"},
        {1024, "1.0 KiB"},
        {1484, "1.4 KiB"},
        {1485, "1.5 KiB"},
        {KiB * 1023 + 972, "1,023.9 KiB"},
        // 1023.95 KiB would round to 1024.0 KiB: that is 1.0 MiB.
        {KiB * 1023 + 973, "1.0 MiB"},
        {MiB - 1, "1.0 MiB"},
        {MiB, "1.0 MiB"},
        {GiB * 123 / 10, "12.3 GiB"},
        {TiB - 1, "1.0 TiB"},
        {TiB * 5000, "5,000.0 TiB"},  // no unit past TiB
        {UINT64_MAX, "16,777,216.0 TiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(summary_bytes(c.bytes), c.shown) << c.bytes;
}

TEST(RunSummary, DurationsAtTheEdgesOfTheirForms) {
    const struct {
        int64_t ms;
        const char* shown;
    } cases[] = {
        {-5, "0.00 s"},
        {0, "0.00 s"},
        {4, "0.00 s"},
        {5, "0.01 s"},
        {410, "0.41 s"},
        {9994, "9.99 s"},
        {9995, "10.0 s"},  // never "10.00 s"
        {12345, "12.3 s"},
        {59949, "59.9 s"},
        {59950, "1 min 00 s"},  // never "60.0 s"
        {65000, "1 min 05 s"},
        {3599499, "59 min 59 s"},
        {3599500, "1 h 00 min"},
        {7380000, "2 h 03 min"},
    };
    for (const auto& c : cases) EXPECT_EQ(summary_duration(c.ms), c.shown) << c.ms;
}

TEST(RunSummary, PathsUnderTheCurrentDirectoryAreRelative) {
    const struct {
        const char* path;
        const char* shown;
    } cases[] = {
        {"/home/u/DAVIR/127.0.0.1", "DAVIR/127.0.0.1"},
        {"/home/u/out/sub/h", "out/sub/h"},
        {"/home/user/DAVIR/h", "/home/user/DAVIR/h"},  // a sibling with the same start
        {"/srv/reports/h", "/srv/reports/h"},
        {"DAVIR/h", "DAVIR/h"},
        {"/home/u/", "/home/u/"},
    };
    for (const auto& c : cases) EXPECT_EQ(summary_path(c.path, "/home/u/"), c.shown) << c.path;
}

// A run as the walk driver leaves it, without a session or a server.
struct FakeRun {
    std::unique_ptr<Run> run = std::make_unique<Run>();
    DirWalk walk{};

    FakeRun() {
        std::snprintf(run->work_dir, sizeof run->work_dir, "/home/u/");
        run->reports.text_path = "/home/u/DAVIR/127.0.0.1";
        run->walk = &walk;
        run->walking = true;
        run->counts.started_ms = 1000;
    }
    ~FakeRun() { run->walk = nullptr; }  // the walk holds no memory: nothing to release
};

TEST(RunSummary, LineOfACompletedRunWithRefusedOnesAndOfOneEndedEarly) {
    FakeRun fake;
    ::Run& run = *fake.run;  // "::": gtest's Test has a Run of its own
    fake.walk.state = WALK_FINISHED;
    fake.walk.cursor = WALK_NONE;
    fake.walk.dir_count = 1001;
    fake.walk.entries = 101000;
    run.counts.file_bytes = 13207024435ull;  // 12.3 GiB
    run.completed = true;
    run_counts_take(&run);
    EXPECT_EQ(run_summary_line(&run, 1410),
              "vantrel: 1,001 directories, 101,000 entries, 12.3 GiB in 0.41 s; reports in DAVIR/127.0.0.1; 0 refused");

    run.reports.refused_count = 2;
    EXPECT_EQ(run_summary_line(&run, 66000),
              "vantrel: 1,001 directories, 101,000 entries, 12.3 GiB in 1 min 05 s; reports in DAVIR/127.0.0.1; "
              "2 refused");

    // Stopped while the 41st directory was written: the forty before it are done.
    run.completed = false;
    run.reports.refused_count = 0;
    fake.walk.state = WALK_LISTING;
    fake.walk.cursor = 40;
    fake.walk.entries = 1;
    run.counts.file_bytes = 0;
    run.reports.text_path = "/elsewhere/h";
    run_counts_take(&run);
    EXPECT_EQ(run_summary_line(&run, 1000),
              "vantrel: 40 directories, 1 entry, 0 B in 0.00 s; reports in /elsewhere/h; 0 refused; ended early");

    fake.walk.cursor = 1;
    run_counts_take(&run);
    EXPECT_EQ(run_summary_line(&run, 1000).rfind("vantrel: 1 directory, 1 entry,", 0), 0u);
}

TEST(RunSummary, TotalsOfAResumedWalk) {
    FakeRun fake;
    ::Run& run = *fake.run;  // "::": gtest's Test has a Run of its own
    fake.walk.state = WALK_LISTING;
    fake.walk.cursor = 7;
    fake.walk.dir_count = 30;
    fake.walk.entries = 500;
    run.counts.entries_before = 450;
    run_counts_take(&run);
    // The walk is released before the closing line: what was taken stays.
    run.walk = nullptr;
    run_counts_take(&run);
    const RunTotals totals = run_totals(&run, 3000);
    EXPECT_EQ(totals.dirs_done, 7u);
    EXPECT_EQ(totals.dirs_known, 30u);
    EXPECT_EQ(totals.entries, 500u);  // the whole crawl's
    EXPECT_EQ(totals.entries_this_run, 50u);
    EXPECT_EQ(totals.elapsed_ms, 2000);

    run.walk = &fake.walk;
    fake.walk.state = WALK_NOT_STARTED;
    run_counts_take(&run);
    EXPECT_EQ(run_totals(&run, 3000).dirs_done, 0u);
}

TEST(RunSummary, PrintedOnlyForAWalkedRunThatIsNotQuiet) {
    const struct {
        bool walking;
        bool quiet;
        bool printed;
    } cases[] = {
        {true, false, true},
        {true, true, false},
        {false, false, false},  // no login: the cause of the end says it all
    };
    for (const auto& c : cases) {
        FakeRun fake;
        fake.run->walking = c.walking;
        fake.run->quiet = c.quiet;
        testing::internal::CaptureStderr();
        run_summary_print(fake.run.get());
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.printed) {
            EXPECT_EQ(err.rfind("vantrel: 0 directories, 0 entries, 0 B in ", 0), 0u) << err;
            EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        } else {
            EXPECT_EQ(err, "") << c.walking << c.quiet;
        }
    }
}

}  // namespace
