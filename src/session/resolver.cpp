// Host resolution: "host[:port]" split in place, the host looked up by name
// (for its address) or by address (for its name), the window title set and
// EV_RESOLVED posted with the socket address to connect to.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include "app/exit_status.h"
#include "platform/host_lookup.h"
#include "session/codes.h"
#include "session/resolver.h"
#include "settings/settings.h"
#include "trace/trace_log.h"

static_assert(sizeof(PfHostEntry) <= sizeof(CfResolver::lookup_buffer), "a host entry must fit the lookup buffer");

namespace {

constexpr uint16_t FTP_PORT = 21;
constexpr int LOOKUP_TYPE_INET = 2;

// Leading decimal digits; none gives 0. Wraps like the 16-bit port it feeds.
uint16_t port_from_text(const char* text) {
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<uint32_t>(*text - '0');
    return static_cast<uint16_t>(value);
}

void copy_bounded(char* dest, size_t size, const char* source) {
    size_t length = strnlen(source, size - 1);
    memcpy(dest, source, length);
    dest[length] = '\0';
}

}  // namespace

int resolver_start(CfResolver* r, PfWindow window, uint32_t resolver_message, uint32_t session_message, char* host) {
    r->window = window;
    r->message = session_message;
    r->lookup_handle = 0;

    uint16_t port = FTP_PORT;
    const char* host_part = DEFAULT_HOST;
    if (host != nullptr) {
        char* colon = strchr(host, ':');
        if (colon != nullptr) {
            *colon = '\0';
            port = port_from_text(colon + 1);
        }
        host_part = host;
    }
    copy_bounded(r->host_name, sizeof r->host_name, host_part);
    copy_bounded(r->host_address, sizeof r->host_address, r->host_name);

    memset(&r->address, 0, sizeof r->address);
    r->address.sin_family = AF_INET;
    r->address.sin_port = htons(port);
    r->address.sin_addr.s_addr = inet_addr(r->host_address);

    if (r->address.sin_addr.s_addr == INADDR_NONE) {
        r->lookup_handle = pf_lookup_by_name(window, resolver_message, r->host_name, r->lookup_buffer,
                                             static_cast<int>(sizeof r->lookup_buffer));
        if (r->lookup_handle == 0) {
            tracef(TRACE_GENERAL, "No Async Handle");
            run_failure("cannot start the lookup of host %s", r->host_name);
            return 0;
        }
        return 1;
    }
    // The name found for an address only decorates the title and the reports,
    // so a lookup that cannot start still ends in the same completion.
    uint32_t handle = pf_lookup_by_address(window, resolver_message, &r->address.sin_addr, 4, LOOKUP_TYPE_INET,
                                           r->lookup_buffer, static_cast<int>(sizeof r->lookup_buffer));
    if (handle == 0) pf_post_message(window, resolver_message, 0, 0);
    return 1;
}

int resolver_event(CfResolver* r, uintptr_t handle, intptr_t result) {
    uint32_t error = (static_cast<uint32_t>(result) >> 16) & 0xFFFFu;
    if (handle == r->lookup_handle && error != 0) {
        tracef(TRACE_GENERAL, "Cant see internet address for %s. Err: %d", r->host_name, static_cast<int>(error));
        run_failure("cannot resolve host %s", r->host_name);
        return 0;
    }
    if (handle != 0 && error == 0) {
        PfHostEntry entry;
        memcpy(&entry, r->lookup_buffer, sizeof entry);
        copy_bounded(r->host_name, sizeof r->host_name, entry.official_name);
        r->address.sin_addr.s_addr = entry.address;
        inet_ntop(AF_INET, &r->address.sin_addr, r->host_address, sizeof r->host_address);
    }
    tracef(TRACE_GENERAL, "Try to connect with: %s (%s)", r->host_name, r->host_address);
    char title[sizeof r->host_name + sizeof r->host_address + 16];
    snprintf(title, sizeof title, "Connecting %s(%s)", r->host_name, r->host_address);
    pf_set_window_title(r->window, title);
    pf_post_message(r->window, r->message, EV_RESOLVED, 0);
    return 1;
}
