// The test certificates, made once per process by the openssl command. The
// authority and what it signs go through `openssl ca`, the one command of
// OpenSSL 3.0 that takes validity dates in the past.
#include "support/tls_certs.h"

#include <cctype>
#include <future>
#include <initializer_list>
#include <utility>
#include <vector>

namespace vtest {

namespace {

// Our own config for every step, so that neither the system's openssl.cnf
// nor OPENSSL_CONF changes what gets made. The names a server certificate is
// for come from the environment (SAN), so one section serves them all. The
// keys are RSA throughout, which is what vsftpd's rsa_cert_file names.
const char* const CONFIG = R"(
[ req ]
distinguished_name = name
prompt = no
[ name ]
CN = unused
[ ca ]
default_ca = authority
[ authority ]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any_name
unique_subject = no
email_in_dn = no
[ any_name ]
commonName = supplied
[ authority_ext ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ server_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = $ENV::SAN
)";

const char* const LOOPBACK_NAMES = "DNS:localhost, IP:127.0.0.1, IP:::1";

// The authority outlives any test run, and the expired certificate lies
// wholly inside its validity, so that its own dates are all that is wrong
// with it.
const char* const AUTHORITY_FROM = "20000101000000Z";
const char* const AUTHORITY_UNTIL = "20991231235959Z";
const char* const EXPIRED_FROM = "20010101000000Z";
const char* const EXPIRED_UNTIL = "20010201000000Z";
const char* const VALID_DAYS = "3650";

// Runs openssl in `dir` with `names` as the server certificate's names;
// "" when it succeeded, else what went wrong.
std::string openssl(const std::string& dir, std::vector<std::string> args,
                    const std::string& names = LOOPBACK_NAMES) {
    std::string step = args.front();
    args.insert(args.begin(), "openssl");
    ProcessOptions o;
    o.cwd = dir;
    o.timeout_ms = 30000;
    o.env = {"SAN=" + names};
    ProcessResult r = run_process(args, o);
    if (r.exit_code == 0) return "";
    return "openssl " + step + (r.timed_out ? " timed out: " : " failed: ") + r.err;
}

// A new key and a request for it: name.key and name.csr.
std::string request(const std::string& dir, const std::string& name, const std::string& common_name) {
    return openssl(dir, {"req", "-config", "openssl.cnf", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout",
                         name + ".key", "-out", name + ".csr", "-subj", "/CN=" + common_name});
}

std::string self_signed(const std::string& dir, const std::string& name) {
    return openssl(dir, {"req", "-config", "openssl.cnf", "-x509", "-extensions", "server_ext", "-newkey",
                         "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-subj",
                         "/CN=localhost", "-days", VALID_DAYS});
}

std::string authority(const std::string& dir) {
    return openssl(dir, {"ca", "-config", "openssl.cnf", "-batch", "-notext", "-selfsign", "-keyfile", "ca.key",
                         "-in", "ca.csr", "-out", "ca.pem", "-extensions", "authority_ext", "-startdate",
                         AUTHORITY_FROM, "-enddate", AUTHORITY_UNTIL});
}

// name.csr signed by the authority into name.pem, valid from `from` ("" for
// now) until `until` ("" for VALID_DAYS from now).
std::string sign(const std::string& dir, const std::string& name, const std::string& names,
                 const std::string& from = "", const std::string& until = "") {
    std::vector<std::string> args = {"ca", "-config", "openssl.cnf", "-batch", "-notext", "-in", name + ".csr",
                                     "-out", name + ".pem", "-extensions", "server_ext", "-cert", "ca.pem",
                                     "-keyfile", "ca.key"};
    if (!from.empty()) args.insert(args.end(), {"-startdate", from});
    if (until.empty())
        args.insert(args.end(), {"-days", VALID_DAYS});
    else
        args.insert(args.end(), {"-enddate", until});
    return openssl(dir, args, names);
}

// Fills `out` for name.pem and name.key in `dir`.
std::string fill_pair(const TempDir& dir, const std::string& name, CertPair& out) {
    out.cert = dir.file(name + ".pem");
    out.key = dir.file(name + ".key");
    ProcessOptions o;
    o.timeout_ms = 30000;
    ProcessResult r = run_process({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", out.cert}, o);
    // "sha256 Fingerprint=AB:CD:..." (OpenSSL 1.1 says "SHA256").
    std::string::size_type at = r.out.find('=');
    if (r.exit_code != 0 || at == std::string::npos)
        return "openssl x509 -fingerprint failed on " + out.cert + ": " + r.err;
    for (char c : r.out.substr(at + 1))
        if (std::isxdigit(static_cast<unsigned char>(c)) || c == ':')
            out.fingerprint += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "";
}

// "" when everything was made, else the first thing that went wrong.
std::string make(TestCerts& certs) {
    const std::string& dir = certs.dir.path();
    if (!certs.dir.ok()) return "no temporary directory";
    if (find_on_path("openssl").empty()) return "the openssl command is not installed (Debian package openssl)";
    if (!write_file(certs.dir.file("openssl.cnf"), CONFIG) || !write_file(certs.dir.file("index.txt"), "") ||
        !write_file(certs.dir.file("serial"), "01\n"))
        return "cannot write to " + dir;
    // Making the keys is most of the time taken, and they do not depend on
    // each other; the signing that follows shares the authority's database
    // and goes one at a time.
    std::vector<std::future<std::string>> keys;
    for (const auto& [name, common_name] : {std::pair<const char*, const char*>{"ca", "Vantrel test authority"},
                                            {"good", "localhost"},
                                            {"other_host", "other.invalid"},
                                            {"expired", "localhost"}})
        keys.push_back(std::async(std::launch::async, request, dir, name, common_name));
    keys.push_back(std::async(std::launch::async, self_signed, dir, "self_signed"));
    std::string error;
    for (auto& k : keys) {
        std::string e = k.get();
        if (error.empty()) error = e;
    }
    if (error.empty()) error = authority(dir);
    if (error.empty()) error = sign(dir, "good", LOOPBACK_NAMES);
    if (error.empty()) error = sign(dir, "other_host", "DNS:other.invalid");
    if (error.empty()) error = sign(dir, "expired", LOOPBACK_NAMES, EXPIRED_FROM, EXPIRED_UNTIL);
    if (error.empty()) error = fill_pair(certs.dir, "good", certs.good);
    if (error.empty()) error = fill_pair(certs.dir, "other_host", certs.other_host);
    if (error.empty()) error = fill_pair(certs.dir, "expired", certs.expired);
    if (error.empty()) error = fill_pair(certs.dir, "self_signed", certs.self_signed);
    if (!error.empty()) return error;
    certs.ca = certs.dir.file("ca.pem");
    return "";
}

TestCerts make_test_certs() {
    TestCerts certs;
    certs.error = make(certs);
    certs.ok = certs.error.empty();
    return certs;
}

}  // namespace

const TestCerts& test_certs() {
    static const TestCerts certs = make_test_certs();
    return certs;
}

}  // namespace vtest
