/*
 * Answers the public-file calls that arrive on one channel: reading an order request from a chosen
 * file, writing an approval to a chosen file, and opening an approval as a return link in the
 * browser. invoke picks the route by method name and holds a shared busy flag while that route's
 * coroutine runs, so two dialogs never overlap. Each route passes its text through m_transfer
 * before returning, writing or launching it. A cancelled dialog is a normal answer, while failures
 * leave as exceptions.
 */
#include "handoff/desktop_public_files.h"

#include <optional>
#include <utility>

#include "channel/qt_text.h"
#include "core/errors.h"
#include "core/utf.h"

namespace vok::handoff {

namespace {

// Clears the flag when the call ends, whatever the way out. Made only after
// the busy check, so a refused call leaves the running one's flag alone.
class BusyScope {
public:
    explicit BusyScope(bool& busy) : m_busy(busy) { m_busy = true; }
    ~BusyScope() { m_busy = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& m_busy;
};

// The reference points into arguments, so the map must outlive it; callers here copy it at once. A
// missing content and one that is not a text fail alike.
const QString& contentText(const channel::ChannelMap& arguments) {
    const channel::ChannelValue* content = arguments.find(channel::ChannelValue("content"));
    const QString* text = content != nullptr ? content->as<QString>() : nullptr;
    if (text == nullptr) throw core::TypeFailure("JSON value has the wrong type.");
    return *text;
}

}  // namespace

// The plugins may be null: each route tests those it uses and throws a state failure, so
// construction succeeds without them.
DesktopPublicFiles::DesktopPublicFiles(const core::Config& config, Plugins plugins)
    : m_channelName(QString::fromLatin1(PUBLIC_FILES_CHANNEL_NAME)), m_transfer(config), m_plugins(plugins) {}

// A role() of "buyer" gives vok-buyer-public-approval.json.
QString DesktopPublicFiles::suggestedName() const {
    return QStringLiteral("vok-") + QString::fromStdString(role()) + QStringLiteral("-public-approval.json");
}

QCoro::Task<channel::ChannelValue> DesktopPublicFiles::invoke(QString method, channel::ChannelMap arguments) {
    // No other route ever hands a request over; this never waits for a dialog.
    if (method == QLatin1String("takeIncoming")) co_return channel::ChannelValue();
    if (m_busy) throw core::StateFailure(FINISH_DIALOG_FIRST);
    // Lives in the coroutine frame, so the flag stays set across the awaits below and clears on
    // return or throw.
    const BusyScope scope(m_busy);
    if (method == QLatin1String("open")) {
        QCoro::Task<channel::ChannelValue> opening = _open();
        co_return co_await std::move(opening);
    }
    if (method == QLatin1String("save")) {
        QCoro::Task<channel::ChannelValue> saving = _save(std::move(arguments));
        co_return co_await std::move(saving);
    }
    if (method == QLatin1String("returnApproval")) {
        QCoro::Task<channel::ChannelValue> returning = _returnApproval(std::move(arguments));
        co_return co_await std::move(returning);
    }
    throw UnsupportedPublicFileOperation(m_channelName, method);
}

QCoro::Task<channel::ChannelValue> DesktopPublicFiles::_open() {
    if (m_plugins.dialogs == nullptr || m_plugins.files == nullptr) throw core::StateFailure(PLUGIN_UNAVAILABLE);
    QCoro::Task<std::optional<QString>> choosing =
        m_plugins.dialogs->openFile(QStringLiteral("Open order request"), QString::fromLatin1(PUBLIC_JSON_FILTER));
    const std::optional<QString> path = co_await std::move(choosing);
    if (!path) co_return channel::ChannelValue();
    // Gathered chunk by chunk; the read stops as soon as the cap is passed,
    // so a large file is never read whole.
    QByteArray bytes;
    bool tooLarge = false;
    // Captures locals by reference, which is sound because the read is awaited before they go.
    // Returning false asks the reader to stop. Exactly MAX_REQUEST_FILE_BYTES passes; one byte
    // more sets tooLarge.
    auto gather = [&bytes, &tooLarge](const QByteArray& chunk) {
        bytes.append(chunk);
        tooLarge = static_cast<std::size_t>(bytes.size()) > MAX_REQUEST_FILE_BYTES;
        return !tooLarge;
    };
    QCoro::Task<void> reading = m_plugins.files->read(*path, 0, REQUEST_READ_CAP_BYTES, gather);
    co_await std::move(reading);
    if (tooLarge) throw core::FormatFailure(REQUEST_TOO_LARGE);
    const std::optional<std::u16string> text =
        core::utf8ToUtf16(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!text) throw core::JsonDecodeFailure();
    (void)m_transfer.request(*text);
    // The request check is called only for its refusal: the caller gets the file's text as
    // decoded, not a rewritten form.
    co_return channel::ChannelValue(channel::fromUnits(*text));
}

QCoro::Task<channel::ChannelValue> DesktopPublicFiles::_save(channel::ChannelMap arguments) {
    const QString content = contentText(arguments);
    // Checked before any dialog shows.
    (void)m_transfer.approval(channel::units(content));
    if (m_plugins.dialogs == nullptr || m_plugins.files == nullptr) throw core::StateFailure(PLUGIN_UNAVAILABLE);
    QCoro::Task<std::optional<QString>> choosing = m_plugins.dialogs->saveFile(
        QStringLiteral("Save approval file"), suggestedName(), QString::fromLatin1(PUBLIC_JSON_FILTER));
    const std::optional<QString> path = co_await std::move(choosing);
    // False means the user cancelled; a failed write throws instead.
    if (!path) co_return channel::ChannelValue(false);
    // UTF-16 with an unpaired surrogate has no UTF-8 form, so this conversion can fail; nothing
    // has been written by then.
    const std::optional<std::string> utf8 = core::utf16ToUtf8(channel::units(content));
    if (!utf8) throw core::JsonDecodeFailure();
    // True only once the whole new file has taken the old one's place.
    QCoro::Task<bool> writing = m_plugins.files->replace(*path, QByteArray::fromStdString(*utf8));
    const bool written = co_await std::move(writing);
    if (!written) throw core::StateFailure(FILE_NOT_WRITTEN);
    co_return channel::ChannelValue(true);
}

QCoro::Task<channel::ChannelValue> DesktopPublicFiles::_returnApproval(channel::ChannelMap arguments) {
    const QString content = contentText(arguments);
    // Refused content throws here, before the launcher is touched.
    const QByteArray link = m_transfer.returnUri(channel::units(content));
    // A missing launcher and a refused launch give the same failure. True means only that openUrl
    // reported success.
    if (m_plugins.launcher == nullptr || !m_plugins.launcher->openUrl(link))
        throw core::StateFailure(BROWSER_UNAVAILABLE);
    co_return channel::ChannelValue(true);
}

}  // namespace vok::handoff
