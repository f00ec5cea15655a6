// Every fuzz target starts the crypto libraries as the signer does, once
// before the first input: libFuzzer calls LLVMFuzzerInitialize, and so does
// the corpus replay. Included by exactly one source of each target.
#pragma once

#include "core/crypto_init.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    vok::core::initCrypto();
    return 0;
}
