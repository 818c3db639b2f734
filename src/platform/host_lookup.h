// Host lookups by name and by address that run off the loop thread and
// complete as a posted message: wparam the handle, lparam error << 16 | length.
#pragma once
#include <cstdint>
#include "platform/message_loop.h"

// What a successful lookup leaves in the caller's buffer.
struct PfHostEntry {
    char official_name[256];
    uint32_t address;  // first IPv4 address, network byte order
};

// Error codes carried in the high 16 bits (0 is success).
constexpr uint32_t PF_LOOKUP_NOT_FOUND = 11001;
constexpr uint32_t PF_LOOKUP_FAILED = 11002;

// Both return a nonzero handle, or 0 when the lookup cannot be started (buffer
// smaller than PfHostEntry, no name). On completion the buffer is filled on the
// loop thread just before the message is handled.
uint32_t pf_lookup_by_name(PfWindow window, uint32_t message, const char* name, void* buffer, int size);
uint32_t pf_lookup_by_address(PfWindow window, uint32_t message, const void* address4, int length, int type,
                              void* buffer, int size);
