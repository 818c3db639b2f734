// Cutting a 10 MB listing from the data connection into queued lines, in
// 4096-byte chunks as they arrive, with the queue drained as the walk would.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "platform/message_loop.h"
#include "session/line_queue.h"
#include "session/session.h"
#include "settings/settings.h"

namespace {

std::string make_listing(size_t bytes, size_t* lines) {
    std::string out;
    out.reserve(bytes + 128);
    *lines = 0;
    for (size_t i = 0; out.size() < bytes; ++i) {
        out += "-rw-r--r--   1 owner    group       12345 Jan 01  2020 file_number_";
        out += std::to_string(i);
        out += ".txt\r\n";
        ++*lines;
    }
    return out;
}

void BM_DataLines(benchmark::State& state) {
    size_t lines = 0;
    const std::string listing = make_listing(10u << 20, &lines);
    MaxEntries = 0;
    Timeout = 0;
    static CfSession s{};
    static LineQueue queue{};
    static char path[SESSION_PATH_SIZE] = "/bench";
    s.Queue = queue_init(&queue);
    s.ListPath = path;
    df_reset(&s.DataLink);
    char chunk_bytes[DATA_BUFFER_SIZE];
    char line[LINE_PART_SIZE];
    for (auto _ : state) {
        s.LinePartLength = 0;
        for (size_t at = 0; at < listing.size(); at += DATA_BUFFER_SIZE) {
            size_t n = std::min<size_t>(DATA_BUFFER_SIZE, listing.size() - at);
            std::memcpy(chunk_bytes, listing.data() + at, n);
            DataChunk chunk{chunk_bytes, static_cast<int32_t>(n)};
            if (!CF_data_lines(&s, &chunk)) {
                state.SkipWithError("CF_data_lines refused the listing");
                return;
            }
            while (queue_get(&queue, line, sizeof line)) benchmark::DoNotOptimize(line[0]);
            // df_resume posts one message per chunk; drop them as the loop would take them.
            pf_loop_reset();
        }
    }
    queue_clear(&queue);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * listing.size()));
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DataLines)->Unit(benchmark::kMillisecond);

}  // namespace
