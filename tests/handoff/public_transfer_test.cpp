// The checks of request, approval and return texts and the return link: byte
// limits counted in strict UTF-8, the member rules, and the percent-encoding
// of every byte value.
#include "handoff/public_transfer.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QUrl>
#include <functional>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "core/utf.h"
#include "support/vectors.h"

using namespace vok;
using handoff::DesktopPublicTransfer;

namespace {

const core::Config& config() {
    static const core::Config c = test::loadVectorFile("transfer.json").config;
    return c;
}

// Turns the way a call ends into a text that a table row can hold: "ok", "decode", "type", or the
// exact message of a format failure. Other exceptions pass through and fail the test. An EXPECT
// inside the call does not throw, so it can fail the test while the outcome is still "ok".
std::string outcome(const std::function<void()>& call) {
    try {
        call();
        return "ok";
    } catch (const core::JsonDecodeFailure&) {
        return "decode";
    } catch (const core::TypeFailure&) {
        return "type";
    } catch (const core::FormatFailure& failure) {
        return failure.what();
    }
}

// The result is dereferenced unchecked, so this takes well-formed UTF-8 only. A lone surrogate has
// to be put into the UTF-16 text afterwards.
std::u16string u(std::string_view utf8) {
    return *core::utf8ToUtf16(utf8);
}

const std::string SELECTION = R"({"schema":"vok-signer-selection-v1","orderId":"x"})";

// Both arguments are pasted in as raw JSON, not quoted or escaped. A row can therefore pass a
// result of the wrong type, or a third text that holds two members.
std::string returnText(const std::string& result, const std::string& third = R"("sellerId":null)") {
    return R"({"schema":"vok-signer-return-v1","result":)" + result + "," + third + "}";
}

// An approval of exactly `bytes` UTF-8 bytes, padded with "é" (two bytes each)
// and one blank when needed.
std::u16string approvalOfBytes(std::size_t bytes) {
    const std::string head = R"({"schema":"vok-signer-selection-v1","pad":")";
    std::string text = head;
    // The 2 is the closing quote and brace. The count is unsigned, so bytes must be at least
    // head.size() + 2 or it wraps. For 24,000 the head takes 43 and 23,955 remain: 11,977 two-byte
    // letters and one blank.
    const std::size_t room = bytes - head.size() - 2;
    for (std::size_t i = 0; i < room / 2; ++i) text += "\xc3\xa9";
    if (room % 2 == 1) text += " ";
    text += "\"}";
    EXPECT_EQ(text.size(), bytes);
    return u(text);
}

}  // namespace

