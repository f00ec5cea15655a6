// Test entry point: the crypto libraries start as they do in the application.
#include <gtest/gtest.h>

#include "core/crypto_init.h"

int main(int argc, char** argv) {
    vok::core::initCrypto();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
