/*
 * Plays the website, the seller and the market for one demo order, so that a buyer can walk
 * through the signer offline. The order is a JSON document in the state folder and moves through
 * the stages connect, contract, funding, payout, withdrawal and done. accept() loads it, checks
 * the buyer's answer against the stored request, builds the next request and hands it to issue(),
 * which runs the self-check, writes the request file and then saves the order. Commands share
 * nothing but these files, so a step that throws before the save leaves the saved stage as it was
 * and can be repeated. refresh() issues the current stage's request again, and status() just
 * reads.
 */
#include "demo/demo_market.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "core/field_checks.h"
#include "core/sha.h"
#include "core/utf.h"
#include "demo/market_documents.h"
#include "demo/payout_documents.h"
#include "review/bech32.h"
#include "review/production_contract.h"
#include "review/production_funding.h"
#include "review/production_spend.h"
#include "review/production_withdrawal.h"
#include "review/review_inputs.h"

namespace vok::demo {

using core::Json;
namespace fs = std::filesystem;

namespace {

// Written into the state file and compared when it is loaded, so changing this text makes
// currentOrder() refuse orders saved before the change.
constexpr const char* ORDER_SCHEMA = "vok-demo-order-v1";
constexpr const char* NO_ORDER = "No current order. Start one with: vok-demo-market new";
constexpr const char* SELF_CHECK_FAILED =
    "Self-check failed: the signer would refuse this request, so it was not written.";
constexpr const char* STATE_UNREADABLE = "The order's state file could not be read.";
constexpr const char* WRITE_FAILED = "A file could not be written. Nothing was changed.";

namespace stage {
// These words are stored in the state file and printed by status(). Renaming one strands saved
// orders, because accept() and refresh() compare the stored text and would find no matching stage.
constexpr const char* CONNECT = "connect";
constexpr const char* CONTRACT = "contract";
constexpr const char* FUNDING = "funding";
constexpr const char* PAYOUT = "payout";
constexpr const char* WITHDRAWAL = "withdrawal";
constexpr const char* DONE = "done";
}  // namespace stage

// The order id form: 8-4-4-4-12 lowercase hex digits.
bool isOrderId(std::string_view id) {
    // 36 is 32 hex digits plus 4 dashes. The id becomes a file name in orderPath(), so this check
    // also keeps slashes and dots from the current file out of the path.
    if (id.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = id[i];
        // At 8, 13, 18 and 23 nothing but a dash passes, elsewhere nothing but a lowercase hex
        // digit. An uppercase "A" is refused, so one order cannot be named by two spellings.
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The SHA-256 of the phrase is used directly as the private key, so a phrase gives the same key in
// every run. The PrivateKey constructor throws if the digest is zero or not below the group order.
core::PrivateKey keyFromPhrase(std::string_view phrase) {
    const core::Digest32 d = core::sha256(phrase);
    return core::PrivateKey(d);
}

// Writes the whole text to a temporary file beside the path, flushes it to
// disk and renames it over the path, so a reader sees the old file or the new
// one, never a part.
void writeAtomically(const fs::path& path, std::string_view text) {
    // The temporary file sits in the target's own folder because rename() replaces a file
    // atomically only within one filesystem. mkstemp() overwrites the six X characters in place,
    // so the string must be mutable.
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        throw DemoError(WRITE_FAILED);
    }
    // write() may take fewer bytes than it was given, so the loop goes on from what is done: of 10
    // bytes, a first call may take 6 and the next the other 4. A result of 0 or below ends the
    // loop as a failure. An empty text skips the loop.
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    // mkstemp() creates the file readable by its owner alone, so the mode is widened here. The
    // fsync comes before the rename; otherwise a crash could leave the final name on a file whose
    // contents never reached the disk.
    ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    // close() stands on the left of && so that it runs even after an earlier failure. Its own
    // error counts too, since a delayed write error may first show up there.
    ok = (::close(fd) == 0) && ok;
    // After a failed write the rename is not tried. In both failure cases the temporary file is
    // removed and the file at the path keeps its old contents.
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw DemoError(WRITE_FAILED);
    }
    // Syncing the folder makes the rename itself last through a crash. Errors are ignored here
    // because the new file is already in place. A bare file name has an empty parent path, which
    // means the working directory.
    const int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// A file that cannot be opened is reported as having no order, which is the normal state before
// the first save has created the current file.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw DemoError(NO_ORDER);
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A folder that already exists is not an error for create_directories(), so callers can run this
// before each write.
void makeFolder(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        throw DemoError(WRITE_FAILED);
    }
}

std::string text(const Json& object, std::string_view member) {
    return object.at(member).asUtf8();
}

// The buyer's next step in the signer, for a request file.
std::vector<std::string> signerSteps(const fs::path& file, const std::string& code) {
    return {
        "In the signer: unlock, press \"Open order request from website\" and choose",
        "  " + file.string(),
        "Check that the signer shows the transfer code " + code + ", tick both boxes and approve.",
        "Then press \"Save approval file instead\" and run:",
        "  vok-demo-market accept vok-buyer-public-approval.json",
    };
}

// The approval schema the signer answers each waiting stage with.
const char* approvalSchemaOf(std::string_view current) {
    if (current == stage::CONNECT) return SELECTION_SCHEMA;
    if (current == stage::CONTRACT) return "vok-production-contract-proof-v1";
    if (current == stage::FUNDING) return "vok-production-funding-proof-v1";
    if (current == stage::PAYOUT) return "vok-production-spend-signed-v2";
    if (current == stage::WITHDRAWAL) return "vok-order-withdrawal-signed-v1";
    return "";
}

// Whether the approval is one the signer makes for another stage than the
// current one: the answer to a request already passed.
bool answersAnotherStage(const Json& approval, std::string_view current) {
    // An answer that is no object, or has no text schema, gives false here and is left to the
    // current stage's own check to refuse.
    const Json* schema = approval.isObject() ? approval.find("schema") : nullptr;
    if (schema == nullptr || !schema->isString()) {
        return false;
    }
    const std::string name = schema->asUtf8();
    // Compares with each waiting stage except the current one, later stages as well as earlier
    // ones. At stage done no entry is skipped, so all five approval schemas count as belonging
    // elsewhere.
    for (const char* waiting : {stage::CONNECT, stage::CONTRACT, stage::FUNDING, stage::PAYOUT, stage::WITHDRAWAL}) {
        if (waiting != current && name == approvalSchemaOf(waiting)) {
            return true;
        }
    }
    return false;
}

// "10:42" in local time.
std::string localClock(std::int64_t ms) {
    // The fraction of a second is dropped, which a display in minutes never shows. "%H:%M" needs
    // five characters and the terminator. If the time cannot be converted the result is "?", so
    // status() can still print its line.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    char out[16] = {};
    if (::localtime_r(&seconds, &local) == nullptr || std::strftime(out, sizeof out, "%H:%M", &local) == 0) {
        return "?";
    }
    return out;
}

// The word returned picks the branch in selfCheck(), names the request file and appears in the
// printed text. A schema not matched here counts as funding, so a new kind of request needs its
// own branch, or it would go to the funding parser.
std::string requestKind(const Json& request) {
    const std::string schema = text(request, "schema");
    if (schema == CONNECT_REQUEST_SCHEMA) {
        return "connect";
    }
    if (schema == "vok-production-contract-request-v1") {
        return "contract";
    }
    if (schema == SPEND_REQUEST_SCHEMA) {
        return "payout";
    }
    if (schema == ORDER_WITHDRAWAL_SCHEMA) {
        return "withdrawal";
    }
    return "funding";
}

// These values are copied into the state file when an order is made, and termsOf() reads them back
// from there. Editing them therefore affects new orders and not one already under way.
demo::Listing demoListing() {
    return Listing{
        Json::string("demo-listing-1"),
        Json::string("demo-seller-1"),
        Json::string("DE"),
        Json::object({{"carrier", Json::string("DHL")}, {"service", Json::string("parcel")}}),
        Json::object({{"version", Json::string("platform-fee-v2")},
                      {"basisPoints", Json::integer(0)},
                      {"paidBy", Json::string("nobody")},
                      {"tiers", Json::array()}}),
        Json::string("Demo order: hand-made oak chair"),
        Json::string("A demo listing of the offline demo marketplace. Nothing is shipped and no coins move."),
        Json::string("Delivery within 14 days. Returns accepted within 30 days if unused."),
    };
}

// The inverse of the listing part of termsOf(): a member added or renamed here must change there
// too, or a saved order can no longer be rebuilt.
Json listingJson(const Listing& l) {
    return Json::object({{"listingId", l.listingId},
                         {"sellerProfileId", l.sellerProfileId},
                         {"destinationCountry", l.destinationCountry},
                         {"shipping", l.shipping},
                         {"platformFeePolicy", l.platformFeePolicy},
                         {"title", l.title},
                         {"description", l.description},
                         {"terms", l.terms}});
}

// Rebuilds the terms from the saved order. The two amounts are stored as decimal strings and the
// revision as a JSON integer, as newOrder() writes them. The keys are not filled in; accept() adds
// them once the buyer's key is known.
OrderTerms termsOf(const Json& order) {
    const Json& t = order.at("terms");
    const Json& l = t.at("listing");
    OrderTerms terms;
    terms.orderId = text(order, "orderId");
    terms.revision = t.at("revision").asInteger();
    terms.accountBindingHash = text(t, "accountBindingHash");
    terms.paymentMode = text(t, "paymentMode");
    terms.sellerPriceSats = std::stoull(text(t, "sellerPriceSats"));
    terms.buyerFeeReserveSats = std::stoull(text(t, "buyerFeeReserveSats"));
    terms.listing =
        Listing{l.at("listingId"),         l.at("sellerProfileId"), l.at("destinationCountry"), l.at("shipping"),
                l.at("platformFeePolicy"), l.at("title"),           l.at("description"),        l.at("terms")};
    return terms;
}

// Runs the signer's own payout parser and drops the result: what matters is whether it throws. The
// expected hashes are read from the payout itself, so nothing here compares it with the saved
// order. The time given is 0, unlike the real clock selfCheck() passes for contract and funding
// requests.
void checkPayout(const core::Config& config, const Json& payout, const std::string& role, const std::string& key) {
    const std::u16string contractHash =
        payout.at("authorization").at("bundle").at("contract").at("contractHash").asString();
    const std::u16string termsHash = payout.at("authorization").at("terms").at("fundingTermsHash").asString();
    const std::u16string requestHash = payout.at("requestHash").asString();
    const review::Signer signer{review::KeyText(key), role, 0};
    (void)review::ProductionSpendReview::parse(config, core::u16(core::writeCompact(payout)),
                                               review::HashText(contractHash), review::HashText(termsHash),
                                               review::HashText(requestHash), signer);
}

}  // namespace

// The base class is built before the members, so the three strings are still whole when the
// message is put together from copies. Moving them in the base initializer instead would leave the
// members without their text.
EarlierRequestError::EarlierRequestError(std::string reason, std::string currentFile, std::string currentCode)
    : DemoError(reason + "\nThe current request is " + currentFile + " (transfer code " + currentCode +
                "): open that file in the signer and approve it."),
      m_reason(std::move(reason)),
      m_file(std::move(currentFile)),
      m_code(std::move(currentCode)) {}

DemoParties DemoParties::fromPhrases() {
    return DemoParties{keyFromPhrase(DEMO_SELLER_PHRASE), keyFromPhrase(DEMO_MARKET_PHRASE)};
}

// Rounds down for times before 1970 too, where plain division would round toward zero. For -1
// microsecond, (-1 - 999) / 1000 is -1; for -1000 it is still -1, and for -1001 it becomes -2.
std::int64_t systemMillis() {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return micros >= 0 ? micros / 1000 : (micros - 999) / 1000;
}

// XDG_DATA_HOME counts only as an absolute path, so an empty or relative value falls through to
// HOME. Without HOME the folder is made below the working directory.
fs::path defaultStateDir() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/') {
        return fs::path(dataHome) / "vokmarket" / "vok-demo-market";
    }
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : ".") / ".local" / "share" / "vokmarket" / "vok-demo-market";
}

