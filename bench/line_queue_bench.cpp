// The line queue filled and drained as a listing uses it, at two sizes, to
// show that the cost per line does not grow with the listing.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "session/line_queue.h"

namespace {

const char LINE[] = "-rw-r--r--    1 1000     1000         1234 Mar 03  1996 readme.txt\r\n";
constexpr uint16_t LINE_LENGTH = sizeof LINE - 2;  // up to the line feed

// Put n lines, take all n out, clear: one listing of n lines.
void BM_QueueFillDrain(benchmark::State& state) {
    auto* queue = queue_init(static_cast<LineQueue*>(malloc(sizeof(LineQueue))));
    const int64_t n = state.range(0);
    char dest[1024];
    for (auto _ : state) {
        for (int64_t i = 0; i < n; ++i) queue_put(queue, LINE, LINE_LENGTH);
        for (int64_t i = 0; i < n; ++i) queue_get(queue, dest, sizeof dest);
        queue_clear(queue);
        benchmark::DoNotOptimize(dest[0]);
    }
    state.SetItemsProcessed(state.iterations() * n);
    queue_clear(queue);
    free(queue);
}
BENCHMARK(BM_QueueFillDrain)->Arg(10000)->Arg(100000);

// Lines taken out while others keep arriving: the queue never empties.
void BM_QueueInterleaved(benchmark::State& state) {
    auto* queue = queue_init(static_cast<LineQueue*>(malloc(sizeof(LineQueue))));
    const int64_t n = state.range(0);
    char dest[1024];
    for (auto _ : state) {
        for (int64_t i = 0; i < n; ++i) {
            queue_put(queue, LINE, LINE_LENGTH);
            queue_put(queue, LINE, LINE_LENGTH);
            queue_get(queue, dest, sizeof dest);
        }
        while (queue_get(queue, dest, sizeof dest)) {
        }
        queue_clear(queue);
        benchmark::DoNotOptimize(dest[0]);
    }
    state.SetItemsProcessed(state.iterations() * n * 2);
    queue_clear(queue);
    free(queue);
}
BENCHMARK(BM_QueueInterleaved)->Arg(10000)->Arg(100000);

}  // namespace
