// Start-up of the crypto libraries, once per process before any thread:
// libsodium's initialisation (it selects the fast scrypt code) and the
// sign-and-verify self-test of the process-wide secp256k1 context.
#pragma once

namespace vok::core {

// Aborts the process when either step fails: nothing may be signed or
// derived with a broken library.
void initCrypto();

}  // namespace vok::core