DemoMarket::DemoMarket(MarketEnvironment environment, fs::path stateDir)
    : m_env(std::move(environment)), m_dir(std::move(stateDir)) {
    // The checks read m_env, since the parameter has already been moved from. The configured
    // market key must equal both the key this object signs with and the key derived from the
    // public phrase. Together that rules out a configuration and parties that agree with each
    // other on some other key.
    const bool demoOrigin = m_env.config.origin == DEMO_ORIGIN || m_env.config.origin == DEMO_LOCAL_ORIGIN;
    if (!demoOrigin || m_env.config.marketKey != m_env.parties.market.publicKeyHex() ||
        m_env.config.marketKey != DemoParties::fromPhrases().market.publicKeyHex()) {
        throw DemoError(
            "vok-demo-market runs only for the demo marketplace (origin https://vokmarket.example or "
            "https://localhost:8443, and the demo market key). This signer build is configured for another "
            "marketplace; use its real website.");
    }
    // nonce(), newOrder() and the methods that read the time use these two without testing them
    // again.
    if (m_env.random == nullptr || !m_env.clock) {
        throw DemoError("vok-demo-market needs a random source and a clock.");
    }
}

// Gives 64 hex characters from 32 random bytes. Besides seeding challenges it supplies the account
// binding hash of a new order, so its length matters beyond the challenges.
std::string DemoMarket::nonce() {
    std::array<std::uint8_t, 32> bytes{};
    m_env.random->fill(bytes);
    return core::hex(bytes);
}

