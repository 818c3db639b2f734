// What the status panel costs per update: the item field, set for every
// reported entry, and the command and reply fields, set for every command.
// Measured with the terminal front end as a crawl runs it with stdout not a
// terminal (the benchmark's output is usually redirected or a pipe; with a
// terminal the drawing is paced to about 20 frames a second either way).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/status_panel.h"
#include "platform/screen.h"

namespace {

// Paths like those of a large crawl, a few levels deep, none the same twice in a row.
std::vector<std::string> entry_paths() {
    std::vector<std::string> paths;
    for (int i = 0; i < 256; ++i) {
        char path[128];
        std::snprintf(path, sizeof path, "/pub/mirror/dir%05d/file%04d.dat", i * 37, i);
        paths.push_back(path);
    }
    return paths;
}

void BM_StatusItem(benchmark::State& state) {
    pf_panel_reset();
    status_create(0);
    const std::vector<std::string> paths = entry_paths();
    size_t i = 0;
    for (auto _ : state) {
        status_item(paths[i].c_str());
        i = (i + 1) & 255;
    }
    benchmark::DoNotOptimize(pf_panel_text(STATUS_ITEM));
    state.SetItemsProcessed(state.iterations());
    pf_panel_reset();
}
BENCHMARK(BM_StatusItem);

// One command's worth of updates: shift, command, reply.
void BM_StatusCommandAndReply(benchmark::State& state) {
    pf_panel_reset();
    status_create(0);
    for (auto _ : state) {
        status_shift_reply();
        status_command("STAT /pub/mirror/dir01234");
        status_reply(213);
    }
    benchmark::DoNotOptimize(pf_panel_text(STATUS_OLD));
    state.SetItemsProcessed(state.iterations());
    pf_panel_reset();
}
BENCHMARK(BM_StatusCommandAndReply);

}  // namespace
