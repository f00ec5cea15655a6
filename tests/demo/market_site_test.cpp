// The demo website's pages without a network: the order page and the request
// download for the current request, approvals through the return page and the
// upload form going through the marketplace's verification, and the bad
// inputs a website receives, each refused in words with the order unchanged.
#include "demo/market_site.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "demo/market_documents.h"
#include "demo/site_upload.h"
#include "support/demo_fixture.h"
#include "support/scripted_buyer.h"

using namespace vok;
using core::Json;
namespace fs = std::filesystem;

namespace {

using demo::testing::readFile;
using demo::testing::returnLink;

// The leading dashes belong to the boundary itself. In a body each delimiter puts two more in
// front, and the closing one adds two at the end.
constexpr const char* BOUNDARY = "----WebKitFormBoundaryq1w2e3r4t5y6u7i8";

// The body Chromium sends for the order page's upload form.
demo::SiteRequest uploadOf(const std::string& file) {
    // The file's bytes stand unchanged between the blank line after the part's headers and the
    // line break before the closing delimiter. That break belongs to the delimiter, so an empty
    // string makes a part of zero bytes.
    return demo::SiteRequest{
        "POST", demo::SITE_UPLOAD, std::string("multipart/form-data; boundary=") + BOUNDARY,
        std::string("--") + BOUNDARY +
            "\r\nContent-Disposition: form-data; name=\"approval\"; "
            "filename=\"vok-buyer-public-approval.json\"\r\nContent-Type: application/json\r\n\r\n" +
            file + "\r\n--" + BOUNDARY + "--\r\n"};
}

demo::SiteRequest returnOf(const std::string& link) {
    // The whole link, origin and fragment included, travels as the plain text body.
    return demo::SiteRequest{"POST", demo::SITE_RETURN_PAGE, "text/plain;charset=UTF-8", link};
}

// The words as the answer shows them: a page escapes quotes and
// apostrophes, the return page's plain text does not.
std::string asShown(const std::string& words, const demo::SiteResponse& response) {
    // Testing for a prefix lets a charset follow the type. In a page "approval's" is looked for as
    // "approval&#39;s"; other characters a page might escape are not converted, so expected words
    // must not contain them.
    if (response.contentType.find("text/html") != 0) return words;
    std::string out;
    for (const char c : words) {
        out += c == '\'' ? std::string("&#39;") : c == '"' ? std::string("&quot;") : std::string(1, c);
    }
    return out;
}

// The name must match exactly, including case, and the first match wins. A missing header gives an
// empty string, so callers cannot tell it from an empty one.
std::string headerOf(const demo::SiteResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) return value;
    }
    return {};
}

class MarketSiteTest : public demo::testing::DemoFixture {
public:
    void SetUp() override {
        // The base goes first because the market and the site below are built from what it
        // provides.
        DemoFixture::SetUp();
        // Tests also call market() directly and expect to see the same order here, so the order's
        // state has to live outside this object.
        m_market.emplace(market());
        m_site = std::make_unique<demo::MarketSite>(*m_market, withdrawTo(), root / "requests",
                                                    [this](const std::string& line) { log.push_back(line); });
    }
    void TearDown() override {
        // The site was built on the market, so it is destroyed before it.
        m_site.reset();
        m_market.reset();
        DemoFixture::TearDown();
    }

    // The request goes straight to the handler, so neither a socket nor a running server takes
    // part.
    demo::SiteResponse get(const std::string& path) { return m_site->handle({"GET", path, "", ""}); }
    demo::SiteResponse send(const demo::SiteRequest& request) { return m_site->handle(request); }