// Does not check the id. It relies on newOrder() building a well-formed one and on currentOrder()
// testing the one read from disk.
fs::path DemoMarket::orderPath(std::string_view orderId) const {
    return m_dir / "orders" / (std::string(orderId) + ".json");
}

Json DemoMarket::currentOrder() const {
    std::string orderId = readText(m_dir / "current");
    // save() ends the id with a newline, which has to go before the length test. Carriage returns
    // are dropped too, so a file saved with CRLF line ends still works.
    while (!orderId.empty() && (orderId.back() == '\n' || orderId.back() == '\r')) {
        orderId.pop_back();
    }
    if (!isOrderId(orderId)) {
        throw DemoError(STATE_UNREADABLE);
    }
    try {
        Json order = core::parseJsonUtf8(readText(orderPath(orderId)));
        // The file must carry the id it was found under, so a state file copied to another order's
        // name is refused. Otherwise the next save() would write to the path of the id inside it.
        if (text(order, "schema") != ORDER_SCHEMA || text(order, "orderId") != orderId) {
            throw DemoError(STATE_UNREADABLE);
        }
        return order;
    } catch (const core::Failure&) {
        throw DemoError(STATE_UNREADABLE);
    }
}

void DemoMarket::save(const Json& order) const {
    makeFolder(m_dir / "orders");
    // The order file goes first and the pointer second. If the second write fails, the current
    // file still names whatever it named before; the other way round it could name an order that
    // has no file.
    writeAtomically(orderPath(text(order, "orderId")), core::writeIndented(order) + "\n");
    writeAtomically(m_dir / "current", text(order, "orderId") + "\n");
}

