// The whole application in one signer process for the screen tests: an
// in-memory keychain behind the real identity channel, a recording
// clipboard, a settable clock, a lifecycle the test feeds, and the file and
// browser plug-ins a test chooses.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <memory>

#include "channel/messenger.h"
#include "host/identity_channel.h"
#include "host/immutable_keychain.h"
#include "host/memory_keychain.h"
#include "screens/expandable_section.h"
#include "screens/production_app.h"
#include "screens/production_review_home.h"
#include "screens/screen_rig.h"

namespace vok::test {

inline core::Config vectorConfig() {
    return test::loadVectorFile("contract.json").config;
}

// One signer process: the keychain and channel stay, the application can be
// started again over them (a later run on the same computer).
struct AppRig {
    explicit AppRig(core::Config cfg = vectorConfig()) : config(std::move(cfg)), store(keychain) {
        (void)test::guiApp();
        host::openIdentityChannel(messenger, store);
    }
    ~AppRig() { root.reset(); }

    void start() {
        root.reset();
        root = screens::startApplication(screens::StartContext{
            config, &messenger, channel::PlatformPlugins{dialogs, launcher, &clipboard, fileAccess}, &lifecycle,
            [this] { return now; }});
        root->resize(880, 720);
        root->show();
    }
    [[nodiscard]] screens::ProductionReviewHome* home() const {
        return static_cast<screens::ProductionReviewApp*>(root.get())->home();
    }
    template <typename T = QWidget>
    [[nodiscard]] T* get(const char* identifier) const {
        T* widget = find<T>(root.get(), QString::fromLatin1(identifier));
        EXPECT_NE(widget, nullptr) << identifier;
        return widget;
    }
    [[nodiscard]] QString identityLine() const { return get<QLabel>("production-status")->text(); }
    // Opens a section by its header, as the user does; a collapsed section
    // makes its contents then.
    void expand(const char* section) const {
        auto* s = get<screens::ExpandableSection>(section);
        if (s != nullptr && !s->isExpanded()) s->header()->click();
    }
    [[nodiscard]] screens::ExpandableSection* recoverySection() const {
        for (auto* section : root->findChildren<screens::ExpandableSection*>())
            if (section->objectName().startsWith(QStringLiteral("production-recovery-options-"))) return section;
        return nullptr;
    }
    void click(const char* identifier) const {
        auto* b = get<QPushButton>(identifier);
        ASSERT_TRUE(b->isEnabled()) << identifier;
        b->click();
    }
    [[nodiscard]] bool opened() const {
        return waitFor([&] { return home()->storageReady() && !home()->busy(); });
    }
    [[nodiscard]] bool idle(int timeoutMs = test::SCRYPT_WAIT_MS) const {
        return waitFor([&] { return !home()->busy(); }, timeoutMs);
    }
    // Restores the backup of keyHex into empty storage through the screen.
    void restore(const std::string& keyHex) {
        ASSERT_TRUE(opened());
        get<QPlainTextEdit>("production-backup")->setPlainText(test::backupOfKey(config, keyHex));
        test::typeInto(get("production-password"), QString::fromUtf16(test::TEST_PASSPHRASE));
        ASSERT_EQ(get<QPushButton>("production-recover")->text(), "Restore existing production identity");
        click("production-recover");
        ASSERT_TRUE(idle());
        ASSERT_EQ(home()->status(), screens::RECOVERED_TEXT);
    }

    core::Config config;
    host::MemoryKeychain keychain;
    host::ImmutableKeychain store;
    channel::Messenger messenger;
    screens::Lifecycle lifecycle;
    test::RecordingClipboard clipboard;
    // The file and browser plug-ins, none unless a test gives them.
    channel::FileDialogs* dialogs = nullptr;
    channel::UrlLauncher* launcher = nullptr;
    channel::FileAccess* fileAccess = nullptr;
    std::int64_t now = 0;
    std::unique_ptr<QWidget> root;
};

}  // namespace vok::test
