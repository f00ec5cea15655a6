/*
 * Answers one website request at a time by matching path and method, builds the page or text from
 * the market's current order, and turns exceptions into error answers. The order page and the
 * download ask the market for the order on each request, so no copy of it is kept between
 * requests. Approvals come in by two ways, an uploaded file or a posted return link; each has its
 * own size checks, and both then meet in verdict, which calls the market and words the outcome.
 * The stage name links the parts: it gives the step number, the wording and the download's file
 * name.
 */
#include "demo/market_site.h"

#include <array>
#include <exception>

#include "core/json.h"
#include "core/sha.h"
#include "demo/market_documents.h"
#include "demo/site_upload.h"

namespace vok::demo {

using core::Json;
namespace fs = std::filesystem;

namespace {

// The content policy below allows styles and scripts from this website but no inline ones, so each
// has its own address, used both in the page markup and in the routing of handle.
constexpr const char* STYLE_PATH = "/market/site.css";
constexpr const char* SCRIPT_PATH = "/market/signer-return.js";
// The leading space lets this follow a finished sentence directly.
constexpr const char* NOTHING_CHANGED = " Nothing was changed.";

// Everything the pages load comes from this website: no outside script,
// style, picture or form target, no framing.
constexpr const char* CONTENT_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

// The class names are shared with the markup: message and the return script set accepted or
// refused, and the order page uses code and button. Rename them in all of these places together.
constexpr const char* STYLE = R"(body { font-family: sans-serif; margin: 0; background: #f3f6f4; color: #1b2420; }
header { background: #205a48; color: #fff; padding: 12px 24px; }
header p { margin: 4px 0 0; font-size: 14px; }
main { max-width: 760px; margin: 0 auto; padding: 16px 24px; }
section { background: #fff; border: 1px solid #c9d6cf; border-radius: 6px; padding: 12px 16px; margin: 12px 0; }
h1 { font-size: 22px; margin: 0; }
h2 { font-size: 18px; margin: 0 0 8px; }
.code { font-family: monospace; font-size: 24px; letter-spacing: 1px; }
.accepted { color: #1c6b3a; }
.refused { color: #a3231b; }
pre { white-space: pre-wrap; word-break: break-all; font-size: 13px; }
a.button, button { display: inline-block; background: #205a48; color: #fff; padding: 8px 14px; border: 0;
  border-radius: 4px; text-decoration: none; font-size: 15px; cursor: pointer; }
)";

// The return page's script: the approval travels in the link's fragment,
// which the browser never sends; the script posts the whole link to the
// website, shows the verdict, and takes the approval out of the address bar
// so that reloading the page does not send it again.
constexpr const char* SCRIPT = R"('use strict';
(async () => {
  const heading = document.getElementById('return-heading');
  const verdict = document.getElementById('return-verdict');
  if (location.hash.length <= 1) {
    heading.textContent = 'No approval in this link';
    verdict.textContent = 'Open this page with the signer\'s "Return approval to website".';
    return;
  }
  const link = location.href;
  try {
    const answer = await fetch('/market/signer-return', {
      method: 'POST', headers: {'Content-Type': 'text/plain'}, body: link, cache: 'no-store'});
    const text = await answer.text();
    heading.textContent = answer.ok ? 'Approval received' : 'Approval refused';
    heading.className = answer.ok ? 'accepted' : 'refused';
    verdict.textContent = text;
  } catch (e) {
    heading.textContent = 'The website did not answer';
    verdict.textContent = 'Is vok-demo-market serve still running? Nothing was sent.';
  }
  history.replaceState(null, '', location.pathname);
})();
)";

// Replaces the five characters that have a meaning in HTML text and quoted attributes. The input
// is read once, so an ampersand written by one replacement is not replaced again. Text that was
// already escaped would be escaped twice, so call this once, where the text enters the markup.
std::string html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Wraps content in the frame shared by the pages. The title is escaped here, but content goes in
// as it is because it carries markup, so callers must pass order data and messages through html
// first.
SiteResponse page(int status, const std::string& title, const std::string& content) {
    SiteResponse response;
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    response.body = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html(title) +
                    " - VOK demo marketplace</title><link rel=\"stylesheet\" href=\"" + STYLE_PATH +
                    "\"></head><body><header><h1>VOK demo marketplace</h1><p>DEMO: demo keys from public phrases; "
                    "nothing is broadcast and no coins move.</p></header><main>" +
                    content + "</main></body></html>\n";
    return response;
}

// Shows one outcome with a link back to the order page. Title and text are escaped here, so
// callers pass plain words. The status also picks the heading's colour: 200 is shown as accepted,
// 409 or 422 as refused.
SiteResponse message(int status, const std::string& title, const std::string& text) {
    return page(status, title,
                "<section><h2 id=\"verdict-heading\" class=\"" + std::string(status < 300 ? "accepted" : "refused") +
                    "\">" + html(title) + "</h2><p id=\"verdict\">" + html(text) +
                    "</p><p><a id=\"back-to-order\" href=\"/\">Back to the order page</a></p></section>");
}

// The text is not escaped, because it is sent as plain text and the nosniff header added in handle
// tells the browser to keep to that type. The style and script branches replace the content type
// afterwards.
SiteResponse plain(int status, std::string text) {
    SiteResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = std::move(text);
    return response;
}

// Amounts are read through here too: they are text members, so they are printed as stored, without
// a number conversion.
std::string text(const Json& object, std::string_view member) {
    return object.at(member).asUtf8();
}

// The position in this list is the step number. The order page writes "of 5" out by hand and
// askedFor has a branch for each name, so a change to the list needs changes there as well.
constexpr std::array<const char*, 5> STAGES = {"connect", "contract", "funding", "payout", "withdrawal"};

// Gives 1 to 5 for a listed stage, such as 3 for funding at index 2, and 0 for any other name.
// Callers take 0 to mean that the order has no request left to sign.
int stepOf(const std::string& stage) {
    for (std::size_t i = 0; i < STAGES.size(); ++i) {
        if (stage == STAGES[i]) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

// What the website asks the buyer to sign at a stage, in plain words.
std::string askedFor(const Json& order, const std::string& stage) {
    if (stage == "connect") {
        return "Connect your signer to this order. The signer sends the website your public identity key and "
               "confirms that your backup restores it. Nothing is signed for a payment.";
    }
    if (stage == "contract") {
        return "Approve the agreement: the order's terms, the buyer's, seller's and market's keys, and the escrow "
               "that will hold the deposit. This approval does not sign or send a payment.";
    }
    // The deposit comes from the contract, while the payout and withdrawal branches look into the
    // request, so each part is read only at the stage that shows it. The sentence is returned
    // unescaped and orderPage escapes it.
    if (stage == "funding") {
        return "Authorize the deposit terms: an exact deposit of " + text(order.at("contract"), "totalDepositSats") +
               " sats into the escrow. It does not send payment; the demo simulates the deposit.";
    }
    if (stage == "payout") {
        const Json& decision = order.at("request").at("decision");
        return "Sign the exact payout (" + text(decision, "scenario") +
               "): your partial signature on the transaction that pays out the escrow. It can spend only "
               "together with a second signature, which the demo's other party adds.";
    }
    if (stage == "withdrawal") {
        const Json& w = order.at("request").at("withdrawal");
        return "Sign the withdrawal to your wallet: " + text(w, "outputSats") + " sats to " + text(w, "destination") +
               ", network fee " + text(w, "feeSats") + " sats. Compare the whole address with your wallet's.";
    }
    // Any name outside the five stages ends here, which agrees with the 0 from stepOf.
    return "The order is done: every approval was verified. Nothing was broadcast.";
}

std::string withThousands(std::size_t n) {
    std::string digits = std::to_string(n);
    // Commas go in from the right, so an insertion does not shift the positions still to come. For
    // 24000 the first position is 5 - 3 = 2, giving 24,000, and the next is -1, which ends the
    // loop. The index is signed because short numbers start at or below zero: 500 starts at 0 and
    // gets no comma.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
        digits.insert(static_cast<std::size_t>(i), ",");
    }
    return digits;
}

}  // namespace

// The market is held by reference and must outlive this object. The options, folder and log
// function are kept here and used again for each approval.
MarketSite::MarketSite(DemoMarket& market, AcceptOptions options, fs::path requestDir,
                       std::function<void(const std::string&)> log)
    : m_market(market), m_options(std::move(options)), m_requestDir(std::move(requestDir)), m_log(std::move(log)) {}

SiteResponse MarketSite::handle(const SiteRequest& request) {
    SiteResponse response;
    // HEAD takes the same branches as GET and gets the same response, body included.
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool post = request.method == "POST";
    try {
        if (request.path == "/" && get) {
            response = orderPage();
        } else if (request.path == SITE_REQUEST_DOWNLOAD && get) {
            response = download();
        } else if (request.path == SITE_UPLOAD && post) {
            response = upload(request);
        } else if (request.path == SITE_RETURN_PAGE && get) {
            // The two return ids are the ones the script looks up. The script element comes after
            // the section, so both elements exist when it runs.
            response = page(200, "Returning your approval",
                            "<section><h2 id=\"return-heading\">Sending your approval to the website…</h2><p "
                            "id=\"return-verdict\"></p><p><a id=\"back-to-order\" href=\"/\">Back to the order "
                            "page</a></p></section><script src=\"" +
                                std::string(SCRIPT_PATH) + "\"></script>");
        } else if (request.path == SITE_RETURN_PAGE && post) {
            response = returned(request);
        } else if (request.path == STYLE_PATH && get) {
            response = plain(200, STYLE);
            // The exact type matters: with nosniff set, a browser refuses a stylesheet that is
            // labelled as plain text.
            response.contentType = "text/css; charset=utf-8";
        } else if (request.path == SCRIPT_PATH && get) {
            response = plain(200, SCRIPT);
            response.contentType = "text/javascript; charset=utf-8";
        } else if (request.path == "/" || request.path == SITE_REQUEST_DOWNLOAD || request.path == SITE_UPLOAD ||
                   request.path == SITE_RETURN_PAGE || request.path == STYLE_PATH || request.path == SCRIPT_PATH) {
            // Reached when the path is known but no branch above took the method, such as PUT on
            // the order page. An unknown path gets the 404 below.
            response = message(405, "Not allowed", "This page does not take that kind of request.");
            response.headers.emplace_back("Allow", request.path == SITE_UPLOAD ? "POST" : "GET");
        } else {
            response = message(404, "Page not found", "This page does not exist on the demo marketplace.");
        }
    } catch (const DemoError& error) {
        // The text of a DemoError is shown to the user, whereas the handler below gives fixed
        // words and leaves the exception's own text out.
        response = message(409, "No order", error.what());
    } catch (const std::exception&) {
        response = message(500, "Something went wrong", "The page could not be made." + std::string(NOTHING_CHANGED));
    }
    // These are added after the handlers, so refusals and error pages carry them just like normal
    // pages.
    response.headers.emplace_back("Content-Security-Policy", CONTENT_POLICY);
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    // An accepted approval can change the stage and the transfer code, so a stored copy of a page
    // or request could show an old one.
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

SiteResponse MarketSite::orderPage() const {
    // Stage, code and amounts are taken from this one copy, so the sections built from it agree
    // with each other.
    const Json order = m_market.currentOrder();
    const std::string stage = text(order, "stage");
    const int step = stepOf(stage);
    std::string content = "<section><h2 id=\"order-title\">" + html(text(order.at("terms").at("listing"), "title")) +
                          "</h2><p>Order <span id=\"order-id\">" + html(text(order, "orderId")) + "</span>, price " +
                          html(text(order.at("terms"), "sellerPriceSats")) + " sats.</p><p>" +
                          (step > 0 ? "Step " + std::to_string(step) + " of 5: " : std::string("Stage: ")) +
                          "<strong id=\"order-stage\">" + html(stage) + "</strong></p><p id=\"order-asks\">" +
                          html(askedFor(order, stage)) + "</p></section>";
    // With step 0 there is nothing to sign, so the download and upload sections are left out and
    // just the summary and the details remain.
    if (step > 0) {
        // The download's Content-Disposition header builds the same name, for example
        // vok-demo-payout-request.json. Keep the two alike, since the page tells the user which
        // file to open.
        const std::string file = "vok-demo-" + stage + "-request.json";
        content +=
            "<section><h2>1. Download the request</h2><p>Transfer code: <span id=\"transfer-code\" "
            "class=\"code\">" +
            html(text(order, "code")) +
            "</span></p><p>The signer shows the same code when it reviews this request: compare them "
            "before you approve.</p><p><a id=\"download-request\" class=\"button\" href=\"" +
            std::string(SITE_REQUEST_DOWNLOAD) + "\" download=\"" + html(file) +
            "\">Download signer request</a></p><p>In the signer, press \"Open order request from "
            "website\" and choose the downloaded " +
            html(file) +
            ". After approving, press \"Return approval to website\": this website's return page opens "
            "and says whether it accepted the approval.</p></section>"
            "<section><h2>2. Or upload a saved approval</h2><form id=\"upload-form\" method=\"post\" "
            "action=\"" +
            std::string(SITE_UPLOAD) +
            "\" enctype=\"multipart/form-data\"><p><label for=\"upload-file\">Approval file saved with \"Save "
            "approval file instead\":</label> <input id=\"upload-file\" type=\"file\" name=\"approval\" "
            "accept=\".json,application/json\"></p><p><button id=\"upload-submit\" type=\"submit\">Upload "
            "approval</button></p></form></section>";
    }
    std::string details;
    for (const std::string& line : m_market.status().lines) {
        // Each line is escaped before the newline is added, and the pre element keeps the line
        // breaks.
        details += html(line) + "\n";
    }
    content += "<section><h2>Details</h2><pre id=\"order-details\">" + details + "</pre></section>";
    return page(200, "Order", content);
}

SiteResponse MarketSite::download() const {
    const Json order = m_market.currentOrder();
    const std::string stage = text(order, "stage");
    // This check also limits the stage to the five fixed names, so it can go into the quoted file
    // name below without escaping.
    if (stepOf(stage) == 0) {
        return message(404, "No request", "The order is done: there is no request to download.");
    }
    SiteResponse response;
    response.contentType = "application/json";
    // The order's request is wrapped in a transfer envelope before it is written out. The status
    // stays at its default of 200.
    response.body = core::writeCompact(transferEnvelope(m_market.config(), order.at("request")));
    response.headers.emplace_back("Content-Disposition",
                                  "attachment; filename=\"vok-demo-" + stage + "-request.json\"");
    return response;
}

SiteResponse MarketSite::upload(const SiteRequest& request) {
    // Both size checks below share this text, which names the limit for the file (24,000 bytes),
    // not the larger one for the whole body.
    const std::string tooLarge = "The uploaded file is larger than " + withThousands(MAX_UPLOADED_APPROVAL_BYTES) +
                                 " bytes, more than any signer approval." + NOTHING_CHANGED;
    // Checked before parsing, so an oversized body is never searched for its file part. The limit
    // is 24,000 + 4,096 = 28,096 bytes.
    if (request.body.size() > MAX_UPLOAD_BODY_BYTES) {
        m_log("Upload refused: " + std::to_string(request.body.size()) + " bytes.");
        return message(413, "Approval refused", tooLarge);
    }
    const std::optional<std::string> file = uploadedFile(request.contentType, request.body);
    // No value means that no file could be taken from the body, while an empty file, handled next,
    // means the form came without content. The user gets different advice for each.
    if (!file) {
        return message(400, "Approval refused",
                       "This upload did not come from the order page's form." + std::string(NOTHING_CHANGED));
    }
    if (file->empty()) {
        return message(
            400, "Approval refused",
            "Choose the approval file saved with \"Save approval file instead\" first." + std::string(NOTHING_CHANGED));
    }
    // The body limit leaves room for the form's framing, so a file of 26,000 bytes can pass the
    // first check and is stopped here. A file of exactly 24,000 bytes is allowed.
    if (file->size() > MAX_UPLOADED_APPROVAL_BYTES) {
        m_log("Upload refused: " + std::to_string(file->size()) + " bytes.");
        return message(413, "Approval refused", tooLarge);
    }
    // A refused approval answers 422, apart from the 400 and 413 above, which are given before the
    // market sees the file.
    const auto [accepted, words] = verdict(*file, "upload");
    return message(accepted ? 200 : 422, accepted ? "Approval received" : "Approval refused", words);
}

SiteResponse MarketSite::returned(const SiteRequest& request) {
    const std::string& link = request.body;
    // The link contains the approval, so the log gets its length and hash instead of the text.
    // This comes before the length check, so links that are too long leave a line too.
    m_log("Return link received: " + std::to_string(link.size()) + " characters, SHA-256 " +
          core::hex(core::sha256(link)) + ".");
    if (link.size() > MAX_RETURN_LINK_CHARS) {
        return plain(413, "The return link is longer than " + withThousands(MAX_RETURN_LINK_CHARS) +
                              " characters, more than the signer sends." + NOTHING_CHANGED);
    }
    const auto [accepted, words] = verdict(link, "return link");
    // The script reads the status to choose its heading and shows the body as text, so the answer
    // is plain text rather than a page.
    return plain(accepted ? 200 : 422, words);
}

// The shared end of both entrances: answer is either the file's text or the whole return link, and
// via only names the entrance in the log. Exceptions from the market become a refusal in words, so
// callers need to look at nothing but the pair.
std::pair<bool, std::string> MarketSite::verdict(std::string_view answer, const std::string& via) {
    std::pair<bool, std::string> result;
    try {
        const CommandOutput out = m_market.accept(answer, m_requestDir, m_options);
        // Read after accept, so the stage and code named in the answer are those the order stands
        // at now, not those of the request just approved.
        const Json order = m_market.currentOrder();
        const std::string stage = text(order, "stage");
        std::string next = stepOf(stage) > 0 ? " Next: on the order page, download the signer request for the " +
                                                   stage + " (transfer code " + text(order, "code") + ")."
                                             : " The order is done. Nothing was broadcast.";
        // The first output line of accept serves as the verdict, followed by the next step.
        result = {true, out.lines.front() + next};
    } catch (const EarlierRequestError& error) {
        // The approval belongs to an earlier request, so the answer adds the current transfer code
        // to help the user find the right one.
        result = {false, error.reason() + " The current request has transfer code " + error.currentCode() +
                             ": download it from the order page and approve that one."};
    } catch (const DemoError& error) {
        result = {false, error.what()};
    } catch (const std::exception&) {
        result = {false, "The approval could not be checked." + std::string(NOTHING_CHANGED)};
    }
    // One line for either outcome, with the same words the user gets.
    m_log("Approval by " + via + (result.first ? " accepted: " : " refused: ") + result.second);
    return result;
}

}  // namespace vok::demo