// Feeds the request to the same review parsers the signer uses, so a request it would refuse is
// stopped before a file is written. The parsed results are dropped, and core failures in the
// checks become one message.
void DemoMarket::selfCheck(const Json& order, const Json& request) const {
    const std::u16string requestText = core::u16(core::writeCompact(request));
    // The buyer's key is null until a connect answer has been accepted. The connect branch below
    // does not use the signer, so the missing key does not matter there.
    const std::string buyerKey = order.at("buyerKey").isString() ? text(order, "buyerKey") : std::string();
    const review::Signer signer{review::KeyText(buyerKey), "buyer", m_env.clock()};
    try {
        const std::string kind = requestKind(request);
        if (kind == "contract") {
            // The expected hash is taken from the request being checked, as in the funding branch.
            // This tests the request on its own and does not compare it with the saved order.
            const std::u16string hash = request.at("contract").at("contractHash").asString();
            (void)review::ProductionContractReview::parse(m_env.config, requestText, review::HashText(hash), signer);
        } else if (kind == "funding") {
            const std::u16string contractHash = request.at("bundle").at("contract").at("contractHash").asString();
            const std::u16string termsHash = request.at("terms").at("fundingTermsHash").asString();
            (void)review::ProductionFundingReview::parse(m_env.config, requestText, review::HashText(contractHash),
                                                         review::HashText(termsHash), signer);
        } else if (kind == "payout") {
            checkPayout(m_env.config, request, "buyer", buyerKey);
        } else if (kind == "withdrawal") {
            // As the signer checks a withdrawal with its payout: the payout
            // against the role that decided it, then the withdrawal itself.
            const Json& payout = request.at("payoutRequest");
            const Json& withdrawal = request.at("withdrawal");
            // Example: with disputed true the role is "market" and the key is the contract's
            // market key; with false both are the buyer's.
            const bool disputed = payout.at("decision").at("disputed").asBool();
            const std::string role = disputed ? "market" : "buyer";
            const Json& contract = payout.at("authorization").at("bundle").at("contract");
            checkPayout(m_env.config, payout, role, text(contract.at("keys"), role));
            // Ties the two documents together: the withdrawal must name as its parent the very
            // transaction of the payout, by full hex and by txid. Parsing each one separately
            // would not notice a withdrawal built on a different transaction.
            if (!withdrawal.at("parentHex").sameValue(payout.at("transaction").at("unsignedHex")) ||
                !withdrawal.at("parent").at("txid").sameValue(payout.at("transaction").at("txid"))) {
                throw DemoError(SELF_CHECK_FAILED);
            }
            (void)review::ProductionWithdrawalReview::parse(
                m_env.config, core::u16(core::writeCompact(withdrawal)), withdrawal.at("destination").asString(),
                review::HashText(withdrawal.at("requestHash").asString()), withdrawal.at("feeSats").asString(),
                review::KeyText(buyerKey));
        } else if (!request.at("orderId").isString() || !isOrderId(request.at("orderId").asUtf8()) ||
                   !core::isHashForm(request.at("expectedPreflightHash"))) {
            // Reached for connect requests, which no review parser here covers. They are checked
            // only for the form of the order id and of the preflight hash.
            throw DemoError(SELF_CHECK_FAILED);
        }
    } catch (const core::Failure&) {
        throw DemoError(SELF_CHECK_FAILED);
    }
}

