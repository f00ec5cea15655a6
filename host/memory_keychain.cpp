/*
 * Keeps items in a map and lets the forced answers override its normal behaviour at set points in
 * each call. The order of those checks decides which setting wins when several are on.
 */
#include "host/memory_keychain.h"

namespace vok::host {

void MemoryKeychain::putItem(const QString& service, const QString& account, QByteArray bytes) {
    m_items[{service, account}] = std::move(bytes);
}

std::optional<QByteArray> MemoryKeychain::storedItem(const QString& service, const QString& account) const {
    const auto found = m_items.find({service, account});
    if (found == m_items.end()) return std::nullopt;
    return found->second;
}

KeychainStatus MemoryKeychain::addItem(const QString& service, const QString& account, const QByteArray& data,
                                       bool synchronizable) {
    // Counted before any early return, so refused adds count too.
    ++m_addCalls;
    m_lastSynchronizable = synchronizable;
    if (m_addStatus) return *m_addStatus;
    // Checked before the forget setting, so an item already present is still reported as a
    // duplicate.
    if (m_items.contains({service, account})) return KEYCHAIN_DUPLICATE_ITEM;
    if (!m_forgetAdds) m_items.emplace(std::pair{service, account}, data);
    return KEYCHAIN_SUCCESS;
}

KeychainCopyResult MemoryKeychain::copyItem(const QString& service, const QString& account) {
    ++m_copyCalls;
    if (m_copyStatus) return {*m_copyStatus, std::nullopt};
    const auto found = m_items.find({service, account});
    // Comes before the two settings below, so they have no effect on an absent item; a forced
    // status above applies either way.
    if (found == m_items.end()) return {KEYCHAIN_ITEM_NOT_FOUND, std::nullopt};
    if (m_copyNonData) return {KEYCHAIN_SUCCESS, std::nullopt};
    return {KEYCHAIN_SUCCESS, m_copyOverride ? *m_copyOverride : found->second};
}

}  // namespace vok::host
