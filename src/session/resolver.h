// Host resolution: splits "host[:port]", looks the host up by name or by
// address and posts EV_RESOLVED with the socket address to connect to.
#pragma once
#include <cstdint>
#include <netinet/in.h>
#include "core/run_outcome.h"
#include "platform/message_loop.h"

struct CfResolver {
    char host_name[256];
    char host_address[20];
    sockaddr_in address;
    char lookup_buffer[1024];
    uint32_t lookup_handle;
    uint32_t message;  // SessionMessage
    PfWindow window;
    RunFailure* failure;  // where a refused host or a failed lookup says why
};

// A colon in host is replaced by a zero byte in place. No host (nullptr or
// empty), the placeholder DEFAULT_HOST and a port that is not 1 to 65535 in
// digits are refused: 0, with the reason given to r->failure, and no lookup
// started.
int resolver_start(CfResolver* r, PfWindow window, uint32_t resolver_message, uint32_t session_message, char* host);
int resolver_event(CfResolver* r, uintptr_t handle, intptr_t result);