// Common last step of each move that produces a request. The self-check comes first, so a refused
// request touches no file; callers may already have changed the order, but that lives in memory
// until save(). The request is taken by value because refresh() passes the order's own request
// member, which is replaced below.
CommandOutput DemoMarket::issue(Json& order, Json request, const fs::path& outDir, const std::string& headline) {
    selfCheck(order, request);
    // The envelope, kind and code must be derived before the request is moved into the order.
    const Json envelope = transferEnvelope(m_env.config, request);
    const std::string kind = requestKind(request);
    const std::string code = transferCode(envelope);
    order.set("request", std::move(request));
    order.set("code", Json::string(code));
    // Stored as an absolute path because a later command may run from another working directory
    // and still has to name this file in its error text.
    order.set("requestFile", Json::string(fs::absolute(outDir / ("vok-demo-" + kind + "-request.json")).string()));

    makeFolder(outDir);
    const fs::path file = outDir / ("vok-demo-" + kind + "-request.json");
    // The request file is written before the state. If it fails, the saved stage has not advanced
    // and the same approval can be accepted again. The name depends on the kind alone, so a
    // reissued request replaces the earlier file in the same folder.
    writeAtomically(file, core::writeCompact(envelope));
    save(order);

    CommandOutput out;
    out.lines.push_back(headline);
    out.lines.push_back("Order " + text(order, "orderId") + ": waiting for the buyer's " + kind + " approval.");
    out.lines.push_back("Transfer code: " + code);
    for (std::string& line : signerSteps(file, code)) {
        out.lines.push_back(std::move(line));
    }
    out.lines.push_back(file.string());
    out.written = file;
    return out;
}

CommandOutput DemoMarket::newOrder(const NewOrderOptions& options, const fs::path& outDir) {
    std::array<std::uint8_t, 16> id{};
    m_env.random->fill(id);
    const std::string h = core::hex(id);
    // The 32 hex digits are cut at 0, 8, 12, 16 and 20, which leaves 12 for the last group. That
    // is the form isOrderId() demands when the order is loaded again.
    const std::string orderId =
        h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);

    OrderTerms terms;
    terms.orderId = orderId;
    terms.revision = 1;
    terms.accountBindingHash = nonce();
    terms.paymentMode = "escrow_setup";
    terms.sellerPriceSats = options.sellerPriceSats;
    terms.buyerFeeReserveSats = options.buyerFeeReserveSats;
    terms.listing = demoListing();
    // Both ranges include their ends: a price of 545 is refused and 546 passes, a reserve of
    // 100000 passes and 100001 does not. Nothing has been written yet, so a refusal leaves any
    // earlier order current.
    if (terms.sellerPriceSats < 546 || terms.sellerPriceSats > 2'000'000'000'000'000ULL ||
        terms.buyerFeeReserveSats < 1000 || terms.buyerFeeReserveSats > 100'000) {
        throw DemoError("The price must be at least 546 sats and the fee reserve 1000 to 100000 sats.");
    }
    Json order = Json::object({
        {"schema", Json::string(ORDER_SCHEMA)},
        {"orderId", Json::string(orderId)},
        {"stage", Json::string(stage::CONNECT)},
        {"terms", Json::object({{"revision", Json::integer(terms.revision)},
                                {"accountBindingHash", Json::string(terms.accountBindingHash)},
                                {"paymentMode", Json::string(terms.paymentMode)},
                                {"sellerPriceSats", Json::string(std::to_string(terms.sellerPriceSats))},
                                {"buyerFeeReserveSats", Json::string(std::to_string(terms.buyerFeeReserveSats))},
                                {"listing", listingJson(terms.listing)}})},
        {"buyerKey", Json::null()},
    });
    // The hash is taken before the buyer's key is known, and accept() compares it with one taken
    // after the keys are set. preflightHash() must therefore give the same result with and without
    // keys.
    Json request = connectRequest(m_env.config, orderId, preflightHash(terms));
    return issue(order, std::move(request), outDir, "New demo order: connect your signer.");
}

