// The namespaces and records that the crash tests' writer process stores and
// the tests check: the same index and tag always give the same record, 1 to
// 8192 UTF-8 bytes long, and records of different tags always differ.
#pragma once

#include <QChar>
#include <QString>
#include <cstdint>
#include <random>

namespace vok::testing {

inline QString crashNamespace(int index) {
    QString ns =
        QStringLiteral("vok_production_identity_v1_") + QString::number(index, 16).rightJustified(64, QLatin1Char('0'));
    if (index % 2 == 1) ns += QStringLiteral("_recovery_check_v1");
    return ns;
}

inline QString crashRecord(char tag, int index) {
    std::mt19937 rng(static_cast<std::uint32_t>(index) * 131u + static_cast<std::uint8_t>(tag));
    const std::uint32_t target = 1 + rng() % 8192;  // UTF-8 bytes
    QString record(QChar::fromLatin1(tag));
    std::uint32_t bytes = 1;
    while (bytes < target) {
        const std::uint32_t left = target - bytes;
        switch (rng() % 4) {
            case 0:
                if (left >= 4) {
                    record += QString::fromUtf8("\xF0\x9F\x98\x80");
                    bytes += 4;
                    break;
                }
                [[fallthrough]];
            case 1:
                if (left >= 3) {
                    record += QChar(char16_t{0x20AC});
                    bytes += 3;
                    break;
                }
                [[fallthrough]];
            case 2:
                if (left >= 2) {
                    record += QChar(char16_t{0x00E9});
                    bytes += 2;
                    break;
                }
                [[fallthrough]];
            default:
                record += QChar::fromLatin1(static_cast<char>('a' + rng() % 26));
                bytes += 1;
                break;
        }
    }
    return record;
}

}  // namespace vok::testing
