// The demo website's certificate: made once with a private key only its owner
// can read, the same one read back on the next start, and made anew when it
// no longer fits.
#include "demo/site_certificate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/demo_fixture.h"

using namespace vok;
namespace fs = std::filesystem;

namespace {

class SiteCertificateTest : public demo::testing::DemoFixture {
public:
    [[nodiscard]] fs::path folder() const { return root / "website"; }
    [[nodiscard]] unsigned mode(const char* file) const {
        struct stat info {};
        return ::stat((folder() / file).c_str(), &info) == 0 ? info.st_mode & 0777U : 0U;
    }
};

}  // namespace

TEST_F(SiteCertificateTest, IsMadeOnceAndReadBackUntilItNoLongerFits) {
    const std::vector<std::string> names{"localhost", "vokmarket.example"};
    const demo::SiteCertificate first = demo::siteCertificate(folder(), names);
    EXPECT_TRUE(first.made);
    EXPECT_EQ(mode(demo::SITE_KEY_FILE), 0600U);
    EXPECT_EQ(first.fingerprint.size(), 32U * 3 - 1);  // "AB:" 32 times, no final colon
    EXPECT_EQ(demo::testing::readFile(folder() / demo::SITE_KEY_FILE), first.keyPem);

    const demo::SiteCertificate again = demo::siteCertificate(folder(), names);
    EXPECT_FALSE(again.made);
    EXPECT_EQ(again.fingerprint, first.fingerprint);

    // Another name the website answers to, or a key that no longer pairs
    // with the certificate: a new certificate.
    const demo::SiteCertificate other = demo::siteCertificate(folder(), {"localhost", "market.example"});
    EXPECT_TRUE(other.made);
    EXPECT_NE(other.fingerprint, first.fingerprint);
    std::ofstream(folder() / demo::SITE_KEY_FILE, std::ios::trunc) << first.keyPem;
    const demo::SiteCertificate repaired = demo::siteCertificate(folder(), {"localhost", "market.example"});
    EXPECT_TRUE(repaired.made);
    EXPECT_EQ(mode(demo::SITE_KEY_FILE), 0600U);
}
