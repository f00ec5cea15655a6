// Helpers of the screen tests: the application object, waits with explicit
// timeouts (scrypt under AddressSanitizer takes seconds), lookups by
// identifier, a recording clipboard, and the backup of a vector's key.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QWidget>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "channel/platform_plugins.h"
#include "core/config.h"
#include "core/json.h"
#include "core/sha.h"
#include "identity/production_identity.h"
#include "identity/scripted_random.h"
#include "support/vectors.h"

namespace vok::test {

// Long enough for scrypt under the sanitizers on a busy machine.
inline constexpr int SCRYPT_WAIT_MS = 180'000;
inline constexpr char16_t TEST_PASSPHRASE[] = u"correct horse battery staple";

inline QApplication& guiApp() {
    static int argc = 1;
    static char name[] = "vok_screen_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's input devices must not outlive it at exit.
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

// Runs the event loop until the condition holds or the time is up.
[[nodiscard]] inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10'000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// The file dialog on screen now, or nullptr.
[[nodiscard]] inline QFileDialog* visibleFileDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && d->isVisible()) return d;
    return nullptr;
}

// The file dialog once one is shown, or nullptr when none is within the time.
[[nodiscard]] inline QFileDialog* shownFileDialog(int timeoutMs = 10'000) {
    QFileDialog* dialog = nullptr;
    (void)waitFor([&] { return (dialog = visibleFileDialog()) != nullptr; }, timeoutMs);
    return dialog;
}

template <typename T>
T* find(const QWidget* root, const QString& identifier) {
    return root->findChild<T*>(identifier);
}

inline QString qtext(const core::Json& c, std::string_view member) {
    const std::u16string s = text16(c, member);
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

// The encrypted backup of the private key keyHex under TEST_PASSPHRASE.
inline QString backupOfKey(const core::Config& config, const std::string& keyHex) {
    const auto key = core::unhex(keyHex);
    ScriptedRandom random({*key});
    const identity::ProductionIdentity identity = identity::ProductionIdentity::generate(config, random);
    return QString::fromStdString(identity.backup(identity::Passphrase::fromUtf16(TEST_PASSPHRASE), config));
}

class RecordingClipboard final : public channel::Clipboard {
public:
    struct Copy {
        QString text;
        bool concealed;
    };
    void copyText(const QString& text, bool concealed) override { copies.push_back({text, concealed}); }
    std::vector<Copy> copies;
};

inline void typeInto(QWidget* field, const QString& text) {
    QTest::keyClicks(field, text);
}

}  // namespace vok::test

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
