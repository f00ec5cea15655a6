// The request panels' screenshot run: starts the real window through the
// host's main function under Xvfb, restores the vectors' buyer key, and
// takes each of the funding, payout and withdrawal panels through a review
// and a signature with a vector request, saving each panel as PNG for a
// person to look at.
//   vok_panel_screenshots <folder> <scale factor>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "host/host_main.h"
#include "screens/expandable_section.h"
#include "screens/request_panel.h"
#include "screens/screen_rig.h"
#include "screens/window_driver.h"

using namespace vok;

namespace {

const core::Json& caseNamed(const test::VectorFile& file, std::string_view name) {
    for (const core::Json& c : file.cases.asArray())
        if (test::caseName(c) == name) return c;
    std::fprintf(stderr, "no vector case %s\n", std::string(name).c_str());
    std::exit(2);
}

struct Shot {
    const char* prefix;
    const char* section;
    const char* file;
    const char* caseName;
    std::vector<std::pair<const char*, const char*>> fields;  // field name, case member
    const char* reviewTime;
    const char* signTime;
};

void setField(QWidget* field, const QString& text) {
    if (auto* line = qobject_cast<QLineEdit*>(field))
        line->setText(text);
    else
        static_cast<QPlainTextEdit*>(field)->setPlainText(text);
}

void drive(host::MainWindow& window, const QString& folder, const QString& suffix, test::Checks& checks,
           std::int64_t* now) {
    screens::ProductionReviewHome* home = test::homeOf(window);
    if (!checks.expect(home != nullptr, "the home screen is shown")) return;
    checks.expect(test::waitFor([&] { return home->storageReady() && !home->busy(); }), "storage opens");

    const test::VectorFile funding = test::loadVectorFile("funding.json");
    window.findChild<screens::ExpandableSection*>(QStringLiteral("production-recovery-options-false-false"))
        ->setExpanded(true);
    window.findChild<QPlainTextEdit*>(QStringLiteral("production-backup"))
        ->setPlainText(test::backupOfKey(funding.config, test::text(caseNamed(funding, "base"), "signerKey")));
    QTest::keyClicks(window.findChild<QLineEdit*>(QStringLiteral("production-password")),
                     QString::fromUtf16(test::TEST_PASSPHRASE));
    window.findChild<QPushButton*>(QStringLiteral("production-recover"))->click();
    checks.expect(test::waitFor([&] { return !home->busy(); }, test::SCRYPT_WAIT_MS), "restore finishes");
    checks.expect(home->status() == QLatin1String(screens::RECOVERED_TEXT), "recovery verified");

    const std::vector<Shot> shots{
        {"funding",
         "production-advanced",
         "funding.json",
         "base",
         {{"contract", "contractHash"}, {"terms", "fundingTermsHash"}, {"request", "request"}},
         "nowMs",
         "signTimeMs"},
        {"spend",
         "production-advanced",
         "spend.json",
         "release-undisputed-buyer",
         {{"contract", "contractHash"},
          {"terms", "fundingTermsHash"},
          {"payout", "requestHash"},
          {"request", "request"}},
         nullptr,
         nullptr},
        {"withdrawal",
         "production-withdraw",
         "withdrawal.json",
         "from-refund-payout-p2wpkh",
         {{"destination", "destination"}, {"fee", "feeLimit"}, {"payout", "requestHash"}, {"request", "request"}},
         nullptr,
         nullptr},
    };
    auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("production-scroll"));
    for (const Shot& shot : shots) {
        const QString prefix = QString::fromLatin1(shot.prefix) + QLatin1Char('-');
        const test::VectorFile file = test::loadVectorFile(shot.file);
        const core::Json& c = caseNamed(file, shot.caseName);
        window.findChild<screens::ExpandableSection*>(QString::fromLatin1(shot.section))->setExpanded(true);
        auto* panel = window.findChild<screens::RequestPanel*>(prefix + QStringLiteral("panel"));
        if (!checks.expect(panel != nullptr, "the panel is placed")) continue;
        for (const auto& [name, member] : shot.fields)
            setField(window.findChild<QWidget*>(prefix + QString::fromLatin1(name)), test::qtext(c, member));
        if (shot.reviewTime) *now = c.at(shot.reviewTime).asInteger();
        window.findChild<QPushButton*>(prefix + QStringLiteral("review"))->click();
        checks.expect(panel->reviewed(), "the request is reviewed");
        QTest::qWait(150);
        checks.expect(test::savePicture(panel, folder, prefix + QStringLiteral("reviewed") + suffix),
                      "reviewed panel saved");
        window.findChild<QCheckBox*>(prefix + QStringLiteral("confirm"))->click();
        if (shot.signTime) *now = c.at(shot.signTime).asInteger();
        window.findChild<QPushButton*>(prefix + QStringLiteral("sign"))->click();
        checks.expect(panel->result().toStdString() ==
                          test::utf8Text(c, shot.prefix == std::string_view("funding") ? "consent" : "signed"),
                      "the panel's output is the vector's");
        // The body's layout settles first, then the signature is scrolled into view.
        QTest::qWait(150);
        scroll->ensureWidgetVisible(window.findChild<QWidget*>(prefix + QStringLiteral("copy")));
        QTest::qWait(150);
        checks.expect(panel->width() <= scroll->viewport()->width(), "the panel fits the window's width");
        checks.expect(test::savePicture(panel, folder, prefix + QStringLiteral("signed") + suffix),
                      "signed panel saved");
        checks.expect(test::savePicture(&window, folder, prefix + QStringLiteral("signed-window") + suffix),
                      "signed window saved");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> <scale factor>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QByteArray scale(argv[2]);
    const QString suffix = scale == "1" ? QString() : QStringLiteral("-scale") + QString::fromLatin1(scale);
    qputenv("QT_SCALE_FACTOR", scale);
    QTemporaryDir data;
    test::Checks checks;
    std::int64_t now = 0;
    host::HostOptions options;
    options.keychainFolder = data.path() + QStringLiteral("/keychain");
    options.clock = [&now] { return now; };
    options.beforeShow = [&](host::MainWindow& window) {
        QTimer::singleShot(0, &window, [&window, &folder, &suffix, &checks, &now] {
            drive(window, folder, suffix, checks, &now);
            window.close();
        });
    };
    int hostArgc = 1;
    const int status = host::runHost(hostArgc, argv, options);
    std::printf("%d failed checks\n", checks.failures);
    return checks.failures == 0 && status == 0 ? 0 : 1;
}
