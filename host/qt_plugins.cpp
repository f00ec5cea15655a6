#include "host/qt_plugins.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QCompleter>
#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QSaveFile>
#include <QScreen>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <algorithm>

namespace vok::host {

namespace {

// The title as a window manager shows it: Qt adds the application's display
// name after the window's own title.
QString shownTitle(const QWidget* window) {
    const QString title = window->windowTitle();
    const QString application = QGuiApplication::applicationDisplayName();
    if (title.isEmpty() || application.isEmpty() || title == application) return title;
    return title + QStringLiteral(" \u2014 ") + application;
}

// Name, size, type and date each as wide as the widest entry (or its header),
// and the name column taking whatever room is left.
void fitColumns(QTreeView* view) {
    QHeaderView* header = view->header();
    if (header->count() == 0) return;
    header->setStretchLastSection(false);
    int others = 0;
    for (int column = 1; column < header->count(); ++column) {
        view->resizeColumnToContents(column);
        if (!header->isSectionHidden(column)) others += header->sectionSize(column);
    }
    view->resizeColumnToContents(0);
    const int room = view->viewport()->width() - others;
    if (header->sectionSize(0) < room) header->resizeSection(0, room);
}

// Qt's file dialog, whose question before replacing a file is wide enough
// for its whole title. Qt sizes its own question by the title without the
// application's name that a window manager shows after it, and the title
// bar cut it off.
class SignerFileDialog final : public QFileDialog {
public:
    SignerFileDialog(QWidget* parent, const QString& title) : QFileDialog(parent, title) {
        setOption(QFileDialog::DontUseNativeDialog, true);
        setOption(QFileDialog::DontConfirmOverwrite, true);
    }

    void accept() override {
        if (acceptMode() == QFileDialog::AcceptSave) {
            const QStringList files = selectedFiles();
            if (files.size() == 1 && QFileInfo(files.front()).isFile()) {
                askToReplace(QFileInfo(files.front()).fileName());
                return;
            }
        }
        QFileDialog::accept();
    }

private:
    void askToReplace(const QString& name) {
        auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                    QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(name),
                                    QMessageBox::Yes | QMessageBox::No, this);
        box->setObjectName(QStringLiteral("file-dialog-replace-question"));
        box->setDefaultButton(QMessageBox::No);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The box takes the width of its layout: a spacer as wide as the
        // title and the title bar's room widens it.
        QFont titleFont = box->font();
        titleFont.setBold(true);
        const int wanted = QFontMetrics(titleFont).horizontalAdvance(shownTitle(box)) + QtFileDialogs::TITLE_BAR_ROOM;
        if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
            grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                          grid->columnCount());
        connect(box, &QMessageBox::finished, this, [this, box] {
            if (box->standardButton(box->clickedButton()) == QMessageBox::Yes) QFileDialog::accept();
        });
        box->open();
    }
};

}  // namespace

QtFileDialogs::QtFileDialogs(QWidget* parent, QString startFolder)
    : m_parent(parent), m_folder(startFolder.isEmpty() ? downloadFolder() : std::move(startFolder)) {}

QString QtFileDialogs::downloadFolder() {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir()) return downloads;
    return QDir::homePath();
}

QCoro::Task<std::optional<QString>> QtFileDialogs::openFile(QString title, QString filter) {
    return run(std::move(title), std::move(filter), /*save=*/false, QString());
}

QCoro::Task<std::optional<QString>> QtFileDialogs::saveFile(QString title, QString suggestedName, QString filter) {
    return run(std::move(title), std::move(filter), /*save=*/true, std::move(suggestedName));
}

QCoro::Task<std::optional<QString>> QtFileDialogs::run(QString title, QString filter, bool save,
                                                       QString suggestedName) {
    const QPointer<QWidget> parent = m_parent;
    auto* dialog = new SignerFileDialog(parent.data(), title);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setNameFilter(filter);
    // Never larger than the screen it opens on.
    QSize size(DIALOG_WIDTH, DIALOG_HEIGHT);
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    dialog->resize(size);
    // The folder's entries arrive from a worker thread: the columns are
    // fitted once each folder shown has been read.
    if (auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView")))
        if (auto* model = dialog->findChild<QFileSystemModel*>())
            QObject::connect(model, &QFileSystemModel::directoryLoaded, view, [view] { fitColumns(view); });
    dialog->setDirectory(m_folder);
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
    const bool chosen = code == QDialog::Accepted && !files.isEmpty();
    // The next dialog opens where this one ended.
    m_folder = chosen ? QFileInfo(files.front()).absolutePath() : guard->directory().absolutePath();
    guard->deleteLater();
    if (!chosen) co_return std::nullopt;
    co_return files.front();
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

namespace {

// The new content goes to a temporary file beside the target and takes its
// place only when complete; a failed or short write leaves the old file
// untouched. No fallback to writing in place. With permissions, the
// temporary file gets them before the first byte is written.
bool commitFile(const QString& path, const QByteArray& bytes, std::optional<QFileDevice::Permissions> permissions) {
    // Qt answers a commit to an empty name with true, having written nowhere.
    if (path.isEmpty()) return false;
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    // Unbuffered: through Qt's buffer, a write that fails in the final flush
    // is lost inside commit(), which then puts the truncated file in place
    // and answers true. Written directly, a short write is seen here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
    if ((permissions && !file.setPermissions(*permissions)) || file.write(bytes) != bytes.size() ||
        file.error() != QFileDevice::NoError) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace

QCoro::Task<bool> QtFileAccess::replace(QString path, QByteArray bytes) {
    co_return commitFile(path, bytes, std::nullopt);
}

QCoro::Task<bool> QtFileAccess::replacePrivate(QString path, QByteArray bytes) {
    co_return commitFile(path, bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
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
