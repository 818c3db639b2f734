// Host resolution: splits Host into host and port, looks the host up by name
// (every address of both families) or by address (for its name), and hands
// out the addresses to connect to, one after another.
#pragma once
#include <cstdint>
#include "core/run_outcome.h"
#include "platform/host_lookup.h"
#include "platform/message_loop.h"
#include "platform/net_address.h"

struct CfResolver {
    // The host as Host writes it (an IPv6 address without its brackets).
    char given_host[256];
    char host_name[256];
    // The numeric text of `address`, in its family's usual form ("::1").
    char host_address[PF_ADDRESS_TEXT_SIZE];
    // The address being connected to (or connected), with the port.
    PfAddress address;
    // Every address to try, in the resolver's order; `tried` of them so far.
    PfAddress addresses[PF_HOST_ADDRESSES_MAX];
    int address_count;
    int tried;
    uint16_t port;
    PfHostEntry lookup;  // filled by the lookup just before its completion
    uint32_t lookup_handle;
    uint32_t pending;  // the lookup that will fill `lookup`, 0 once it has come back
    uint32_t message;  // SessionMessage
    PfWindow window;
    RunFailure* failure;  // where a refused host or a failed lookup says why
};

// host is not changed. No host (nullptr or empty), the placeholder
// DEFAULT_HOST, a port that is not 1 to 65535 in digits and brackets that do
// not hold an IPv6 address are refused: 0, with the reason given to
// r->failure, and no lookup started.
int resolver_start(CfResolver* r, PfWindow window, uint32_t resolver_message, uint32_t session_message,
                   const char* host);
int resolver_event(CfResolver* r, uintptr_t handle, intptr_t result);
// Before the resolver's memory goes: a lookup still out never writes to it.
void resolver_cancel(CfResolver* r);
// Moves `address` to the next address not yet tried: false when every one has
// been. The first call after EV_RESOLVED gives the first address.
bool resolver_next_address(CfResolver* r);
