#include "core/crypto_init.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

#include "core/secp.h"
#include "core/signature.h"

namespace vok::core {

void initCrypto() {
    // Before any thread: sodium_init picks the fast code paths and is not
    // safe to race with.
    if (sodium_init() < 0) {
        std::fputs("fatal: libsodium failed to initialise\n", stderr);
        std::abort();
    }
    static_cast<void>(secpContext());
    cryptoSelfTest();
}

}  // namespace vok::core