// Works on a copy of the order loaded from disk. Each stage verifies the approval before it
// changes that copy, and the change lasts only once issue() or save() writes it, so an answer
// refused by a check leaves the saved order alone.
CommandOutput DemoMarket::accept(std::string_view answer, const fs::path& outDir, const AcceptOptions& options) {
    Json order = currentOrder();
    const std::string current = text(order, "stage");
    // Read once, so that checking the approval, the new challenges and the acceptance times of one
    // step all use the same moment.
    const std::int64_t now = m_env.clock();
    // Builds the error that names the request now waiting. It serves both an answer meant for
    // another stage and a WrongOrder refusal from the stage's own check.
    const auto earlier = [&order] {
        const Json* file = order.find("requestFile");
        const Json* code = order.find("code");
        return EarlierRequestError(approvalProblemMessage(ApprovalProblem::WrongOrder),
                                   file != nullptr ? file->asUtf8() : std::string("(none)"),
                                   code != nullptr ? code->asUtf8() : std::string("(none)"));
    };
    try {
        const Json approval = approvalFromText(m_env.config, answer);
        // Tested before the stage's own check, so an answer to a different stage leads the user to
        // the right file instead of a general refusal.
        if (answersAnotherStage(approval, current)) {
            throw earlier();
        }
        if (current == stage::CONNECT) {
            const std::string buyerKey = checkSelection(m_env.config, approval, order.at("request"));
            OrderTerms terms = termsOf(order);
            terms.keys = Json::object({{"buyer", Json::string(buyerKey)},
                                       {"seller", Json::string(m_env.parties.seller.publicKeyHex())},
                                       {"market", Json::string(m_env.parties.market.publicKeyHex())}});
            Json contract = buildContract(m_env.config, terms);
            // The terms were rebuilt from the state file, so they must still hash to the value the
            // buyer was shown in the connect request. If they differ, the contract would not be
            // the order the buyer connected for.
            if (preflightHash(terms) != text(order.at("request"), "expectedPreflightHash")) {
                throw DemoError(SELF_CHECK_FAILED);
            }
            order.set("buyerKey", Json::string(buyerKey));
            order.set("stage", Json::string(stage::CONTRACT));
            Json challenge = contractChallenge(m_env.config, contract, "buyer", ChallengeSeed{nonce(), now});
            order.set("contract", contract);
            return issue(order, contractRequest(contract, challenge), outDir,
                         "Signer connected. The seller has accepted the order; approve the agreement.");
        }
        if (current == stage::CONTRACT) {
            const std::string buyerKey = text(order, "buyerKey");
            // The challenge is the one in the stored request. refresh() replaces that request, so
            // from then on answers are measured against the new challenge.
            checkContractApproval(approval, order.at("request").at("challenge"), buyerKey, now);
            // The seller and the market review the same contract and approve
            // it with their own challenges, accepted now.
            const Json contract = order.at("contract");
            // Each call draws a fresh nonce and signs with that party's own key, so the seller's
            // and the market's challenges differ although they share the contract and the time.
            const auto party = [&](const char* role, const core::PrivateKey& key) {
                return contractProof(contractChallenge(m_env.config, contract, role, ChallengeSeed{nonce(), now}), key);
            };
            Json proofs = Json::object({{"buyer", approval},
                                        {"seller", party("seller", m_env.parties.seller)},
                                        {"market", party("market", m_env.parties.market)}});
            Json acceptedAt = Json::object(
                {{"buyer", Json::integer(now)}, {"seller", Json::integer(now)}, {"market", Json::integer(now)}});
            // The proofs and times are kept on their own because refresh() needs them to rebuild
            // the funding request with a new challenge.
            order.set("proofs", proofs);
            order.set("acceptedAt", acceptedAt);
            order.set("stage", Json::string(stage::FUNDING));
            Json request = fundingRequest(m_env.config, contract, proofs, acceptedAt, ChallengeSeed{nonce(), now});
            return issue(order, std::move(request), outDir,
                         "Agreement approved by buyer, seller and market. Authorize the deposit terms.");
        }
        if (current == stage::FUNDING) {
            return acceptFunding(order, approval, now, outDir, options);
        }
        if (current == stage::PAYOUT) {
            return acceptPayout(order, approval, outDir, options);
        }
        if (current == stage::WITHDRAWAL) {
            checkWithdrawalApproval(approval, order.at("request"), text(order, "buyerKey"));
            order.set("withdrawalApproval", approval);
            order.set("stage", Json::string(stage::DONE));
            // No further request follows, so the order is saved directly and not through issue().
            // The withdrawal request stays in it, and status() reads its hashes from there after
            // the order is done.
            save(order);
            const Json& withdrawal = order.at("request").at("withdrawal");
            CommandOutput out;
            out.lines.push_back("Withdrawal signature verified: the buyer's identity key signed " +
                                text(withdrawal, "outputSats") + " sats to " + text(withdrawal, "destination") +
                                " (fee " + text(withdrawal, "feeSats") + " sats).");
            out.lines.push_back("Order " + text(order, "orderId") + ": done. Nothing was broadcast.");
            return out;
        }
    } catch (const core::Failure&) {
        // The try block spans the whole dispatch, so a core failure that a stage does not catch
        // itself ends in this message. acceptPayout() catches the one from a bad address for that
        // reason.
        throw DemoError(approvalProblemMessage(ApprovalProblem::NotAnApproval));
    } catch (const ApprovalRefused& refused) {
        if (refused.problem() == ApprovalProblem::WrongOrder) {
            throw earlier();
        }
        throw DemoError(refused.what());
    }
    // Reached at stage done by an answer whose schema is none of the five; one with a known schema
    // has already been turned away above as belonging to another stage.
    throw DemoError("The current order is waiting for no approval.");
}

