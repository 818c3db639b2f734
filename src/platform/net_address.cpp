// Socket addresses of either family: construction from numeric text or from
// what the system returns, their parts and their usual text.
#include "platform/net_address.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace {

const sockaddr_in* v4(const PfAddress* a) { return reinterpret_cast<const sockaddr_in*>(&a->storage); }
const sockaddr_in6* v6(const PfAddress* a) { return reinterpret_cast<const sockaddr_in6*>(&a->storage); }

}  // namespace

int pf_address_family(const PfAddress* a) {
    if (a == nullptr || a->length == 0) return AF_UNSPEC;
    return a->storage.ss_family;
}

uint16_t pf_address_port(const PfAddress* a) {
    switch (pf_address_family(a)) {
    case AF_INET: return ntohs(v4(a)->sin_port);
    case AF_INET6: return ntohs(v6(a)->sin6_port);
    default: return 0;
    }
}

void pf_address_set_port(PfAddress* a, uint16_t port) {
    switch (pf_address_family(a)) {
    case AF_INET: reinterpret_cast<sockaddr_in*>(&a->storage)->sin_port = htons(port); break;
    case AF_INET6: reinterpret_cast<sockaddr_in6*>(&a->storage)->sin6_port = htons(port); break;
    default: break;
    }
}

bool pf_address_from_text(const char* text, uint16_t port, PfAddress* out) {
    *out = PfAddress{};
    if (text == nullptr) return false;
    sockaddr_in a4{};
    if (inet_pton(AF_INET, text, &a4.sin_addr) == 1) {
        a4.sin_family = AF_INET;
        a4.sin_port = htons(port);
        return pf_address_from_sockaddr(reinterpret_cast<const sockaddr*>(&a4), sizeof a4, out);
    }
    sockaddr_in6 a6{};
    if (inet_pton(AF_INET6, text, &a6.sin6_addr) == 1) {
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(port);
        return pf_address_from_sockaddr(reinterpret_cast<const sockaddr*>(&a6), sizeof a6, out);
    }
    return false;
}

bool pf_address_from_sockaddr(const sockaddr* sa, socklen_t length, PfAddress* out) {
    *out = PfAddress{};
    if (sa == nullptr) return false;
    const socklen_t wanted = sa->sa_family == AF_INET ? sizeof(sockaddr_in) : sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : 0;
    if (wanted == 0 || length < wanted) return false;
    std::memcpy(&out->storage, sa, wanted);
    out->length = wanted;
    return true;
}

void pf_address_text(const PfAddress* a, char* out, size_t size) {
    if (size == 0) return;
    out[0] = '\0';
    const void* host = nullptr;
    switch (pf_address_family(a)) {
    case AF_INET: host = &v4(a)->sin_addr; break;
    case AF_INET6: host = &v6(a)->sin6_addr; break;
    default: std::snprintf(out, size, "?"); return;
    }
    if (inet_ntop(pf_address_family(a), host, out, static_cast<socklen_t>(size)) == nullptr) std::snprintf(out, size, "?");
}

void pf_address_text_with_port(const PfAddress* a, char* out, size_t size) {
    char host[PF_ADDRESS_TEXT_SIZE];
    pf_address_text(a, host, sizeof host);
    if (pf_address_family(a) == AF_INET6)
        std::snprintf(out, size, "[%s]:%u", host, static_cast<unsigned>(pf_address_port(a)));
    else
        std::snprintf(out, size, "%s:%u", host, static_cast<unsigned>(pf_address_port(a)));
}

bool pf_address_same_host(const PfAddress* a, const PfAddress* b) {
    const int family = pf_address_family(a);
    if (family != pf_address_family(b)) return false;
    if (family == AF_INET) return v4(a)->sin_addr.s_addr == v4(b)->sin_addr.s_addr;
    if (family == AF_INET6) return std::memcmp(&v6(a)->sin6_addr, &v6(b)->sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}
