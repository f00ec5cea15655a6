// Shared test data for the write-once store: namespaces of both forms and of
// every wrong form, and records measured in UTF-8 bytes.
#pragma once

#include <QString>
#include <vector>

namespace vok::testing {

inline const QString IDENTITY_PREFIX = QStringLiteral("vok_production_identity_v1_");
inline const QString RECOVERY_SUFFIX = QStringLiteral("_recovery_check_v1");

// An identity namespace whose 64 hex characters are all `digit`.
inline QString identityNamespace(char digit = 'a') {
    return IDENTITY_PREFIX + QString(64, QChar::fromLatin1(digit));
}
inline QString recoveryNamespace(char digit = 'a') {
    return identityNamespace(digit) + RECOVERY_SUFFIX;
}

// A record of exactly `bytes` UTF-8 bytes, built mostly of three-byte "€" so
// that its UTF-16 length is far below its byte length.
inline QString recordOfBytes(int bytes) {
    QString record;
    for (int i = 0; i < bytes / 3; ++i) record += QChar(char16_t{0x20AC});
    for (int i = 0; i < bytes % 3; ++i) record += QLatin1Char('x');
    return record;
}

struct NamespaceCase {
    const char* name;
    QString ns;
    bool valid;
};

// Namespaces on both sides of the rule: the whole text must be the prefix,
// 64 lowercase hex characters and optionally the recovery-check suffix.
inline std::vector<NamespaceCase> namespaceCases() {
    const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    QString oneUpper = hex;
    oneUpper[17] = QLatin1Char('B');
    QString fullwidthDigit = hex;
    fullwidthDigit[3] = QChar(char16_t{0xFF13});
    return {
        {"identity form", IDENTITY_PREFIX + hex, true},
        {"recovery-check form", IDENTITY_PREFIX + hex + RECOVERY_SUFFIX, true},
        {"one uppercase hex digit", IDENTITY_PREFIX + oneUpper, false},
        {"63 hex characters", IDENTITY_PREFIX + hex.left(63), false},
        {"65 hex characters", IDENTITY_PREFIX + hex + QLatin1Char('0'), false},
        {"another suffix", IDENTITY_PREFIX + hex + QStringLiteral("_backup_v1"), false},
        {"suffix in capitals", IDENTITY_PREFIX + hex + RECOVERY_SUFFIX.toUpper(), false},
        {"suffix twice", IDENTITY_PREFIX + hex + RECOVERY_SUFFIX + RECOVERY_SUFFIX, false},
        {"trailing line break", IDENTITY_PREFIX + hex + QLatin1Char('\n'), false},
        {"leading space", QLatin1Char(' ') + IDENTITY_PREFIX + hex, false},
        {"non-hex letter", IDENTITY_PREFIX + hex.left(63) + QLatin1Char('g'), false},
        {"fullwidth digit", IDENTITY_PREFIX + fullwidthDigit, false},
        {"other version", QStringLiteral("vok_production_identity_v2_") + hex, false},
        {"prefix only", IDENTITY_PREFIX, false},
        {"empty", QString(), false},
        {"path characters", IDENTITY_PREFIX + hex.left(60) + QStringLiteral("/../"), false},
    };
}

}  // namespace vok::testing
