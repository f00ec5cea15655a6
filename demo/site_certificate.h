// The demo website's TLS certificate: self-signed, for the names the website
// answers to, made on the first start and kept in the state folder (the
// private key file with mode 0600), so a browser's warning page shows the same
// fingerprint every time and the user can compare it once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vok::demo {

inline constexpr const char* SITE_CERTIFICATE_FILE = "website-certificate.pem";
inline constexpr const char* SITE_KEY_FILE = "website-key.pem";

struct SiteCertificate {
    std::string certificatePem;
    std::string keyPem;
    std::string fingerprint;  // SHA-256 of the certificate, "AB:CD:..." (32 pairs)
    bool made = false;        // made now rather than read back
};

// Reads the certificate and key from folder, or, when either is missing,
// unreadable, expired, not for every one of names or not a pair, makes a new
// P-256 key and a certificate valid for a year, for the DNS names given and
// 127.0.0.1, and writes both (the key with mode 0600, each file replaced
// whole). Throws DemoError when the folder or a file cannot be written.
[[nodiscard]] SiteCertificate siteCertificate(const std::filesystem::path& folder,
                                              const std::vector<std::string>& names);

}  // namespace vok::demo
