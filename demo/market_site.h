// The demo marketplace as a website: the order page, the request download,
// the approval upload and the signer's return page, answered for one request
// at a time from the demo marketplace's current order. Every approval goes
// through DemoMarket::accept, the same verification as the accept command.
// No network here: the server (demo/site_server.h) hands each request in and
// writes the answer out, so the pages and their refusals are testable alone.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "demo/demo_market.h"

namespace vok::demo {

// The largest approval file the upload form takes, in bytes of UTF-8 (the
// signer's own approval limit).
inline constexpr std::size_t MAX_UPLOADED_APPROVAL_BYTES = 24'000;
// The largest upload body, in bytes: the approval and the form's framing.
inline constexpr std::size_t MAX_UPLOAD_BODY_BYTES = MAX_UPLOADED_APPROVAL_BYTES + 4'096;
// The longest return link the return page hands on, in characters (the
// signer's own return link limit; the link is ASCII, one byte a character).
inline constexpr std::size_t MAX_RETURN_LINK_CHARS = 32'000;

inline constexpr const char* SITE_RETURN_PAGE = "/market/signer-return";
inline constexpr const char* SITE_REQUEST_DOWNLOAD = "/market/request";
inline constexpr const char* SITE_UPLOAD = "/market/approval";

struct SiteRequest {
    std::string method;       // "GET", "POST", ...
    std::string path;         // the path alone, without query or fragment
    std::string contentType;  // the Content-Type header, "" when none
    std::string body;
};

struct SiteResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // besides the content type
};

class MarketSite {
public:
    // market answers every approval; options are what accept needs beyond the
    // approval (the payout decision and the withdrawal's address and fee);
    // requestDir is where the next request files are written; log receives
    // one line for every approval received, accepted or refused.
    MarketSite(DemoMarket& market, AcceptOptions options, std::filesystem::path requestDir,
               std::function<void(const std::string&)> log);

    // The answer to one request. Never throws: every refusal is a page (or,
    // for the return page's script, a text) that says why, and changes
    // nothing.
    [[nodiscard]] SiteResponse handle(const SiteRequest& request);

private:
    [[nodiscard]] SiteResponse orderPage() const;
    [[nodiscard]] SiteResponse download() const;
    [[nodiscard]] SiteResponse upload(const SiteRequest& request);
    [[nodiscard]] SiteResponse returned(const SiteRequest& request);
    // Accepts one approval text; answers whether it was accepted and the
    // verdict in words.
    [[nodiscard]] std::pair<bool, std::string> verdict(std::string_view answer, const std::string& via);

    DemoMarket& m_market;
    AcceptOptions m_options;
    std::filesystem::path m_requestDir;
    std::function<void(const std::string&)> m_log;
};

}  // namespace vok::demo
