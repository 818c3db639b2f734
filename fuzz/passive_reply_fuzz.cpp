// Fuzz target for the texts a server or a settings file hands the data
// connection's setup: arbitrary bytes as a 229 or 227 reply line, and as a
// Host value to split into host and port.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "session/passive_reply.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet_process(0);
    // Exactly the input's bytes: a read past the end of the view is caught.
    const std::string_view line(reinterpret_cast<const char*>(data), size);

    uint16_t port = 0;
    if (parse_epsv_reply(line, &port) && port == 0) abort();
    uint8_t address[4] = {};
    port = 0;
    if (parse_pasv_reply(line, address, &port) && port == 0) abort();

    // A Host value ends at its first zero byte, as the settings file gives it.
    const std::string text(line.substr(0, line.find('\0')));
    HostParts parts;
    if (settings_split_host(text.c_str(), &parts)) {
        if (parts.port == 0 || parts.host[0] == '\0') abort();
        in6_addr v6;
        if (parts.bracketed && inet_pton(AF_INET6, parts.host, &v6) != 1) abort();
        if (!parts.bracketed && std::strchr(parts.host, ':') != nullptr) abort();
    }
    return 0;
}
