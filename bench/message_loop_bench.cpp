// Cost of the loop's hot paths: a posted message through get and dispatch,
// and one read-readiness round trip on a loopback socket.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/async_socket.h"
#include "platform/message_loop.h"

namespace {

intptr_t quiet_proc(PfWindow, uint32_t, uintptr_t, intptr_t) { return 0; }

void BM_PostGetDispatch(benchmark::State& state) {
    pf_loop_reset();
    PfWindow w = pf_create_window("bench", quiet_proc);
    uint32_t msg = pf_register_message("bench-post");
    PfMsg m;
    for (auto _ : state) {
        pf_post_message(w, msg, 1, 2);
        pf_get_message(&m);
        pf_dispatch_message(&m);
    }
    state.SetItemsProcessed(state.iterations());
    pf_loop_reset();
}
BENCHMARK(BM_PostGetDispatch);

// The peer sends one byte; the loop reports FD_READ; the byte is received.
void BM_ReadReadinessRoundTrip(benchmark::State& state) {
    pf_loop_reset();
    PfWindow w = pf_create_window("bench", quiet_proc);
    uint32_t msg = pf_register_message("bench-socket");
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    pf_async_select(pair[0], w, msg, FD_READ);
    char byte = 'x';
    PfMsg m;
    for (auto _ : state) {
        if (send(pair[1], &byte, 1, 0) != 1) break;
        do {
            pf_get_message(&m);
        } while (m.message != msg);
        pf_recv(pair[0], &byte, 1);
    }
    state.SetItemsProcessed(state.iterations());
    pf_async_select(pair[0], 0, 0, 0);
    close(pair[0]);
    close(pair[1]);
    pf_loop_reset();
}
BENCHMARK(BM_ReadReadinessRoundTrip);

}  // namespace
