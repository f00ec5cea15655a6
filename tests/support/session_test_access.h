// The test-only seam of the identity session: the ungated document builders
// and a look at what the session holds, for tests and conformance runners.
// The application never includes this header.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "core/config.h"
#include "core/json.h"
#include "core/signature.h"
#include "identity/production_identity_session.h"

namespace vok::identity {

struct SessionTestAccess {
    [[nodiscard]] static core::Json enrollmentFor(const core::Config& config, const std::string& publicKey) {
        return ProductionIdentitySession::enrollmentFor(config, publicKey);
    }
    [[nodiscard]] static QString recoveryCheckRecord(const ProductionIdentitySession& session,
                                                     const QString& recordText, const core::PrivateKey& key) {
        return session.recoveryCheckRecord(recordText, key);
    }
    // The unlocked identity, watched without keeping it alive.
    [[nodiscard]] static std::weak_ptr<const ProductionIdentity> identity(const ProductionIdentitySession& session) {
        return session.m_identity;
    }
    [[nodiscard]] static std::uint64_t workersStarted() noexcept {
        return ProductionIdentitySession::_workersStarted();
    }
};

}  // namespace vok::identity
