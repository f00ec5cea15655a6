#include "host/qt_plugins.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QCompleter>
#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <algorithm>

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
    // Return pressed while the file name field's completion list is open
    // accepts the dialog but leaves the list open; while a popup is open Qt
    // makes no window active, so the window below would never get the
    // keyboard back. The list goes with its dialog.
    if (!guard.isNull()) {
        for (QCompleter* completer : guard->findChildren<QCompleter*>())
            if (QAbstractItemView* list = completer->popup(); list != nullptr && list->isVisible()) list->hide();
    }
    // The keyboard goes back to the window the dialog was opened over. A
    // window manager does that for a closed transient, but without one (or
    // with one that leaves the focus where the pointer is) nothing would have
    // the keyboard, and the next key pressed after saving would go nowhere.
    // Never when another application has the foreground: that is the user's.
    if (!parent.isNull() && QGuiApplication::applicationState() == Qt::ApplicationActive)
        parent->window()->activateWindow();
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

QCoro::Task<void> QtFileAccess::read(QString path, qint64 start, qint64 length,
                                     std::function<bool(const QByteArray&)> chunk) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || start < 0 || length < 0 || !file.seek(start)) throw channel::FileReadError();
    qint64 left = length;
    while (left > 0) {
        const QByteArray bytes = file.read(std::min(left, READ_CHUNK_BYTES));
        if (bytes.isEmpty()) {
            if (file.error() != QFileDevice::NoError) throw channel::FileReadError();
            break;
        }
        left -= bytes.size();
        if (!chunk(bytes)) break;
    }
    co_return;
}

QCoro::Task<bool> QtFileAccess::replace(QString path, QByteArray bytes) {
    // The new content goes to a temporary file beside the target and takes
    // its place only when complete; a failed or short write leaves the old
    // file untouched. No fallback to writing in place.
    // Qt answers a commit to an empty name with true, having written nowhere.
    if (path.isEmpty()) co_return false;
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    // Unbuffered: through Qt's buffer, a write that fails in the final flush
    // is lost inside commit(), which then puts the truncated file in place
    // and answers true. Written directly, a short write is seen here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) co_return false;
    if (file.write(bytes) != bytes.size() || file.error() != QFileDevice::NoError) {
        file.cancelWriting();
        co_return false;
    }
    co_return file.commit();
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
