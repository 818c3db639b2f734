// Host resolution: Host split into host and port, the host looked up by name
// (for its addresses) or by address (for its name), the window title set,
// EV_RESOLVED posted, and the addresses handed out in turn to connect to.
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

namespace {

// An IPv4 address in any of the forms inet_aton takes ("127.1" too), as the
// setting has always allowed; IPv6 only in brackets.
bool numeric_address(const HostParts& parts, PfAddress* out) {
    if (parts.bracketed) return pf_address_from_text(parts.host, parts.port, out);
    in_addr a4{};
    if (inet_aton(parts.host, &a4) == 0) return false;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(parts.port);
    sin.sin_addr = a4;
    return pf_address_from_sockaddr(reinterpret_cast<const sockaddr*>(&sin), sizeof sin, out);
}

}  // namespace

int resolver_start(CfResolver* r, PfWindow window, uint32_t resolver_message, uint32_t session_message,
                   const char* host) {
    r->window = window;
    r->message = session_message;
    r->lookup_handle = 0;
    r->pending = 0;
    r->address = PfAddress{};
    r->address_count = 0;
    r->tried = 0;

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
    HostParts parts;
    if (!settings_split_host(host, &parts)) {
        // Start-up has refused such a host already; a cut or wrapped port
        // would reach some other server.
        if (host[0] == '[')
            run_failure(r->failure, "host %s is not an IPv6 address in brackets with an optional port", host);
        else
            run_failure(r->failure, "the port in host %s is not a number from 1 to 65535", host);
        return 0;
    }
    r->port = parts.port;
    copy_bounded(r->given_host, sizeof r->given_host, parts.host);
    copy_bounded(r->host_name, sizeof r->host_name, parts.host);
    copy_bounded(r->host_address, sizeof r->host_address, parts.host);

    PfAddress literal;
    if (!numeric_address(parts, &literal)) {
        r->lookup_handle = pf_lookup_by_name(window, resolver_message, r->host_name, &r->lookup,
                                             static_cast<int>(sizeof r->lookup));
        if (r->lookup_handle == 0) {
            tracef(TRACE_GENERAL, "No Async Handle");
            run_failure(r->failure, "cannot start the lookup of host %s", r->host_name);
            return 0;
        }
        r->pending = r->lookup_handle;
        return 1;
    }
    r->addresses[0] = literal;
    r->address_count = 1;
    r->address = literal;
    pf_address_text(&literal, r->host_address, sizeof r->host_address);
    // The name found for an address only decorates the title and the reports,
    // so a lookup that cannot start still ends in the same completion. An
    // IPv6 address is shown as it is: its reverse name is seldom set, and
    // asking for it costs a round trip to a name server.
    uint32_t handle = 0;
    if (pf_address_family(&literal) == AF_INET)
        handle = pf_lookup_by_address(window, resolver_message, &literal, &r->lookup, static_cast<int>(sizeof r->lookup));
    if (handle == 0) pf_post_message(window, resolver_message, 0, 0);
    r->pending = handle;
    return 1;
}

void resolver_cancel(CfResolver* r) {
    pf_lookup_cancel(r->pending);
    r->pending = 0;
}

int resolver_event(CfResolver* r, uintptr_t handle, intptr_t result) {
    if (handle != 0 && handle == r->pending) r->pending = 0;
    uint32_t error = (static_cast<uint32_t>(result) >> 16) & 0xFFFFu;
    const bool by_name = r->lookup_handle != 0;
    if (by_name && handle == r->lookup_handle && error != 0) {
        tracef(TRACE_GENERAL, "Cant see internet address for %s. Err: %d", r->host_name, static_cast<int>(error));
        run_failure(r->failure, "cannot resolve host %s", r->host_name);
        return 0;
    }
    if (handle != 0 && error == 0) {
        copy_bounded(r->host_name, sizeof r->host_name, r->lookup.official_name);
        if (by_name) {
            r->address_count = r->lookup.count < PF_HOST_ADDRESSES_MAX ? r->lookup.count : PF_HOST_ADDRESSES_MAX;
            for (int i = 0; i < r->address_count; ++i) {
                r->addresses[i] = r->lookup.addresses[i];
                pf_address_set_port(&r->addresses[i], r->port);
            }
        }
    }
    if (r->address_count == 0) {
        run_failure(r->failure, "cannot resolve host %s", r->host_name);
        return 0;
    }
    r->address = r->addresses[0];
    pf_address_text(&r->address, r->host_address, sizeof r->host_address);
    for (int i = 1; i < r->address_count; ++i) {
        char other[PF_ADDRESS_TEXT_SIZE];
        pf_address_text(&r->addresses[i], other, sizeof other);
        tracef(TRACE_GENERAL, "Also at: %s", other);
    }
    tracef(TRACE_GENERAL, "Try to connect with: %s (%s)", r->host_name, r->host_address);
    char title[sizeof r->host_name + sizeof r->host_address + 16];
    snprintf(title, sizeof title, "Connecting %s(%s)", r->host_name, r->host_address);
    pf_set_window_title(r->window, title);
    pf_post_message(r->window, r->message, EV_RESOLVED, 0);
    return 1;
}

bool resolver_next_address(CfResolver* r) {
    if (r->tried >= r->address_count) return false;
    r->address = r->addresses[r->tried++];
    pf_address_text(&r->address, r->host_address, sizeof r->host_address);
    return true;
}
