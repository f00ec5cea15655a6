#include "host/qt_plugins.h"

#include <QClipboard>
#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>

namespace vok::host {

namespace {

QCoro::Task<std::optional<QString>> runDialog(QPointer<QWidget> parent, QString title, QString filter,
                                              QFileDialog::AcceptMode mode, QString suggestedName) {
    auto* dialog = new QFileDialog(parent.data(), title);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog->setNameFilter(filter);
    if (!suggestedName.isEmpty()) dialog->selectFile(suggestedName);
    QPointer<QFileDialog> guard(dialog);
    dialog->open();
    // Awaited through the signal, never exec(): the event loop stays the
    // application's own.
    auto finished = qCoro(dialog, &QFileDialog::finished);
    const int code = co_await std::move(finished);
    if (guard.isNull()) co_return std::nullopt;
    // Deleted here, not on close: the queued finished signal needs the dialog
    // alive to reach this coroutine.
    const QStringList files = guard->selectedFiles();
    guard->deleteLater();
    if (code != QDialog::Accepted || files.isEmpty()) co_return std::nullopt;
    co_return files.front();
}

}  // namespace

QCoro::Task<std::optional<QString>> QtFileDialogs::openFile(QString title, QString filter) {
    return runDialog(m_parent, std::move(title), std::move(filter), QFileDialog::AcceptOpen, QString());
}

QCoro::Task<std::optional<QString>> QtFileDialogs::saveFile(QString title, QString suggestedName, QString filter) {
    return runDialog(m_parent, std::move(title), std::move(filter), QFileDialog::AcceptSave, std::move(suggestedName));
}

bool QtUrlLauncher::openUrl(const QByteArray& encodedLink) {
    const QUrl url = QUrl::fromEncoded(encodedLink, QUrl::StrictMode);
    if (!url.isValid() || url.toEncoded() != encodedLink) return false;
    return QDesktopServices::openUrl(url);
}

void QtClipboard::copyText(const QString& text, bool concealed) {
    auto* data = new QMimeData;
    data->setText(text);
    if (concealed) data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(data, QClipboard::Clipboard);
    if (!concealed) return;
    QPointer<QMimeData> ours(data);
    QTimer::singleShot(m_clearAfterMs, &m_timers, [ours, text] {
        QClipboard* board = QGuiApplication::clipboard();
        // Still our copy (another owner would have replaced the data object)
        // and still the same text: clear it.
        if (!ours.isNull() && board->mimeData(QClipboard::Clipboard) == ours.data() &&
            board->text(QClipboard::Clipboard) == text)
            board->clear(QClipboard::Clipboard);
    });
}

}  // namespace vok::host
