// MemoryKeychain: an in-memory keychain for tests, which can be told to give
// any answer the system keychain might give: a forced status for either
// operation, an item value that is not data, stored bytes that are not UTF-8,
// a read-back that differs from what was added or finds nothing. It counts
// the calls made to it.
#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>
#include <utility>

#include "host/keychain.h"

namespace vok::host {

class MemoryKeychain final : public Keychain {
public:
    // add answers this status and stores nothing (std::nullopt: normal behaviour).
    void forceAddStatus(std::optional<KeychainStatus> status) { m_addStatus = status; }
    // copyMatching answers this status without data (std::nullopt: normal behaviour).
    void forceCopyStatus(std::optional<KeychainStatus> status) { m_copyStatus = status; }
    // copyMatching of a present item answers success with a value that is not data.
    void answerCopyWithNonData(bool on) { m_copyNonData = on; }
    // copyMatching of a present item answers success with these bytes instead
    // of the stored ones (std::nullopt: the stored ones).
    void answerCopyWith(std::optional<QByteArray> bytes) { m_copyOverride = std::move(bytes); }
    // add answers success but keeps nothing, so a read-back finds no item.
    void forgetAdds(bool on) { m_forgetAdds = on; }

    // Puts raw bytes under (service, account), replacing anything there: how
    // tests plant an item no add would make.
    void putItem(const QString& service, const QString& account, QByteArray bytes);
    // The stored bytes, untouched by any of the answer settings.
    [[nodiscard]] std::optional<QByteArray> storedItem(const QString& service, const QString& account) const;
    [[nodiscard]] std::size_t itemCount() const noexcept { return m_items.size(); }

    [[nodiscard]] int addCalls() const noexcept { return m_addCalls; }
    [[nodiscard]] int copyCalls() const noexcept { return m_copyCalls; }
    // The synchronizable flag of the last add, std::nullopt before any add.
    [[nodiscard]] std::optional<bool> lastAddSynchronizable() const noexcept { return m_lastSynchronizable; }

protected:
    KeychainStatus addItem(const QString& service, const QString& account, const QByteArray& data,
                           bool synchronizable) override;
    KeychainCopyResult copyItem(const QString& service, const QString& account) override;

private:
    std::map<std::pair<QString, QString>, QByteArray> m_items;
    std::optional<KeychainStatus> m_addStatus;
    std::optional<KeychainStatus> m_copyStatus;
    std::optional<QByteArray> m_copyOverride;
    bool m_copyNonData = false;
    bool m_forgetAdds = false;
    int m_addCalls = 0;
    int m_copyCalls = 0;
    std::optional<bool> m_lastSynchronizable;
};

}  // namespace vok::host
