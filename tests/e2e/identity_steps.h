// The first steps of every whole order through the real window: create the
// identity from an empty keychain, then verify its recovery with the backup
// the window shows and the passphrase. Shared by the end-to-end runs.
#pragma once

#include <QString>
#include <functional>

#include "e2e/hands.h"
#include "host/main_window.h"
#include "screens/production_review_home.h"
#include "screens/window_driver.h"

namespace vok::test {

struct IdentitySteps {
    host::MainWindow* window = nullptr;
    Hands* hands = nullptr;
    screens::ProductionReviewHome* home = nullptr;
    Checks* checks = nullptr;
    std::function<void(const QString&)> picture;  // a picture of the window, named

    // Creates the identity through the window; answers whether it was saved.
    bool createIdentity();
    // Verifies recovery with the shown backup; answers whether it is verified.
    bool verifyRecovery();
    // Unlocks the saved identity when the window shows it locked (after
    // another application took the foreground); answers whether it is
    // unlocked with recovery verified.
    bool unlockIfLocked();

    [[nodiscard]] QString identityLine() const;
    [[nodiscard]] bool idle(int timeoutMs) const;

private:
    bool must(bool condition, const char* what) { return checks->expect(condition, what); }
    template <typename T>
    T* get(const char* id) const {
        return window->findChild<T*>(QString::fromLatin1(id));
    }
};

}  // namespace vok::test
