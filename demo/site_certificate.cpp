/*
 * Supplies the website's certificate and private key, reusing the stored pair while it is still
 * usable and otherwise making and storing a new one. The stored files are read as text, parsed and
 * tested against the wanted names; failing any test leads to a new pair, not to an error. A new
 * pair is built in memory first and written only when complete, so a failure while making it
 * leaves the old files as they were. OpenSSL failures and write failures both surface as
 * DemoError.
 */
#include "demo/site_certificate.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "demo/demo_market.h"

namespace vok::demo {

namespace fs = std::filesystem;

namespace {

constexpr const char* NOT_WRITTEN = "The website's certificate could not be written. Nothing was changed.";
// 31,536,000 seconds, counted from now; the start is set an hour earlier.
constexpr long VALID_SECONDS = 365L * 24 * 60 * 60;

// These deleters let the smart pointers below free OpenSSL objects on each way out, including a
// throw from require.
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct ExtensionFree {
    void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Certificate = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

void require(bool ok) {
    if (!ok) {
        throw DemoError("The website's certificate could not be made.");
    }
}

// A file that cannot be opened gives an empty string, which usable then turns down because it
// holds no PEM block. A missing file therefore needs no check of its own.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return in ? out.str() : std::string();
}

// The data pointer belongs to the BIO, so the bytes are copied out before the caller frees it.
std::string fromBio(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string fingerprintOf(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    require(X509_digest(certificate, EVP_sha256(), digest, &size) == 1);
    static const char* HEX = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        if (i > 0) out += ':';
        // High half first: a byte of 0xAB becomes AB. The 32 bytes of SHA-256 give 64 digits and
        // 31 colons, 95 characters.
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 15];
    }
    return out;
}

// The pair read back, when it is usable for every name now.
bool usable(const std::string& certificatePem, const std::string& keyPem, const std::vector<std::string>& names) {
    // The BIO reads from the string's own memory without copying it, so the string must stay
    // unchanged while the BIO is in use.
    Bio certificateBio(BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
    Bio keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    if (!certificateBio || !keyBio) return false;
    Certificate certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
    Key key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    // Two files that each parse may still not belong together, for instance when only one of them
    // was replaced.
    if (!certificate || !key || X509_check_private_key(certificate.get(), key.get()) != 1) return false;
    // Still valid in a day's time, so a started website does not expire soon.
    const time_t tomorrow = ::time(nullptr) + 24 * 60 * 60;
    // The comparison gives a negative number when the end comes by tomorrow and 0 when the time
    // cannot be read, so both lead to a new certificate.
    if (X509_cmp_time(X509_get0_notAfter(certificate.get()), const_cast<time_t*>(&tomorrow)) <= 0) return false;
    for (const std::string& name : names) {
        // One name that is not covered is enough to reject the pair, so adding a name to the
        // website makes a new certificate and changes the fingerprint.
        if (X509_check_host(certificate.get(), name.data(), name.size(), 0, nullptr) != 1) return false;
    }
    return true;
}

void addExtension(X509* certificate, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is passed as both issuer and subject because it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    // X509_add_ext stores a copy, so the extension made here is still freed by its own pointer.
    require(extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1);
}

// Writes the text to a temporary file with the mode, flushes it and renames
// it over the path.
void writeFile(const fs::path& path, const std::string& text, mode_t mode) {
    // The temporary file sits in the same folder as the target, so the rename stays within one
    // file system and replaces the target in one step.
    const std::string temp = path.string() + ".new";
    ::unlink(temp.c_str());
    // O_EXCL insists on creating the file, which is why a leftover from an interrupted run is
    // removed first.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw DemoError(NOT_WRITTEN);
    // The process's umask can take bits away from the mode given to open; this sets the exact mode
    // before any text is written.
    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        // A write may take only part of the text, so the loop goes on from the bytes done.
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that it runs even after an earlier failure.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw DemoError(NOT_WRITTEN);
    }
}

SiteCertificate make(const std::vector<std::string>& names) {
    Key key(EVP_EC_gen("P-256"));
    require(key != nullptr);
    Certificate certificate(X509_new());
    // Version numbers count from zero, so 2 means X.509 version 3, which the extensions below
    // require.
    require(certificate != nullptr && X509_set_version(certificate.get(), 2) == 1);
    unsigned char serial[16];
    require(RAND_bytes(serial, sizeof serial) == 1);
    serial[0] &= 0x7f;  // a positive serial number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    require(number != nullptr);
    const bool serialSet = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) != nullptr;
    // No smart pointer owns this number, so it is freed before require can throw.
    BN_free(number);
    require(serialSet);
    // Starting an hour in the past allows for a browser whose clock runs a little behind.
    require(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60 * 60) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(certificate.get()), VALID_SECONDS) != nullptr);
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    const std::string commonName = names.empty() ? std::string("localhost") : names.front();
    require(
        X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("VOK demo marketplace"), -1, -1, 0) == 1 &&
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1 &&
        X509_set_issuer_name(certificate.get(), subject) == 1 && X509_set_pubkey(certificate.get(), key.get()) == 1);
    std::string altNames;
    for (const std::string& name : names) {
        altNames += "DNS:" + name + ",";
    }
    altNames += "IP:127.0.0.1";
    addExtension(certificate.get(), NID_subject_alt_name, altNames);
    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(certificate.get(), NID_ext_key_usage, "serverAuth");
    // Signing comes last because the signature covers the names, dates and extensions set above.
    // Success is the signature's length, hence the test for above zero.
    require(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0);

    Bio certificateBio(BIO_new(BIO_s_mem()));
    Bio keyBio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the key is written unencrypted and can be read back at the next start
    // without a passphrase.
    require(certificateBio && keyBio && PEM_write_bio_X509(certificateBio.get(), certificate.get()) == 1 &&
            PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1);
    return SiteCertificate{fromBio(certificateBio.get()), fromBio(keyBio.get()), fingerprintOf(certificate.get()),
                           true};
}

}  // namespace

SiteCertificate siteCertificate(const fs::path& folder, const std::vector<std::string>& names) {
    const fs::path certificatePath = folder / SITE_CERTIFICATE_FILE;
    const fs::path keyPath = folder / SITE_KEY_FILE;
    std::string certificatePem = readAll(certificatePath);
    std::string keyPem = readAll(keyPath);
    if (usable(certificatePem, keyPem, names)) {
        Bio bio(BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
        Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        // The fingerprint comes from the parsed certificate, so moving the PEM text out beforehand
        // does not affect it.
        return SiteCertificate{std::move(certificatePem), std::move(keyPem), fingerprintOf(certificate.get()), false};
    }
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw DemoError(NOT_WRITTEN);
    SiteCertificate made = make(names);
    // If the second write fails, the new key stands beside an old or absent certificate. The next
    // start finds that they are not a pair and makes both again.
    writeFile(keyPath, made.keyPem, 0600);
    writeFile(certificatePath, made.certificatePem, 0644);
    return made;
}

}  // namespace vok::demo
