// Cost per listed entry of adding it to the tree and writing it to both
// reports (files in a temporary directory), for a shallow and a deep tree.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "session/session.h"
#include "settings/settings.h"
#include "walk/dir_tree.h"
#include "walk/reports.h"

namespace {

struct BenchReports {
    std::string dir;
    CfSession session{};

    BenchReports() {
        char pattern[] = "/tmp/vantrel-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        dir = made != nullptr ? made : "/tmp";
        std::snprintf(WorkDir, sizeof WorkDir, "%s/", dir.c_str());
        std::snprintf(Host, sizeof Host, "bench");
        std::snprintf(MyRootIs, sizeof MyRootIs, "/pub");
        std::snprintf(FindWord, sizeof FindWord, "READ");
        LevelDeep = 0;
        IWantName = 1;
        DirInHtm = 0;
        LaunchBrowser = 0;
        std::snprintf(session.Resolver.host_name, sizeof session.Resolver.host_name, "bench.example");
        std::snprintf(session.Resolver.host_address, sizeof session.Resolver.host_address, "192.0.2.1");
        std::snprintf(session.LoginUser, sizeof session.LoginUser, "anonymous");
        session.OperatingSystem = OS_UNIX;
        report_open(&session);
    }
    ~BenchReports() {
        report_close();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

DirNode listed_file(int index) {
    DirNode entry{};
    std::snprintf(entry.name, sizeof entry.name, "%s-%06d.txt", index % 10 == 0 ? "readme" : "file", index);
    std::snprintf(entry.date_text, sizeof entry.date_text, "02/27/2003");
    std::snprintf(entry.time_text, sizeof entry.time_text, "08:15");
    entry.size = 1000u + static_cast<uint64_t>(index);
    return entry;
}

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
        walk_add_entry(&walk, &sub);
        walk_next_dir(&walk);
    }
    DirNode entries[1000];
    for (int i = 0; i < 1000; ++i) entries[i] = listed_file(i);
    int i = 0;
    for (auto _ : state) {
        if (walk_add_entry(&walk, &entries[i]) == 0) state.SkipWithError("out of memory");
        i = (i + 1) % 1000;
    }
    state.SetItemsProcessed(state.iterations());
    walk_release(&walk);
}

void BM_AddEntryShallow(benchmark::State& state) { add_entries(state, 0); }
void BM_AddEntryDepth20(benchmark::State& state) { add_entries(state, 20); }

// Bounded so the tree and the report files stay small.
BENCHMARK(BM_AddEntryShallow)->Iterations(200000);
BENCHMARK(BM_AddEntryDepth20)->Iterations(200000);

}  // namespace
