// The reply reader's throughput in lines per second: the scan over a reply
// already held in its buffer, and a long multi-line reply (a listing over the
// control connection) read from a socket, with the compaction that needs.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>
#include "platform/message_loop.h"
#include "session/codes.h"
#include "session/control_channel.h"
#include "trace/trace_log.h"

namespace {

int64_t LinesSeen = 0;

intptr_t count_proc(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (wparam == EV_REPLY_LINE) {
        ++LinesSeen;
        return 1;
    }
    return pf_default_window_proc(window, message, wparam, lparam);
}

std::string listing_reply(int lines) {
    std::string text = "213-Status of /pub:\r\n";
    char line[128];
    for (int i = 0; i < lines; ++i) {
        snprintf(line, sizeof line, "-rw-r--r--   1 ftp      ftp        %6d Mar 14  2021 file-%05d.txt\r\n", i * 37,
                 i);
        text += line;
    }
    return text + "213 End of status\r\n";
}

void drain_queue() {
    PfMsg msg;
    while (pf_peek_message(&msg) == 1) {
    }
}

struct Bench {
    PfWindow window;
    uint32_t message;
    CfReplyReader reader{};
};

Bench open_bench(PfSocket socket) {
    trace_configure(0, "", 0);
    pf_loop_reset();
    Bench b;
    b.window = pf_create_window("bench", count_proc);
    b.message = pf_register_message("reply-bench-session");
    reply_init(&b.reader, b.window, socket, b.message);
    return b;
}

// One reply that nearly fills the buffer, scanned again and again.
void BM_ScanHeldReply(benchmark::State& state) {
    Bench b = open_bench(PF_INVALID_SOCKET);
    std::string text = listing_reply(50);
    int64_t lines = 0;
    int64_t round = 0;
    for (auto _ : state) {
        CfReplyReader& r = b.reader;
        memcpy(r.buffer, text.data(), text.size());
        r.fill = static_cast<uint16_t>(text.size());
        r.line = 0;
        r.code = 0;
        r.flags = REPLY_OPEN;
        LinesSeen = 0;
        benchmark::DoNotOptimize(reply_scan(&r));
        lines += LinesSeen;
        if (++round % 1024 == 0) drain_queue();
    }
    state.SetItemsProcessed(lines);
    reply_free(&b.reader);
    pf_loop_reset();
}
BENCHMARK(BM_ScanHeldReply);

// A 2000-line reply waiting in a socket, read to its end: reply_start takes
// the first turn, and each further reply_read stands for one FD_READ.
void BM_ReadLongReply(benchmark::State& state) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    int big = 1 << 20;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    // Neither end may block: a reply that did not fit would stall the run.
    for (int fd : pair) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    Bench b = open_bench(pair[1]);
    std::string text = listing_reply(2000);
    int64_t lines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        size_t written = 0;
        while (written < text.size()) {
            ssize_t n = write(pair[0], text.data() + written, text.size() - written);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        if (written < text.size()) {
            state.SkipWithError("the socket pair holds less than one reply");
            break;
        }
        drain_queue();
        LinesSeen = 0;
        state.ResumeTiming();
        int ok = reply_start(&b.reader);
        // The whole reply is waiting, so a few turns finish it; the bound
        // only keeps a broken reader from spinning here.
        for (int turn = 0; ok && (b.reader.flags & REPLY_OPEN) != 0 && turn < 1000; ++turn)
            ok = reply_read(&b.reader);
        benchmark::DoNotOptimize(ok);
        lines += LinesSeen;
    }
    state.SetItemsProcessed(lines);
    reply_free(&b.reader);
    close(pair[0]);
    close(pair[1]);
    pf_loop_reset();
}
BENCHMARK(BM_ReadLongReply);

}  // namespace
