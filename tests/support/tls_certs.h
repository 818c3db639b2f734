// Certificates for the TLS tests, made at run time with the openssl command
// line in a temporary directory (nothing that looks like a key is kept in
// the tree): a test authority and server certificates it signs, for the
// loopback names, for another host and already expired, and a self-signed one.
#pragma once
#include <string>
#include "support/test_util.h"

namespace vtest {

struct CertPair {
    std::string cert;         // PEM file
    std::string key;          // PEM file, unencrypted
    std::string fingerprint;  // SHA-256, "AB:CD:..." as openssl x509 -fingerprint prints it (upper case)
};

struct TestCerts {
    TempDir dir;
    std::string ca;          // the authority's certificate (PEM): point SSL_CERT_FILE at it to trust it
    CertPair good;           // signed by ca: DNS localhost, IP 127.0.0.1 and ::1, valid now
    CertPair other_host;     // signed by ca: DNS other.invalid only
    CertPair expired;        // signed by ca: the loopback names, validity over in the past
    CertPair self_signed;    // not signed by ca: the loopback names
    bool ok = false;
    std::string error;       // why not, when !ok (the openssl command missing, a step failing)
};

// Makes everything above (about a second); cached per process.
const TestCerts& test_certs();

}  // namespace vtest
