// One socket address of either family (IPv4 or IPv6) as a plain record, and
// the few things the session asks of one: family, port, numeric text, and
// whether two name the same host.
#pragma once
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

struct PfAddress {
    sockaddr_storage storage;
    socklen_t length;  // 0: no address
};

// Room for the numeric text of either family, without brackets.
constexpr size_t PF_ADDRESS_TEXT_SIZE = INET6_ADDRSTRLEN;

// AF_INET, AF_INET6, or AF_UNSPEC for an empty record.
int pf_address_family(const PfAddress* a);
uint16_t pf_address_port(const PfAddress* a);
void pf_address_set_port(PfAddress* a, uint16_t port);
// A numeric IPv4 ("127.0.0.1") or IPv6 ("::1", no brackets) text; false for
// anything else, so a name is never looked up here.
bool pf_address_from_text(const char* text, uint16_t port, PfAddress* out);
// The same for an address as the system holds it (sockaddr_in or sockaddr_in6).
bool pf_address_from_sockaddr(const sockaddr* sa, socklen_t length, PfAddress* out);
// "127.0.0.1" or "::1": the family's usual text of the host part.
void pf_address_text(const PfAddress* a, char* out, size_t size);
// "127.0.0.1:21" or "[::1]:21".
void pf_address_text_with_port(const PfAddress* a, char* out, size_t size);
// Same family and host (the ports are not compared).
bool pf_address_same_host(const PfAddress* a, const PfAddress* b);
