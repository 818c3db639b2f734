// What the directory tree costs: time per listed entry (added and written to
// both reports, files in a temporary directory) and the memory a large walk
// holds: 1,000,000 files under 10,000 directories.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/status_panel.h"
#include "settings/settings.h"
#include "walk/dir_tree.h"
#include "walk/reports.h"

namespace {

struct BenchReports {
    std::string dir;
    Reports reports;

    BenchReports() {
        char pattern[] = "/tmp/vantrel-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        dir = made != nullptr ? made : "/tmp";
        reports.work_dir = dir + "/";
        std::snprintf(Host, sizeof Host, "bench");
        std::snprintf(MyRootIs, sizeof MyRootIs, "/pub");
        std::snprintf(FindWord, sizeof FindWord, "READ");
        LevelDeep = 0;
        IWantName = 1;
        DirInHtm = 0;
        LaunchBrowser = 0;
        // Each entry is shown on the panel while it is reported, as in a run.
        reports.status = status_panel_sink();
        report_open(&reports, ReportHeader{"bench.example", "192.0.2.1", 21, "anonymous", "Unix"});
    }
    ~BenchReports() {
        report_close(&reports);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// Adds the entry and writes its report lines, as the walk driver does.
bool add(BenchReports& out, DirWalk& walk, const DirNode& entry) {
    const WalkAdded added = walk_add_entry(&walk, &entry);
    if (added.node == nullptr) return false;
    report_entry(&out.reports, added.node, added.path, added.length);
    return true;
}

DirNode listed_file(int index) {
    DirNode entry{};
    std::snprintf(entry.name, sizeof entry.name, "%s-%06d.txt", index % 10 == 0 ? "readme" : "file", index);
    std::snprintf(entry.date_text, sizeof entry.date_text, "02/27/2003");
    std::snprintf(entry.time_text, sizeof entry.time_text, "08:15");
    entry.size = 1000u + static_cast<uint64_t>(index);
    return entry;
}

DirNode listed_dir(int index) {
    DirNode entry = listed_file(index);
    std::snprintf(entry.name, sizeof entry.name, "dir-%06d", index);
    entry.is_dir = 1;
    entry.size = 0;
    return entry;
}

// Blocks above the mmap threshold are counted apart from the arena's.
size_t heap_in_use() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

long max_rss_kb() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// What the walk's blocks hold, as allocated (capacities, not lengths).
double tree_bytes(const DirWalk& walk) {
    return static_cast<double>(walk.dir_capacity) * sizeof(WalkDir) + walk.names_capacity +
           walk.dir_path.capacity + walk.spare_path.capacity + walk.entry_path.capacity;
}

// The root lists 10,000 directories and each of them 100 files: the whole
// walk, reports included. Registered first, so the process's peak resident
// size before it is that of an idle benchmark program.
void BM_WalkMemory1MFiles(benchmark::State& state) {
    constexpr int DIRS = 10000;
    constexpr int FILES_PER_DIR = 100;
    DirNode files[FILES_PER_DIR];
    for (int i = 0; i < FILES_PER_DIR; ++i) files[i] = listed_file(i);
    for (auto _ : state) {
        BenchReports reports;
        const long rss_before = max_rss_kb();
        const size_t heap_before = heap_in_use();
        DirWalk walk{};
        walk_init(&walk, "/pub");
        walk_next_dir(&walk);
        for (int d = 0; d < DIRS; ++d) {
            DirNode sub = listed_dir(d);
            add(reports, walk, sub);
        }
        while (walk_next_dir(&walk) != nullptr) {
            for (const DirNode& file : files) {
                if (!add(reports, walk, file)) state.SkipWithError("out of memory");
            }
        }
        const double heap = static_cast<double>(heap_in_use()) - static_cast<double>(heap_before);
        state.counters["entries"] = static_cast<double>(walk.entries);
        state.counters["dirs"] = walk.dir_count;
        state.counters["rss_growth_kB"] = static_cast<double>(max_rss_kb() - rss_before);
        state.counters["heap_growth_bytes"] = heap;
        state.counters["heap_bytes_per_dir"] = heap / walk.dir_count;
        state.counters["tree_bytes_per_dir"] = tree_bytes(walk) / walk.dir_count;
        walk_release(&walk);
    }
}
BENCHMARK(BM_WalkMemory1MFiles)->Iterations(1)->Unit(benchmark::kMillisecond);

// Entries of one directory `depth` levels below the root; one in ten matches
// FindWord, so the HTML line is part of the cost.
void add_entries(benchmark::State& state, int depth) {
    BenchReports reports;
    DirWalk walk{};
    walk_init(&walk, "/pub");
    walk_next_dir(&walk);
    for (int level = 0; level < depth; ++level) {
        DirNode sub{};
        std::snprintf(sub.name, sizeof sub.name, "directory-level-%02d", level);
        sub.is_dir = 1;
        add(reports, walk, sub);
        walk_next_dir(&walk);
    }
    DirNode entries[1000];
    for (int i = 0; i < 1000; ++i) entries[i] = listed_file(i);
    int i = 0;
    for (auto _ : state) {
        if (!add(reports, walk, entries[i])) state.SkipWithError("out of memory");
        i = (i + 1) % 1000;
    }
    state.SetItemsProcessed(state.iterations());
    walk_release(&walk);
}

void BM_AddEntryShallow(benchmark::State& state) { add_entries(state, 0); }
void BM_AddEntryDepth20(benchmark::State& state) { add_entries(state, 20); }

// Directory entries are the ones the tree keeps: the record, the name and the
// occasional doubling of a block.
void BM_AddDirectory(benchmark::State& state) {
    BenchReports reports;
    DirWalk walk{};
    walk_init(&walk, "/pub");
    walk_next_dir(&walk);
    DirNode dirs[1000];
    for (int i = 0; i < 1000; ++i) dirs[i] = listed_dir(i);
    int i = 0;
    for (auto _ : state) {
        if (!add(reports, walk, dirs[i])) state.SkipWithError("out of memory");
        i = (i + 1) % 1000;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["tree_bytes_per_dir"] = tree_bytes(walk) / walk.dir_count;
    walk_release(&walk);
}

// Bounded so the tree and the report files stay small.
BENCHMARK(BM_AddEntryShallow)->Iterations(200000);
BENCHMARK(BM_AddEntryDepth20)->Iterations(200000);
BENCHMARK(BM_AddDirectory)->Iterations(200000);

}  // namespace
