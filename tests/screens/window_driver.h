// Drives the real window of an in-process runHost under Xvfb: finds the home
// screen, waits for states and saves pictures.
#pragma once

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QTest>
#include <cstdio>
#include <functional>

#include "host/main_window.h"
#include "screens/production_app.h"
#include "screens/production_review_home.h"

namespace vok::test {

inline screens::ProductionReviewHome* homeOf(host::MainWindow& window) {
    auto* app = qobject_cast<screens::ProductionReviewApp*>(window.root());
    return app ? app->home() : nullptr;
}

// Prints the failure and remembers it; the driver goes on so the pictures
// still show what happened.
struct Checks {
    int failures = 0;
    bool expect(bool condition, const char* what) {
        if (!condition) {
            std::fprintf(stderr, "FAILED: %s\n", what);
            ++failures;
        }
        return condition;
    }
};

inline bool savePicture(QWidget* widget, const QString& folder, const QString& name) {
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    const bool saved = widget->grab().save(path, "PNG");
    std::printf("%s: %s\n", saved ? "saved" : "NOT saved", qPrintable(path));
    return saved;
}

}  // namespace vok::test