    // The buyer's approval of the request the website offers now.
    Json approvalOfDownload() {
        // The request is taken from the site's download instead of the file on disk, so each
        // approval also tests that the download can be answered.
        const demo::SiteResponse download = get(demo::SITE_REQUEST_DOWNLOAD);
        EXPECT_EQ(download.status, 200);
        const fs::path file = root / "downloaded.json";
        // Binary mode keeps line ends as they are. The unnamed stream closes at the end of this
        // statement, so the file is complete before the buyer reads it.
        std::ofstream(file, std::ios::binary) << download.body;
        return buyer.answer(file, now);
    }
    // A new order, advanced through the return page to the stage.
    void orderAt(const std::string& stage) {
        (void)m_market->newOrder({}, root / "cli");
        // Each pass moves the order on by one stage, so the stage asked for must be the present
        // one or lie ahead.
        while (this->stage() != stage) {
            // The clock moves on before each approval, so no two steps of an order share one time.
            now += 1000;
            const demo::SiteResponse answer = send(returnOf(returnLink(approvalOfDownload())));
            // A refused approval leaves the stage as it was, and without this stop the loop would
            // not end. ASSERT leaves only this helper; the calling test goes on.
            ASSERT_EQ(answer.status, 200) << answer.body;
        }
    }
    [[nodiscard]] std::string stage() const { return m_market->currentOrder().at("stage").asUtf8(); }
    // The stored order is returned as its full text, so comparing two readings reveals a change to
    // any field.
    [[nodiscard]] std::string orderFile() const {
        return readFile(root / "state" / "orders" / (m_market->currentOrder().at("orderId").asUtf8() + ".json"));
    }

    demo::testing::ScriptedBuyer buyer;
    // The site's log lines in the order they were written, the newest last.
    std::vector<std::string> log;

private:
    std::optional<demo::DemoMarket> m_market;
    std::unique_ptr<demo::MarketSite> m_site;
};

}  // namespace

TEST_F(MarketSiteTest, TheOrderPageOffersTheCurrentRequestAndEveryStageIsAcceptedThroughTheSite) {
    (void)market().newOrder({}, root / "cli");
    // Each name is the stage expected after the approval. A new order starts at connect, so the
    // first pass goes from connect to contract and the fifth from withdrawal to done.
    for (const char* next : {"contract", "funding", "payout", "withdrawal", "done"}) {
        SCOPED_TRACE(next);
        const std::string current = stage();
        // The order is read before the approval is sent, so its code and request file belong to
        // the stage the page shows now.
        const Json order = market().currentOrder();
        const demo::SiteResponse page = get("/");
        ASSERT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("<span id=\"transfer-code\" class=\"code\">" + order.at("code").asUtf8()),
                  std::string::npos);
        EXPECT_NE(page.body.find("<strong id=\"order-stage\">" + current + "</strong>"), std::string::npos);
        // The download is the request file the marketplace wrote, with its name.
        const demo::SiteResponse download = get(demo::SITE_REQUEST_DOWNLOAD);
        EXPECT_EQ(download.body, readFile(order.at("requestFile").asUtf8()));
        EXPECT_EQ(headerOf(download, "Content-Disposition"),
                  "attachment; filename=\"vok-demo-" + current + "-request.json\"");
        now += 1000;
        // The funding consent comes back through the upload form, the rest
        // through the return page.
        const Json approval = approvalOfDownload();
        // Both ways in carry the same kind of approval, the upload as compact JSON and the return
        // page as a link, so one pass through the upload covers that path.
        const demo::SiteResponse answer =
            current == "funding" ? send(uploadOf(core::writeCompact(approval))) : send(returnOf(returnLink(approval)));
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(stage(), next);
        EXPECT_NE(answer.body.find(std::string(next) == "done" ? "The order is done." : "Next: on the order page"),
                  std::string::npos)
            << answer.body;
    }
    // A finished order has no request left to offer, so the download is not found.
    EXPECT_EQ(get(demo::SITE_REQUEST_DOWNLOAD).status, 404);
    EXPECT_NE(log.back().find("Approval by return link accepted: Withdrawal signature verified"), std::string::npos);
}

