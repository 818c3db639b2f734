// Host resolution: "host[:port]" split in place, the host looked up by name
// (for its address) or by address (for its name), the window title set and
// EV_RESOLVED posted with the socket address to connect to.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include "core/run_outcome.h"
#include "core/text.h"
#include "platform/host_lookup.h"
#include "session/codes.h"
#include "session/resolver.h"
#include "settings/settings.h"
#include "trace/trace_log.h"

static_assert(sizeof(PfHostEntry) <= sizeof(CfResolver::lookup_buffer), "a host entry must fit the lookup buffer");

namespace {

constexpr uint16_t FTP_PORT = 21;
constexpr int LOOKUP_TYPE_INET = 2;

}  // namespace

int resolver_start(CfResolver* r, PfWindow window, uint32_t resolver_message, uint32_t session_message, char* host) {
    r->window = window;
    r->message = session_message;
    r->lookup_handle = 0;

    // There is no server to fall back on, and the built-in host is only a
    // placeholder: looking it up would already leave the machine.
    if (host == nullptr || host[0] == '\0') {
        run_failure(r->failure, "no host to connect to");
        return 0;
    }
    if (settings_is_placeholder(host)) {
        run_failure(r->failure, "host %s is only a placeholder", host);
        return 0;
    }
    uint16_t port = FTP_PORT;
    char* colon = strchr(host, ':');
    if (colon != nullptr) {
        // Start-up has refused such a port already; a cut or wrapped one
        // would reach some other server.
        port = settings_port(colon + 1);
        if (port == 0) {
            run_failure(r->failure, "the port in host %s is not a number from 1 to 65535", host);
            return 0;
        }
        *colon = '\0';
    }
    copy_bounded(r->host_name, sizeof r->host_name, host);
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
            run_failure(r->failure, "cannot start the lookup of host %s", r->host_name);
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
        run_failure(r->failure, "cannot resolve host %s", r->host_name);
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
