// Fuzz target for the transaction codec. Any bytes either decode as one whole
// transaction, which encodes back to exactly those bytes, or are refused with
// the decoder's failure. The txid is always the double SHA-256 of the form
// without witnesses, and that form decodes to the same transaction minus its
// witnesses. Reading from a cursor stops after the lock time and consumes
// exactly the bytes its encoding takes.
#include <cstdint>
#include <exception>
#include <span>

#include "core/byte_cursor.h"
#include "core/sha.h"
#include "fuzz/fuzz_init.h"
#include "fuzz/review_fuzz_support.h"
#include "review/transaction.h"

namespace {

using namespace vok;

void require(bool condition, const char* what) {
    if (!condition) fuzz::undocumented(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        try {
            core::ByteCursor cursor(bytes);
            const review::Transaction read = review::readTransaction(cursor);
            const core::Bytes encoded = review::encodeTransaction(read);
            require(encoded.size() == cursor.offset(), "read consumed other than its encoding");
            require(std::equal(encoded.begin(), encoded.end(), bytes.begin()), "read differs from its encoding");
        } catch (const review::TransactionFailure&) {
        }
        review::Transaction tx;
        try {
            tx = review::decodeTransaction(bytes);
        } catch (const review::TransactionFailure&) {
            return 0;
        }
        require(review::encodeTransaction(tx) == core::Bytes(data, data + size), "decoded transaction re-encodes");
        const core::Bytes stripped = review::encodeWithoutWitness(tx);
        require(review::txid(tx) == core::sha256(core::sha256(stripped)), "txid is not over the stripped form");
        const review::Transaction bare = review::decodeTransaction(stripped);
        require(!bare.hasWitness() && bare.inputs.size() == tx.inputs.size() &&
                    bare.outputs.size() == tx.outputs.size() && bare.lockTime == tx.lockTime,
                "stripped form is another transaction");
    } catch (const std::exception& e) {
        fuzz::undocumented(e.what());
    }
    return 0;
}
