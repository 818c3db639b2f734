// Host lookups by name and by address that run off the loop thread and
// complete as a posted message: wparam the handle, lparam error << 16 | length.
#pragma once
#include <cstdint>
#include "platform/message_loop.h"
#include "platform/net_address.h"

// A name has rarely more addresses than this; the rest are not tried.
constexpr int PF_HOST_ADDRESSES_MAX = 8;

// What a successful lookup leaves in the caller's buffer: by name, every
// address of either family in the order the resolver prefers them (ports 0);
// by address, the name and that one address.
struct PfHostEntry {
    char official_name[256];
    int count;
    PfAddress addresses[PF_HOST_ADDRESSES_MAX];
};

// Error codes carried in the high 16 bits (0 is success).
constexpr uint32_t PF_LOOKUP_NOT_FOUND = 11001;
constexpr uint32_t PF_LOOKUP_FAILED = 11002;

// Both return a nonzero handle, or 0 when the lookup cannot be started (buffer
// smaller than PfHostEntry, no name). On completion the buffer is filled on the
// loop thread just before the message is handled.
uint32_t pf_lookup_by_name(PfWindow window, uint32_t message, const char* name, void* buffer, int size);
uint32_t pf_lookup_by_address(PfWindow window, uint32_t message, const PfAddress* address, void* buffer, int size);
// The caller's buffer is going away: the lookup's result is dropped, and its
// message never comes (0 is no lookup).
void pf_lookup_cancel(uint32_t handle);