// Checks the buyer's approval, turns the options into a decision, lets the other two parties
// consent and builds the payout request. Every refusal written here comes before the first change
// to the order, so the buyer can accept the same file again with other options, as long as its
// challenge is still accepted.
CommandOutput DemoMarket::acceptFunding(Json& order, const Json& approval, std::int64_t now, const fs::path& outDir,
                                        const AcceptOptions& options) {
    const Json request = order.at("request");
    const std::string buyerKey = text(order, "buyerKey");
    checkFundingApproval(approval, request.at("challenge"), buyerKey, now);

    Decision decision;
    decision.networkFeeSats = options.networkFeeSats;
    // Without a dispute the scenario keeps its default and any award option is ignored. For
    // example, a split-refund without --award is refused, while a plain refund passes that test
    // without one.
    if (options.dispute.empty()) {
        decision.reason = "Buyer confirmed delivery of the demo order.";
    } else if (options.dispute == "refund" || options.dispute == "split-refund") {
        decision.scenario = options.dispute;
        decision.disputed = true;
        decision.sellerAwardSats = options.sellerAwardSats;
        decision.reason = "The demo marketplace decided the dispute: " + options.dispute + ".";
        if (options.dispute == "split-refund" && !options.sellerAwardSats) {
            throw DemoError("A split refund needs the seller's award: --award SATS.");
        }
    } else if (options.dispute == "release") {
        throw DemoError(
            "A disputed release is signed by the seller and the market; the buyer has nothing to sign. Nothing was "
            "changed.");
    } else {
        throw DemoError("--dispute takes refund or split-refund.");
    }

    // The seller and the market consent to the same deposit terms, and the
    // deposit arrives (simulated: a fixed demo transaction, never broadcast).
    const Json& contract = order.at("contract");
    const std::string termsHash = text(request.at("terms"), "fundingTermsHash");
    const auto party = [&](const char* role, const core::PrivateKey& key) {
        return fundingProof(fundingChallenge(m_env.config, contract, termsHash, role, ChallengeSeed{nonce(), now}),
                            key);
    };
    const Json proofs = Json::object({{"buyer", approval},
                                      {"seller", party("seller", m_env.parties.seller)},
                                      {"market", party("market", m_env.parties.market)}});
    const Json acceptedAt =
        Json::object({{"buyer", Json::integer(now)}, {"seller", Json::integer(now)}, {"market", Json::integer(now)}});
    Json payout;
    try {
        // spendRequest() reports amounts that cannot be paid as std::invalid_argument. It is
        // translated here because accept() has no handler for that type.
        payout = spendRequest(fundingAuthorization(request, proofs, acceptedAt),
                              Deposit{DEMO_DEPOSIT_TXID, 0, DEMO_FUNDING_BLOCK_HASH}, decision);
    } catch (const std::invalid_argument&) {
        throw DemoError(
            "This decision cannot be paid: the fee must be 1000 sats up to the fee reserve, the award at most the "
            "price, and every payout at least 546 sats.");
    }
    // The buyer's approval is stored inside the proofs, next to those of the seller and the
    // market. The new stage reaches the disk when issue() saves the order, after the payout has
    // passed the self-check.
    order.set("fundingProofs", proofs);
    order.set("stage", Json::string(stage::PAYOUT));
    CommandOutput out = issue(order, std::move(payout), outDir,
                              "Deposit terms authorized by all three parties. Simulated deposit to the escrow (demo "
                              "txid " +
                                  std::string(DEMO_DEPOSIT_TXID) + ":0, nothing was broadcast). Sign the payout.");
    return out;
}

// Can take two runs. The signature is checked first, so a call without address and fee still tells
// the user that it verifies, but saves nothing; the same file is then accepted again with both
// options.
CommandOutput DemoMarket::acceptPayout(Json& order, const Json& approval, const fs::path& outDir,
                                       const AcceptOptions& options) {
    const Json payout = order.at("request");
    const std::string buyerKey = text(order, "buyerKey");
    checkSpendApproval(approval, payout, buyerKey);
    if (!options.to || !options.feeSats) {
        throw DemoError(
            "The payout signature verifies. To withdraw the buyer's payout, accept it again with the wallet address "
            "and fee: accept FILE --to ADDRESS --fee SATS. Nothing was changed.");
    }
    std::string script;
    try {
        // Decodes the address into the output script the withdrawal pays to. A failure is caught
        // here because accept() would otherwise report it as a file that is no approval.
        script = review::destinationScript(core::u16(*options.to));
    } catch (const core::Failure&) {
        throw DemoError("The withdrawal address is not a bitcoin mainnet segwit address. Nothing was changed.");
    }
    Json withdrawal;
    try {
        withdrawal = withdrawalRequest(m_env.config, payout, buyerKey, *options.to, script, *options.feeSats);
    } catch (const std::invalid_argument&) {
        throw DemoError("The withdrawal must leave at least 546 sats after its fee. Nothing was changed.");
    }
    // Both ends are allowed: 1 and 10000 pass, 0 and 10001 do not. The withdrawal built above is
    // still a local value, so refusing it now changes nothing. A fee that leaves too little has
    // already been answered by the message above.
    if (*options.feeSats < 1 || *options.feeSats > 10'000) {
        throw DemoError("The withdrawal fee must be 1 to 10000 sats. Nothing was changed.");
    }
    order.set("payoutApproval", approval);
    order.set("stage", Json::string(stage::WITHDRAWAL));
    // The request carries the payout together with the withdrawal, which lets selfCheck() compare
    // the two. The headline names the second signer: the market in a dispute, otherwise the
    // seller.
    return issue(order, orderWithdrawalRequest(payout, withdrawal), outDir,
                 "Payout signature verified; the " +
                     std::string(payout.at("decision").at("disputed").asBool() ? "market" : "seller") +
                     " adds the second signature (nothing is broadcast). Sign the withdrawal to your wallet.");
}

