// What the recorded walk and the end-to-end run share: the real window over
// a fresh keychain, driven in-process; the demo marketplace's commands, run
// in one work folder and written to a transcript; the transfer code a command
// printed.
#pragma once

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <utility>

#include "host/host_main.h"
#include "host/main_window.h"
#include "screens/screen_rig.h"

namespace vok::test {

// Runs the signer (host::runHost) over an empty keychain in a temporary
// folder; once the window is shown, calls drive with it on the event loop and
// closes the window when drive returns. Answers runHost's exit status.
inline int driveFreshWindow(char** argv, std::function<void(host::MainWindow&)> drive) {
    QTemporaryDir data;
    if (!data.isValid()) return 2;
    host::HostOptions options;
    options.keychainFolder = data.path() + QStringLiteral("/keychain");
    options.beforeShow = [&drive](host::MainWindow& window) {
        QTimer::singleShot(0, &window, [&window, &drive] {
            drive(window);
            window.close();
        });
    };
    int hostArgc = 1;
    return host::runHost(hostArgc, argv, options);
}

// Runs vok-demo-market with its state under <work>/state and its request
// files in <work>, and writes every command with its output to the
// transcript.
class MarketRun {
public:
    struct Output {
        QStringList lines;       // standard output, empty lines left out
        bool succeeded = false;  // exited normally with 0
    };

    MarketRun(QString market, QString work, const QString& transcriptPath)
        : m_market(std::move(market)), m_work(std::move(work)), m_transcript(transcriptPath) {
        m_open = m_transcript.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }

    [[nodiscard]] bool transcriptOpen() const { return m_open; }
    [[nodiscard]] QString transcriptPath() const { return m_transcript.fileName(); }
    [[nodiscard]] const QString& work() const { return m_work; }

    Output run(const QStringList& args) {
        QProcess process;
        process.setWorkingDirectory(m_work);
        process.start(m_market, QStringList{QStringLiteral("--dir"), m_work + QStringLiteral("/state")} + args);
        const bool finished = process.waitForFinished(120'000);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        m_transcript.write(("$ vok-demo-market " + args.join(QLatin1Char(' ')) + "\n").toUtf8());
        m_transcript.write(out.toUtf8());
        m_transcript.write(err.toUtf8());
        m_transcript.write("\n");
        m_transcript.flush();
        return Output{out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                      finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0};
    }

private:
    QString m_market;
    QString m_work;
    QFile m_transcript;
    bool m_open = false;
};

// The "Transfer code: …" line of a command's output, or an empty text.
inline QString codeOf(const QStringList& lines) {
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("Transfer code: "))) return line;
    return QString();
}

}  // namespace vok::test
