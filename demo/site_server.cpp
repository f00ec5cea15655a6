/*
 * Serves the demo site over TLS on the loopback address, turning each HTTP request into a plain
 * SiteRequest and copying the SiteResponse back into Qt's types. serveSite splits the configured
 * origin into host and port, obtains a certificate for those names, and then builds the site, the
 * server and the handler. They are locals of serveSite and live as long as the event loop that
 * runs inside it. Setup problems detected here throw DemoError before that loop starts.
 */
#include "demo/site_server.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <charconv>
#include <cstdio>

#include "demo/market_site.h"
#include "demo/site_certificate.h"

namespace vok::demo {

namespace fs = std::filesystem;

namespace {

// The flush makes each line appear at once even when stdout is a pipe or a file, where it would
// otherwise wait in the buffer while the server runs.
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string methodName(QHttpServerRequest::Method method) {
    switch (method) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Head:
            return "HEAD";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Options:
            return "OPTIONS";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        case QHttpServerRequest::Method::Connect:
            return "CONNECT";
        case QHttpServerRequest::Method::Trace:
            return "TRACE";
        // Neither value names one concrete method. Listing them instead of a default lets the
        // compiler warn when the enum gains a value.
        case QHttpServerRequest::Method::Unknown:
        case QHttpServerRequest::Method::AnyKnown:
            break;
    }
    return "UNKNOWN";
}

// HTTP field names ignore case, so "content-type" matches too. The first match wins, and an absent
// header gives the same empty string as an empty one.
std::string header(const QHttpServerRequest& request, const QByteArray& name) {
    for (const auto& [key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value.toStdString();
        }
    }
    return {};
}

}  // namespace

OriginAddress originAddress(const std::string& origin) {
    constexpr std::string_view SCHEME = "https://";
    OriginAddress address;
    std::string_view rest = std::string_view(origin).substr(origin.starts_with(SCHEME) ? SCHEME.size() : 0);
    // The last colon counts as a port separator only when everything after it is a number that
    // fits 16 bits. "localhost:99999" overflows, so the whole text stays the host and the port
    // stays 443.
    const std::size_t colon = rest.rfind(':');
    if (colon != std::string_view::npos) {
        const std::string_view digits = rest.substr(colon + 1);
        std::uint16_t port = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty()) {
            address.port = port;
            rest = rest.substr(0, colon);
        }
    }
    address.host = std::string(rest);
    return address;
}

int serveSite(int argc, char** argv, DemoMarket& market, const ServeOptions& options) {
    // QCoreApplication keeps a reference to argc, which is satisfied here because the parameter
    // lives until serveSite returns.
    QCoreApplication app(argc, argv);
    if (!QSslSocket::supportsSsl()) {
        throw DemoError("This system's Qt has no TLS support, so the website cannot start.");
    }
    const OriginAddress origin = originAddress(market.config().origin);
    std::vector<std::string> names{"localhost"};
    // Keeps localhost from being listed twice, so names holds one or two entries.
    if (origin.host != "localhost") {
        names.push_back(origin.host);
    }
    const fs::path folder = options.stateDir / "website";
    const SiteCertificate tls = siteCertificate(folder, names);
    const QSslCertificate certificate(QByteArray::fromStdString(tls.certificatePem), QSsl::Pem);
    const QSslKey key(QByteArray::fromStdString(tls.keyPem), QSsl::Ec, QSsl::Pem);
    // Qt reports unreadable PEM through a null object rather than an exception, so both must be
    // tested.
    if (certificate.isNull() || key.isNull()) {
        throw DemoError("The website's certificate could not be read.");
    }

    MarketSite site(market, options.accept, options.stateDir / "requests", say);
    QHttpServer server;
    // No routes are registered, so every request lands in this handler and the site does the
    // routing. The lambda holds site by reference, so site must be declared before server in order
    // to be destroyed after it.
    server.setMissingHandler([&site](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
        const SiteResponse answer =
            site.handle(SiteRequest{methodName(request.method()), request.url().path().toStdString(),
                                    header(request, "Content-Type"), request.body().toStdString()});
        QHttpServerResponse response(QByteArray::fromStdString(answer.contentType),
                                     QByteArray::fromStdString(answer.body),
                                     static_cast<QHttpServerResponse::StatusCode>(answer.status));
        for (const auto& [name, value] : answer.headers) {
            response.addHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        }
        response.write(std::move(responder));
    });
    server.sslSetup(certificate, key);
    // An explicit 0 counts as a given value, so it reaches listen instead of the origin's port.
    // The port bound can then differ from wanted.
    const std::uint16_t wanted = options.port.value_or(origin.port);
    const quint16 port = server.listen(QHostAddress::LocalHost, wanted);
    // listen answers the bound port, and 0 only on failure.
    if (port == 0) {
        throw DemoError("The website could not listen on 127.0.0.1:" + std::to_string(wanted) +
                        " (is another one running?). Choose another port with --port N.");
    }
    say("[DEMO marketplace: demo keys from public phrases, nothing is broadcast]");
    say(std::string(tls.made ? "Made the website's certificate for " : "The website's certificate for ") +
        names.front() + (names.size() > 1 ? " and " + names.back() : std::string()) + " is in " +
        (folder / SITE_CERTIFICATE_FILE).string() + " (its private key, mode 0600, beside it).");
    say("Certificate SHA-256 fingerprint: " + tls.fingerprint);
    say("Your browser warns once that it does not know this certificate: compare the fingerprint it shows with "
        "this one before you go on.");
    say("Order page: " + market.config().origin + "/");
    say("Listening on 127.0.0.1:" + std::to_string(port) + " (this computer only). Stop it with Ctrl+C.");
    return QCoreApplication::exec();
}

}  // namespace vok::demo