// Contract and funding requests carry a challenge that expires, so they are rebuilt with a new
// nonce and time. The other requests are written again with their stored contents. The stage stays
// the same, but the saved request, code and file path are replaced by those just issued.
CommandOutput DemoMarket::refresh(const fs::path& outDir) {
    Json order = currentOrder();
    const std::string current = text(order, "stage");
    const std::int64_t now = m_env.clock();
    if (current == stage::CONNECT) {
        return issue(order, order.at("request"), outDir, "The connect request has no window; written again.");
    }
    if (current == stage::CONTRACT) {
        Json challenge = contractChallenge(m_env.config, order.at("contract"), "buyer", ChallengeSeed{nonce(), now});
        return issue(order, contractRequest(order.at("contract"), challenge), outDir,
                     "Agreement request reissued with a fresh challenge.");
    }
    if (current == stage::FUNDING) {
        Json request = fundingRequest(m_env.config, order.at("contract"), order.at("proofs"), order.at("acceptedAt"),
                                      ChallengeSeed{nonce(), now});
        return issue(order, std::move(request), outDir, "Deposit terms request reissued with a fresh challenge.");
    }
    if (current == stage::PAYOUT || current == stage::WITHDRAWAL) {
        return issue(order, order.at("request"), outDir, "This request has no window; written again.");
    }
    throw DemoError("The current order has no request to refresh.");
}

CommandOutput DemoMarket::status() const {
    const Json order = currentOrder();
    CommandOutput out;
    out.lines.push_back("Order " + text(order, "orderId") + ": " + text(order, "stage"));
    // Once the order is done its last request has been answered, so the code is left out although
    // it is still stored.
    if (const Json* code = order.find("code"); code != nullptr && text(order, "stage") != stage::DONE) {
        out.lines.push_back("Transfer code of the current request: " + code->asUtf8());
    }
    const std::string current = text(order, "stage");
    const Json& request = order.at("request");
    if (current == stage::CONTRACT || current == stage::FUNDING) {
        const std::int64_t expiresAt = request.at("challenge").at("expiresAt").asInteger();
        const std::int64_t left = expiresAt - m_env.clock();
        if (left > 0) {
            // Rounds up to whole minutes: 1 ms gives 60000 / 60000 = 1, 60000 ms also gives 1, and
            // 61000 ms gives 120999 / 60000 = 2. The text therefore never says 0 minutes while
            // time is left.
            const std::int64_t minutes = (left + 59'999) / 60'000;
            out.lines.push_back("The challenge expires at " + localClock(expiresAt) + " local time: " +
                                std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes") + " left.");
        } else {
            out.lines.push_back("The challenge expired at " + localClock(expiresAt) +
                                " local time. Run refresh for a fresh request.");
        }
    }
    // The contract is stored when the connect answer is accepted, so an order still at the first
    // stage has no such line.
    if (const Json* contract = order.find("contract"); contract != nullptr) {
        out.lines.push_back("Contract hash: " + text(*contract, "contractHash"));
    }
    if (current == stage::FUNDING) {
        out.lines.push_back("Funding terms hash: " + text(request.at("terms"), "fundingTermsHash"));
    }
    if (current == stage::PAYOUT) {
        out.lines.push_back("Funding terms hash: " + text(request.at("authorization").at("terms"), "fundingTermsHash"));
        out.lines.push_back("Payout request hash: " + text(request, "requestHash"));
    }
    if (current == stage::WITHDRAWAL || current == stage::DONE) {
        // From the withdrawal stage on, the stored request wraps the payout in payoutRequest, so
        // the same hashes are read one level deeper than at the payout stage.
        const Json& payout = request.at("payoutRequest");
        out.lines.push_back("Funding terms hash: " + text(payout.at("authorization").at("terms"), "fundingTermsHash"));
        out.lines.push_back("Payout request hash: " + text(payout, "requestHash"));
        out.lines.push_back("Withdrawal request hash: " + text(request.at("withdrawal"), "requestHash"));
    }
    out.lines.push_back("Demo keys (DEMO ONLY, from public phrases; never use them for real coins):");
    out.lines.push_back("  market " + m_env.parties.market.publicKeyHex());
    out.lines.push_back("  seller " + m_env.parties.seller.publicKeyHex());
    return out;
}

}  // namespace vok::demo
