// Host lookups on a worker thread each. The worker fills a record of its own;
// only the loop thread touches the caller's buffer, just before the completion
// is handled, so the caller never sees a half-written entry.
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cstring>
#include <unordered_set>

#include "platform/host_lookup.h"
#include "platform/loop_internal.h"

namespace {

struct LookupJob {
    uint64_t generation;
    PfWindow window;
    uint32_t message;
    uint32_t handle;
    void* buffer;
    bool by_address;
    char name[256];
    PfAddress address;
    PfHostEntry result;
    uint32_t error;
};

uint64_t generation = 1;  // a reset makes lookups still running stale
uint32_t next_handle = 1;
int in_flight = 0;
// Lookups whose buffer went away before they came back (pf_lookup_cancel).
std::unordered_set<uint32_t> cancelled;

uint32_t map_gai_error(int code) {
    switch (code) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return PF_LOOKUP_NOT_FOUND;
    default:
        return PF_LOOKUP_FAILED;
    }
}

void copy_name(char* to, const char* from) {
    size_t n = strnlen(from, sizeof(PfHostEntry::official_name) - 1);
    memcpy(to, from, n);
    to[n] = 0;
}

// Both families, in the resolver's order (RFC 6724 and /etc/gai.conf), so a
// name with AAAA records is reached over IPv6 where the system prefers it.
// No AI_ADDRCONFIG: on a machine with only loopback it would hide both.
void by_name(LookupJob* job) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(job->name, nullptr, &hints, &found);
    if (rc != 0 || !found) {
        job->error = rc != 0 ? map_gai_error(rc) : PF_LOOKUP_NOT_FOUND;
        return;
    }
    copy_name(job->result.official_name, found->ai_canonname ? found->ai_canonname : job->name);
    job->result.count = 0;
    for (const addrinfo* a = found; a != nullptr && job->result.count < PF_HOST_ADDRESSES_MAX; a = a->ai_next) {
        PfAddress address;
        if (!pf_address_from_sockaddr(a->ai_addr, a->ai_addrlen, &address)) continue;
        bool seen = false;
        for (int i = 0; i < job->result.count; ++i) seen = seen || pf_address_same_host(&job->result.addresses[i], &address);
        if (!seen) job->result.addresses[job->result.count++] = address;
    }
    freeaddrinfo(found);
    if (job->result.count == 0) job->error = PF_LOOKUP_NOT_FOUND;
}

void by_address(LookupJob* job) {
    char host[NI_MAXHOST];
    int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&job->address.storage), job->address.length, host, sizeof host,
                         nullptr, 0, NI_NAMEREQD);
    if (rc != 0) {
        job->error = map_gai_error(rc);
        return;
    }
    copy_name(job->result.official_name, host);
    job->result.count = 1;
    job->result.addresses[0] = job->address;
}

void* worker(void* arg) {
    LookupJob* job = static_cast<LookupJob*>(arg);
    if (job->by_address) {
        by_address(job);
    } else {
        by_name(job);
    }
    uint32_t length = job->error ? 0u : static_cast<uint32_t>(sizeof(PfHostEntry));
    intptr_t word = static_cast<intptr_t>(((job->error & 0xFFFFu) << 16) | (length & 0xFFFFu));
    PfQueued q{{job->window, job->message, job->handle, word}, PF_FROM_LOOKUP, job};
    if (!pf_inbox_push(q)) delete job;
    return nullptr;
}

uint32_t start(LookupJob* job) {
    // Without the inbox no answer could come back: the worker would free the
    // job itself and the loop would wait for it for ever.
    if (pf_inbox_fd() < 0) {
        delete job;
        return 0;
    }
    job->generation = generation;
    // Kept apart: once the thread runs, the job belongs to it and the loop.
    const uint32_t handle = next_handle++;
    job->handle = handle;
    if (next_handle == 0) next_handle = 1;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, worker, job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete job;
        return 0;
    }
    ++in_flight;
    return handle;
}

LookupJob* new_job(PfWindow window, uint32_t message, void* buffer) {
    LookupJob* job = new LookupJob{};
    job->window = window;
    job->message = message;
    job->buffer = buffer;
    return job;
}

}  // namespace

uint32_t pf_lookup_by_name(PfWindow window, uint32_t message, const char* name, void* buffer, int size) {
    if (!name || !*name || !buffer || size < static_cast<int>(sizeof(PfHostEntry))) return 0;
    // A name the worker's copy could not hold would be looked up cut short.
    if (strnlen(name, sizeof(LookupJob::name)) >= sizeof(LookupJob::name)) return 0;
    LookupJob* job = new_job(window, message, buffer);
    job->by_address = false;
    memcpy(job->name, name, strlen(name) + 1);
    return start(job);
}

uint32_t pf_lookup_by_address(PfWindow window, uint32_t message, const PfAddress* address, void* buffer, int size) {
    const int family = pf_address_family(address);
    if ((family != AF_INET && family != AF_INET6) || !buffer || size < static_cast<int>(sizeof(PfHostEntry))) return 0;
    LookupJob* job = new_job(window, message, buffer);
    job->by_address = true;
    job->address = *address;
    return start(job);
}

int pf_lookup_arrived(void* payload) {
    LookupJob* job = static_cast<LookupJob*>(payload);
    if (job->generation != generation) {
        delete job;
        return 0;
    }
    --in_flight;
    if (cancelled.erase(job->handle) != 0) {
        delete job;
        return 0;
    }
    return 1;
}

void pf_lookup_deliver(void* payload) {
    LookupJob* job = static_cast<LookupJob*>(payload);
    if (job->error == 0) memcpy(job->buffer, &job->result, sizeof(PfHostEntry));
    delete job;
}

void pf_lookup_discard(void* payload) { delete static_cast<LookupJob*>(payload); }

void pf_lookup_cancel(uint32_t handle) {
    if (handle == 0) return;
    // Come back already and waiting in the queue, or still on its thread.
    const size_t queued = pf_queue_withdraw(PF_FROM_LOOKUP, 0, handle);
    if (queued == 0) cancelled.insert(handle);
}

int pf_lookups_in_flight() { return in_flight; }

void pf_lookups_reset() {
    ++generation;
    in_flight = 0;
    cancelled.clear();
}