TEST(DesktopPublicTransfer, TextLimitsCountStrictUtf8Bytes) {
    const DesktopPublicTransfer transfer(config());
    // 24,000 bytes are about 12,000 code units: the byte count decides.
    EXPECT_EQ(outcome([&] { (void)transfer.approval(approvalOfBytes(24'000)); }), "ok");
    // This text and the accepted one before it both have 12,023 UTF-16 code units, so a limit
    // counted in code units could not tell them apart.
    EXPECT_EQ(outcome([&] { (void)transfer.approval(approvalOfBytes(24'001)); }), "Public file too large");
    // An unpaired surrogate has no UTF-8 length at all: never counted as "?".
    std::u16string lone = u(SELECTION);
    // Two places before the end is just inside the closing quote of "x", so the JSON around the
    // surrogate stays intact and the surrogate alone causes the failure.
    lone.insert(lone.size() - 2, 1, char16_t(0xd800));
    EXPECT_EQ(outcome([&] { (void)transfer.approval(lone); }), "decode");
    // An array is valid JSON, so it gets past decoding and fails for not being an object.
    EXPECT_EQ(outcome([&] { (void)transfer.approval(u("[]")); }), "type");
}

TEST(DesktopPublicTransfer, RequestAndApprovalChecks) {
    const DesktopPublicTransfer transfer(config());
    const std::string good =
        R"({"schema":"vok-signer-transfer-v1","origin":"https://vokmarket.example","role":"buyer","request":{}})";
    struct Row {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Apart from the one that is not JSON, the refused rows each differ from the good envelope in
    // one point, so a failure names the rule that changed.
    const std::vector<Row> requests = {
        {"the envelope", good, "ok"},
        {"members in another order",
         R"({"request":{},"role":"buyer","origin":"https://vokmarket.example","schema":"vok-signer-transfer-v1"})",
         "ok"},
        {"a fifth member", good.substr(0, good.size() - 1) + R"(,"x":1})", "Wrong public request"},
        {"request as a text",
         R"({"schema":"vok-signer-transfer-v1","origin":"https://vokmarket.example","role":"buyer","request":"{}"})",
         "Wrong public request"},
        {"role seller",
         R"({"schema":"vok-signer-transfer-v1","origin":"https://vokmarket.example","role":"seller","request":{}})",
         "Wrong public request"},
        {"not JSON", "{", "decode"},
    };
    for (const Row& row : requests) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcome([&] { (void)transfer.request(u(row.text)); }), row.expected);
    }
    std::string padded = good;
    // JSON allows blanks after the last brace, so padding reaches the limit without touching the
    // members. The size check on the next line shows that the blanks are kept in the returned
    // text.
    padded.append(100'000 - padded.size(), ' ');
    EXPECT_EQ(outcome([&] { EXPECT_EQ(transfer.request(u(padded)).size(), 100'000U); }), "ok");
    EXPECT_EQ(outcome([&] { (void)transfer.request(u(padded + " ")); }), "Public file too large");

    // The schema is the only member here, so an approval is recognised by it alone, without the
    // members a real one would carry.
    for (const char* schema : handoff::APPROVAL_SCHEMAS) {
        SCOPED_TRACE(schema);
        EXPECT_EQ(outcome([&] { (void)transfer.approval(u(std::string(R"({"schema":")") + schema + "\"}")); }), "ok");
    }
    EXPECT_EQ(outcome([&] { (void)transfer.approval(u(R"({"schema":"vok-signer-transfer-v1"})")); }),
              "Not a public approval");
    EXPECT_EQ(outcome([&] { (void)transfer.approval(u(R"({"result":{}})")); }), "Not a public approval");
}

TEST(DesktopPublicTransfer, ReturnEnvelopeChecks) {
    const DesktopPublicTransfer transfer(config());
    struct Row {
        const char* name;
        std::string text;
        std::string expected;
    };
    // The envelope needs exactly three members, but the third need not be sellerId; when it is, it
    // must be null or a text. The last row shows that a bad result gives the approval's message,
    // not the envelope's.
    const std::vector<Row> rows = {
        {"sellerId null", returnText(SELECTION), "ok"},
        {"sellerId a text", returnText(SELECTION, R"("sellerId":"s-1")"), "ok"},
        {"another third member instead of sellerId", returnText(SELECTION, R"("note":5)"), "ok"},
        {"sellerId a number", returnText(SELECTION, R"("sellerId":5)"), "Wrong return envelope"},
        {"a fourth member", returnText(SELECTION, R"("sellerId":null,"x":1)"), "Wrong return envelope"},
        {"two members", R"({"schema":"vok-signer-return-v1","result":{"schema":"vok-signer-selection-v1"}})",
         "Wrong return envelope"},
        {"result as a string", returnText("\"" + std::string("{}") + "\""), "Wrong return envelope"},
        {"wrong schema", R"({"schema":"vok-signer-return-v2","result":{},"sellerId":null})", "Wrong return envelope"},
        {"result not an approval", returnText(R"({"schema":"vok-signer-transfer-v1"})"), "Not a public approval"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcome([&] { (void)transfer.returnUri(u(row.text)); }), row.expected);
    }
    // Within 24,000 bytes, but every blank triples in the link.
    const std::string blanks(10'700, ' ');
    const std::string big = returnText(R"({"schema":"vok-signer-selection-v1","pad":")" + blanks + "\"}");
    ASSERT_LE(big.size(), 24'000U);
    EXPECT_EQ(outcome([&] { (void)transfer.returnUri(u(big)); }), "Return too large");
    const std::string fits =
        returnText(R"({"schema":"vok-signer-selection-v1","pad":")" + blanks.substr(0, 10'000) + "\"}");
    EXPECT_EQ(outcome([&] { EXPECT_LE(transfer.returnUri(u(fits)).size(), 32'000); }), "ok");
}

// The return envelope at its 24,000 bytes and one past, and the link at its
// 32,000 characters and one past; a blank takes three characters of the
// link, a letter one.
TEST(DesktopPublicTransfer, TheReturnAndItsLinkAtTheirLimits) {
    const DesktopPublicTransfer transfer(config());
    const auto envelope = [](std::size_t letters, std::size_t blanks) {
        return returnText(R"({"schema":"vok-signer-selection-v1","pad":")" + std::string(letters, 'a') +
                          std::string(blanks, ' ') + "\"}");
    };
    // The envelope with an empty pad is 104 bytes. Each letter or blank adds one byte, so
    // subtracting this base gives the padding for an exact size.
    const std::size_t base = envelope(0, 0).size();
    // With 23,896 letters the link is about 24,100 characters, well below its own limit, so only
    // the byte limit is tested here.
    EXPECT_EQ(outcome([&] { (void)transfer.returnUri(u(envelope(24'000 - base, 0))); }), "ok");
    EXPECT_EQ(outcome([&] { (void)transfer.returnUri(u(envelope(24'001 - base, 0))); }), "Public file too large");

    const std::size_t prefix = std::string("https://vokmarket.example/market/signer-return#").size();
    const std::size_t bare = prefix + static_cast<std::size_t>(handoff::percentEncodeComponent(envelope(0, 0)).size());
    // The bare link takes 207 characters: 47 of prefix and 160 of encoded envelope. That leaves
    // 31,793, which is 10,597 blanks at three each and 2 letters for the remainder, 32,000 in all.
    const std::size_t blanks = (32'000 - bare) / 3;
    const std::size_t letters = 32'000 - bare - 3 * blanks;
    // Keeps the larger envelope within the byte limit, so that the refusal below can only come
    // from the link's length.
    ASSERT_LE(envelope(letters + 1, blanks).size(), 24'000U);
    EXPECT_EQ(outcome([&] { EXPECT_EQ(transfer.returnUri(u(envelope(letters, blanks))).size(), 32'000); }), "ok");
    EXPECT_EQ(outcome([&] { (void)transfer.returnUri(u(envelope(letters + 1, blanks))); }), "Return too large");
}

TEST(DesktopPublicTransfer, EveryByteValueIsPercentEncodedUnlessUnreserved) {
    const std::string unreservedSet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'()";
    const char* hex = "0123456789ABCDEF";
    std::size_t kept = 0;
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const char byte = static_cast<char>(b);
        // Searching for a char rather than a C string matters for byte 0, which would otherwise be
        // an empty string and be found at once.
        const bool keep = unreservedSet.find(byte) != std::string::npos;
        kept += keep ? 1 : 0;
        // The digits come from the int, not the char, which may be negative from 128 up. For 195
        // they are 12 and 3, giving %C3 in capitals.
        const QByteArray expected = keep ? QByteArray(1, byte) : QByteArray("%") + hex[b >> 4] + hex[b & 15];
        EXPECT_EQ(handoff::percentEncodeComponent(std::string_view(&byte, 1)), expected);
    }
    // Guards the list itself: 52 letters, 10 digits and 9 marks. A character missing or typed
    // twice would lower the count.
    EXPECT_EQ(kept, 71U);
}

TEST(DesktopPublicTransfer, TheLinkCarriesTheEnvelopeAsGivenAndSurvivesStrictParsing) {
    const DesktopPublicTransfer transfer(config());
    // Spaced, with characters Qt's own encoder would treat differently.
    const std::string text =
        R"({ "schema": "vok-signer-return-v1", "result": {"schema":"vok-signer-selection-v1","note":"a!b*c'(d)~ é/?#&+="}, "sellerId": null })";
    const QByteArray link = transfer.returnUri(u(text));
    const QByteArray prefix = "https://vokmarket.example/market/signer-return#";
    ASSERT_TRUE(link.startsWith(prefix));
    EXPECT_TRUE(link.contains("a!b*c'(d)~%20%C3%A9%2F%3F%23%26%2B%3D"));
    // Decoding must give back the same bytes, blanks between members included, so the envelope is
    // not parsed and written out again on its way into the link.
    EXPECT_EQ(QByteArray::fromPercentEncoding(link.mid(prefix.size())).toStdString(), text);
    const QUrl url = QUrl::fromEncoded(link, QUrl::StrictMode);
    ASSERT_TRUE(url.isValid());
    // Equal bytes after a strict parse mean that QUrl neither adds nor undoes any escape, so the
    // link can pass through it unchanged.
    EXPECT_EQ(url.toEncoded(), link);
}