TEST_F(MarketSiteTest, BadInputsAreRefusedInWordsAndChangeNothing) {
    using Make = std::function<demo::SiteRequest(MarketSiteTest&)>;
    // The approval is taken by value, so the caller's stays intact. An A becomes B and any other
    // character becomes A, so the text always changes while its length stays the same, and the
    // refusal expected is the one for the signature.
    const auto flippedSignature = [](Json approval) {
        std::u16string signature = approval.at("signature").asString();
        signature[10] = signature[10] == u'A' ? u'B' : u'A';
        approval.set("signature", Json::string(signature));
        return approval;
    };
    const std::string linkPrefix = std::string(demo::DEMO_ORIGIN) + demo::RETURN_PATH;
    struct Row {
        const char* name;
        const char* stage;
        // A row holds a function instead of a finished request because the approval can only be
        // made once the fixture has been set up anew and the order has reached the row's stage.
        Make make;
        // 413 stands for input over a size limit, 422 for input that was read but is no valid
        // answer to the current request, and 400 for an upload without the form or without a file.
        int status;
        std::string words;  // in the answer
    };
    // The limits are tested from both sides. An upload of 24,000 spaces is within the limit and
    // fails as no approval with 422; one more space is refused for its size with 413.
    const Row rows[] = {
        {"the approval of an earlier stage", "contract",
         [](MarketSiteTest& t) {
             // The connect request file that newOrder wrote is still in this directory, while the
             // order has moved on to contract. The approval is properly signed but answers the
             // earlier request.
             return returnOf(returnLink(t.buyer.answer(t.root / "cli" / "vok-demo-connect-request.json", t.now)));
         },
         422,
         "This approval answers another request or order. Nothing was changed. The current request has transfer "
         "code "},
        {"a tampered signature, uploaded", "contract",
         [&](MarketSiteTest& t) { return uploadOf(core::writeCompact(flippedSignature(t.approvalOfDownload()))); }, 422,
         "The approval's signature does not verify. Nothing was changed."},
        {"a tampered signature, returned", "funding",
         [&](MarketSiteTest& t) { return returnOf(returnLink(flippedSignature(t.approvalOfDownload()))); }, 422,
         "The approval's signature does not verify. Nothing was changed."},
        {"an upload one byte over the approval limit", "contract",
         [](MarketSiteTest&) { return uploadOf(std::string(demo::MAX_UPLOADED_APPROVAL_BYTES + 1, ' ')); }, 413,
         "The uploaded file is larger than 24,000 bytes"},
        {"an upload body far over the limit", "contract",
         [](MarketSiteTest&) { return uploadOf(std::string(1'000'000, 'x')); }, 413,
         "The uploaded file is larger than 24,000 bytes"},
        {"an upload at the approval limit is read and checked", "contract",
         [](MarketSiteTest&) { return uploadOf(std::string(demo::MAX_UPLOADED_APPROVAL_BYTES, ' ')); }, 422,
         "This is not the signer's approval of the current request."},
        {"a return link one character over the limit", "contract",
         [&](MarketSiteTest&) {
             // Taking the prefix off the count makes the whole link exactly one character longer
             // than the limit; the next row drops that one and must get past the size check.
             return returnOf(linkPrefix + std::string(demo::MAX_RETURN_LINK_CHARS + 1 - linkPrefix.size(), 'a'));
         },
         413, "The return link is longer than 32,000 characters"},
        {"a return link at the limit is read and checked", "contract",
         [&](MarketSiteTest&) {
             return returnOf(linkPrefix + std::string(demo::MAX_RETURN_LINK_CHARS - linkPrefix.size(), 'a'));
         },
         422, "This is not the signer's approval of the current request."},
        {"a fragment that is not an approval", "contract",
         [&](MarketSiteTest&) { return returnOf(linkPrefix + "hello%20website"); }, 422,
         "This is not the signer's approval of the current request."},
        {"a return link for another origin", "contract",
         [](MarketSiteTest& t) {
             // The approval in this link is genuine and only the origin is exchanged, so the
             // refusal can only come from the origin.
             std::string link = returnLink(t.approvalOfDownload());
             return returnOf("https://evil.example" + link.substr(std::string(demo::DEMO_ORIGIN).size()));
         },
         422, "This is not the signer's approval of the current request."},
        {"a path that does not exist", "contract",
         [](MarketSiteTest&) {
             return demo::SiteRequest{"GET", "/market/orders", "", ""};
         },
         404, "This page does not exist on the demo marketplace."},
        {"a page asked with another method", "contract",
         [](MarketSiteTest&) {
             return demo::SiteRequest{"DELETE", "/", "", ""};
         },
         405, "This page does not take that kind of request."},
        {"an upload that did not come from the form", "contract",
         [](MarketSiteTest& t) {
             // The body is a genuine approval of the current request, so what is refused is the
             // way it was sent, not its content.
             return demo::SiteRequest{"POST", demo::SITE_UPLOAD, "application/json",
                                      core::writeCompact(t.approvalOfDownload())};
         },
         400, "This upload did not come from the order page's form."},
        {"the form sent without a file", "contract", [](MarketSiteTest&) { return uploadOf(""); }, 400,
         "Choose the approval file saved with \"Save approval file instead\" first."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The framework has already run SetUp once before the test body, so that state is cleared
        // first. Every row then starts with a fresh order, and the framework's own TearDown clears
        // up after the last row.
        TearDown();
        SetUp();
        orderAt(row.stage);
        // The request is made before the order file is read, because making it may use the site.
        // Only the sending then lies between the two readings.
        const demo::SiteRequest request = row.make(*this);
        const std::string before = orderFile();
        const std::string code = market().currentOrder().at("code").asUtf8();
        const demo::SiteResponse answer = send(request);
        EXPECT_EQ(answer.status, row.status);
        EXPECT_NE(answer.body.find(asShown(row.words, answer)), std::string::npos) << answer.body;
        // The code is known only once the order exists, so it cannot stand in the row's words and
        // is checked here against the current order's.
        if (std::string(row.name) == "the approval of an earlier stage") {
            EXPECT_NE(answer.body.find(code + ": download it from the order page"), std::string::npos) << answer.body;
        }
        EXPECT_EQ(orderFile(), before);
        EXPECT_EQ(stage(), row.stage);
        // Refusals must carry the policy header as well, not only the pages that succeed.
        EXPECT_FALSE(headerOf(answer, "Content-Security-Policy").empty());
    }
}

TEST_F(MarketSiteTest, PagesLoadNothingFromOutsideTheSite) {
    orderAt("contract");
    // The last path does not exist, so the error page is held to the same rules as the pages, the
    // script and the style sheet.
    for (const char* path : {"/", demo::SITE_RETURN_PAGE, "/market/signer-return.js", "/market/site.css", "/x"}) {
        SCOPED_TRACE(path);
        const demo::SiteResponse page = get(path);
        // Position 0 means the policy has to begin with these words: nothing may load by default,
        // and scripts may come only from the site itself.
        EXPECT_EQ(headerOf(page, "Content-Security-Policy").find("default-src 'none'; script-src 'self'; "), 0U);
        EXPECT_EQ(headerOf(page, "X-Content-Type-Options"), "nosniff");
        // The search covers the whole body, so even an absolute address shown as plain text would
        // fail the test.
        EXPECT_EQ(page.body.find("http://"), std::string::npos);
        EXPECT_EQ(page.body.find("https://"), std::string::npos);
    }
}

TEST(UploadedFile, TakesTheOneApprovalPartOfTheForm) {
    const std::string type = std::string("multipart/form-data; boundary=") + BOUNDARY;
    // The opening ends with the blank line that closes the part's headers, so whatever follows it
    // is the file.
    const std::string open = std::string("--") + BOUNDARY +
                             "\r\nContent-Disposition: form-data; name=\"approval\"; "
                             "filename=\"a.json\"\r\n\r\n";
    const std::string close = std::string("\r\n--") + BOUNDARY + "--\r\n";
    struct Row {
        const char* name;
        std::string contentType;
        std::string body;
        std::optional<std::string> file;
    };
    // In the quoted-boundary row the file has a line break of its own. Only the break directly
    // before the delimiter is cut off, so all four characters of it must come back.
    const Row rows[] = {
        {"the form's one file", type, open + "{\"a\":1}" + close, "{\"a\":1}"},
        {"a quoted boundary", std::string("multipart/form-data; boundary=\"") + BOUNDARY + "\"",
         open + "x\r\ny" + close, "x\r\ny"},
        {"no closing delimiter", type, open + "{}", std::nullopt},
        {"a second part after it", type,
         open + "{}\r\n--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nz" + close,
         std::nullopt},
        {"another field's name", type,
         std::string("--") + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\n{}" + close,
         std::nullopt},
        {"not a form upload", "text/plain", open + "{}" + close, std::nullopt},
        {"no boundary", "multipart/form-data", open + "{}" + close, std::nullopt},
        {"another boundary", "multipart/form-data; boundary=abc", open + "{}" + close, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The optionals are compared as a whole, so a refused body must give no value at all; an
        // empty file would not count as a refusal.
        EXPECT_EQ(demo::uploadedFile(row.contentType, row.body), row.file);
    }
}
