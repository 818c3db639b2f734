// What the JSON Lines report costs: client CPU per reported entry with and
// without it (the text and HTML lines are written either way), and the
// change report between two crawls of 101,000 and of 1,010,000 entries
// (directories of 100 files): its time and the peak memory of a process
// that does nothing else, which should stay flat as the crawls grow.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/entry.h"
#include "settings/settings.h"
#include "walk/changes.h"
#include "walk/jsonl_report.h"
#include "walk/reports.h"

namespace {

std::string temp_dir() {
    char pattern[] = "/tmp/vantrel-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made != nullptr ? made : "/tmp";
}

DirNode listed(int index, bool dir) {
    DirNode entry{};
    std::snprintf(entry.name, sizeof entry.name, "%s-%06d%s", dir ? "dir" : "file", index, dir ? "" : ".txt");
    std::snprintf(entry.date_text, sizeof entry.date_text, "02/27/2023");
    std::snprintf(entry.time_text, sizeof entry.time_text, "08:15");
    entry.size = 1000u + static_cast<uint64_t>(index);
    entry.is_dir = dir ? 1 : 0;
    const size_t at = std::strlen(entry.name) + 1;
    std::strcpy(entry.name + at, dir ? "drwxr-xr-x" : "-rw-r--r--");
    entry.perm_at = static_cast<uint16_t>(at);
    return entry;
}

void BM_ReportEntry(benchmark::State& state) {
    const std::string dir = temp_dir();
    Jsonl = static_cast<uint16_t>(state.range(0));
    std::snprintf(Host, sizeof Host, "bench");
    std::snprintf(MyRootIs, sizeof MyRootIs, "/pub");
    std::snprintf(FindWord, sizeof FindWord, "READ");
    LaunchBrowser = 0;
    {
        Reports reports;
        reports.work_dir = dir + "/";
        report_open(&reports, ReportHeader{"bench.example", "192.0.2.1", 21, "anonymous", "Unix"});
        const DirNode entry = listed(42, false);
        const std::string path = "/pub/some/directory/" + std::string(entry.name);
        for (auto _ : state) {
            report_entry(&reports, &entry, path.c_str(), path.size());
            report_flush_stale(&reports);
        }
        state.SetItemsProcessed(state.iterations());
        report_close(&reports);
    }
    Jsonl = 1;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_ReportEntry)->ArgName("jsonl")->Arg(0)->Arg(1);

// A crawl of `dirs` directories of 100 files each, breadth first, as the
// JSON report holds it: 100 at the top, the rest spread below them, so no
// directory has more than a few hundred entries whatever the crawl's size.
// With `changed`, one file of each directory is one byte larger.
void write_crawl(const std::string& path, int dirs, bool changed) {
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) return;
    std::string buffer(64 * 1024, '\0');
    auto put = [&](const DirNode& n, const std::string& p) {
        char* end = jsonl_put_entry(buffer.data(), &n, p.data(), p.size());
        std::fwrite(buffer.data(), 1, static_cast<size_t>(end - buffer.data()), out);
    };
    auto files = [&](const std::string& parent, int which) {
        for (int f = 0; f < 100; ++f) {
            DirNode n = listed(f, false);
            if (changed && f == which % 100) n.size += 1;
            put(n, parent + "/" + n.name);
        }
    };
    constexpr int TOP = 100;
    const int below = (dirs - TOP) / TOP;
    for (int t = 0; t < TOP; ++t) put(listed(t, true), "/" + std::string(listed(t, true).name));
    for (int t = 0; t < TOP; ++t) {
        const std::string top = "/" + std::string(listed(t, true).name);
        for (int b = 0; b < below; ++b) put(listed(b, true), top + "/" + listed(b, true).name);
        files(top, t);
    }
    for (int t = 0; t < TOP; ++t) {
        const std::string top = "/" + std::string(listed(t, true).name);
        for (int b = 0; b < below; ++b) files(top + "/" + listed(b, true).name, t + b);
    }
    JsonlRun run;
    run.host = "bench.example";
    run.root = "/";
    run.completed = true;
    std::string line;
    jsonl_append_run(line, run);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);
}

// Runs fn in a child of this (small) process; its peak resident memory in KiB.
template <typename Fn>
long in_child(Fn fn) {
    const pid_t pid = fork();
    if (pid == 0) {
        fn();
        _exit(0);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
    return usage.ru_maxrss;
}

void BM_ChangeReport(benchmark::State& state) {
    const int dirs = static_cast<int>(state.range(0));
    const std::string dir = temp_dir();
    const std::string previous = dir + "/prev.jsonl", current = dir + "/now.jsonl", out = dir + "/changes.jsonl";
    in_child([&] { write_crawl(previous, dirs, false); });
    in_child([&] { write_crawl(current, dirs, true); });
    long peak_kib = 0;
    for (auto _ : state) peak_kib = in_child([&] {
        std::string why;
        changes_write(previous, current, out, &why);
    });
    std::string why;
    const ChangeCounts counts = changes_write(previous, current, out, &why);
    state.SetItemsProcessed(state.iterations() * dirs * 101);
    state.counters["entries"] = static_cast<double>(dirs) * 101;
    state.counters["changed"] = static_cast<double>(counts.changed);
    state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
    state.counters["largest_dir"] = static_cast<double>(counts.largest_directory);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_ChangeReport)->ArgName("dirs")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
