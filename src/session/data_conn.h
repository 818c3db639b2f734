// The data connection of a listing: in active mode a listening socket
// announced with PORT or EPRT and the server's connection accepted; in
// passive mode our connection to the port the server named; read one chunk
// at a time either way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include "core/run_outcome.h"
#include "platform/async_socket.h"
#include "platform/net_address.h"
#include "platform/tls.h"

// A directory's whole listing usually fits in one receive: every chunk costs
// a receive, an EV_DATA and a resume, and a listing of a hundred entries is
// some 7 KB.
constexpr int DATA_BUFFER_SIZE = 65536;

constexpr uint16_t DF_RECV_ON = 0x01;
constexpr uint16_t DF_IS_CLOSED = 0x02;
constexpr uint16_t DF_CANT_RECV = 0x04;
constexpr uint16_t DF_IS_SEND = 0x08;
constexpr uint16_t DF_PEER_CLOSED = 0x10;
// Passive mode: our connect to the server has not completed yet.
constexpr uint16_t DF_CONNECTING = 0x20;
// The connection's TLS handshake is under way (PROT P).
constexpr uint16_t DF_HANDSHAKE = 0x40;

// The flags' names for the trace, lowest bit first. Every change of the
// flags after df_reset goes through one function, which traces it
// (TRACE_STATE) by these names.
struct DataFlagInfo {
    uint16_t flag;
    const char* name;
};
inline constexpr DataFlagInfo DF_FLAGS[] = {
    {DF_RECV_ON, "RECV_ON"},
    {DF_IS_CLOSED, "IS_CLOSED"},
    {DF_CANT_RECV, "CANT_RECV"},
    {DF_IS_SEND, "IS_SEND"},
    {DF_PEER_CLOSED, "PEER_CLOSED"},
    {DF_CONNECTING, "CONNECTING"},
    {DF_HANDSHAKE, "HANDSHAKE"},
};
constexpr bool data_flags_are_bits_in_order() {
    for (size_t i = 0; i < std::size(DF_FLAGS); ++i)
        if (DF_FLAGS[i].flag != (1u << i)) return false;
    return true;
}
static_assert(data_flags_are_bits_in_order(), "one row per flag bit, lowest first");

// The descriptor EV_DATA points at: the received bytes and their number.
struct DataChunk {
    char* buffer;
    int32_t received;
};

struct DataConn {
    uint16_t port;
    PfSocket listen_socket;
    PfSocket data_socket;
    uint32_t socket_message;
    uint32_t message;
    PfWindow window;
    // Handed over in place with EV_DATA: chunk.buffer (DATA_BUFFER_SIZE bytes,
    // allocated once) and chunk.received, untouched until df_resume.
    DataChunk chunk;
    // EV_DATA has handed the chunk over and df_resume has not yet come back.
    bool chunk_out;
    // A receive error met behind the chunk handed over, reported next.
    int deferred_error;
    uint16_t flags;
    // The control connection's peer: the only host a connection is accepted
    // from (active mode) or made to (passive mode).
    PfAddress peer_address;
    // The local address to listen on (the control connection's).
    PfAddress local_address;
    // Passive mode: where our connection goes (the peer, at the server's port).
    PfAddress target;
    // Where a failure says why (the session's); df_reset leaves it, so the
    // owner points it once.
    RunFailure* failure;
    // PROT P: every data connection speaks TLS, resuming the control
    // connection's session (servers such as vsftpd insist), checked against
    // the same name. Set by the session before each listing.
    bool protect;
    PfTlsContext* tls_context;
    const PfTls* resume_from;
    const char* peer_name;
    PfTls* tls;  // the connection's own, while it is open
};

void df_reset(DataConn* d);
int df_init(DataConn* d, PfWindow window, uint32_t socket_message, uint32_t session_message);
int df_listen(DataConn* d);
// Passive mode: starts the connection to peer_address at `port`; the
// listing's bytes are read once it completes. 0 when no socket can be made.
int df_connect(DataConn* d, uint16_t port);
void df_prepare(DataConn* d, int is_send);
int df_event(DataConn* d, uintptr_t socket, intptr_t event_word);
int df_read(DataConn* d);
void df_close(DataConn* d);
void df_resume(DataConn* d);
void df_free(DataConn* d);
