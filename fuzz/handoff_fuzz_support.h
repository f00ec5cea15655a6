// What the handoff fuzz targets share: the application object, a session
// ready to sign with the vectors' buyer identity over an in-memory identity
// store served on the channel (scripted, no keychain), and the test of the
// failures a transfer or return check documents.
#pragma once

#include <QMap>
#include <QString>
#include <exception>
#include <memory>
#include <string>

#include "channel/messenger.h"
#include "core/errors.h"
#include "core/random.h"
#include "core/sha.h"
#include "fuzz/review_fuzz_support.h"
#include "identity/production_identity_session.h"

namespace vok::fuzz {

// The buyer's identity key of the vectors' order (public test data).
inline constexpr const char* BUYER_KEY = "1608da5cdf24120c2bc321d72cfdfea016d705dfd357cd51d396f4d24972d8a3";

// Serves the bytes of one key to ProductionIdentity::generate, once.
class OneKeyRandom final : public core::RandomSource {
public:
    explicit OneKeyRandom(core::Bytes key) : m_key(std::move(key)) {}
    void fill(std::span<std::uint8_t> out) override {
        if (out.size() > m_key.size() - m_next) undocumented("scripted random source exhausted");
        for (std::uint8_t& b : out) b = m_key[m_next++];
    }

private:
    core::Bytes m_key;
    std::size_t m_next = 0;
};

// A session over an in-memory identity store served on the channel, made
// ready by restoring a backup of BUYER_KEY. Built once, on first use (the
// coroutine code lives in handoff_fuzz_support.cpp).
struct ScriptedSession {
    ScriptedSession();
    channel::Messenger messenger;
    QMap<QString, QString> records;
    std::unique_ptr<identity::ProductionIdentitySession> session;
};

inline ScriptedSession& scriptedSession() {
    static ScriptedSession* ready = new ScriptedSession();
    return *ready;
}

// A refusal a transfer parse or a public file check documents: a format
// failure (the request parsers' own failures and the JSON reader's included)
// or a value of the wrong type.
inline bool isDocumentedRefusal(const std::exception& failure) {
    return dynamic_cast<const core::FormatFailure*>(&failure) != nullptr ||
           dynamic_cast<const core::TypeFailure*>(&failure) != nullptr;
}

}  // namespace vok::fuzz
