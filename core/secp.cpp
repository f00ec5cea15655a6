#include "core/secp.h"

#include <cstdio>
#include <cstdlib>

#include "core/random.h"
#include "core/secret.h"

namespace vok::core {
namespace {

// A broken argument to libsecp256k1 is a bug in this program, and an internal
// error means the library cannot be trusted: neither may go on signing.
// The library's message names a function argument, never key material.
void onIllegalArgument(const char* message, void* /*data*/) {
    std::fprintf(stderr, "fatal: illegal argument to secp256k1: %s\n", message);
    std::abort();
}

void onInternalError(const char* message, void* /*data*/) {
    std::fprintf(stderr, "fatal: internal error in secp256k1: %s\n", message);
    std::abort();
}

secp256k1_context* createContext() {
    secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    if (context == nullptr) {
        std::fputs("fatal: cannot create the secp256k1 context\n", stderr);
        std::abort();
    }
    secp256k1_context_set_illegal_callback(context, onIllegalArgument, /*data=*/nullptr);
    secp256k1_context_set_error_callback(context, onInternalError, /*data=*/nullptr);
    // Blinding against side channels; the seed is wiped when it goes out of scope.
    SecretArray<32> seed;
    secureRandom().fill(seed.span());
    if (secp256k1_context_randomize(context, seed.data()) != 1) {
        std::fputs("fatal: cannot randomise the secp256k1 context\n", stderr);
        std::abort();
    }
    return context;
}

}  // namespace

// Never destroyed: signing may still run while static objects are torn down.
const secp256k1_context* secpContext() {
    static const secp256k1_context* const context = createContext();
    return context;
}

}  // namespace vok::core
