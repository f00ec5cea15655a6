# Build-time configuration of this edition. configure checks only the form of
# each value; the signer checks them again at run time, so a misconfigured build
# still reaches its fallback screen and the session's own configuration check.

set(VOK_ROLE "buyer" CACHE STRING "Configured role: buyer, seller or market")
set(VOK_MARKETPLACE_ORIGIN "https://vokmarket.example" CACHE STRING "Configured marketplace origin (https://...)")
# The demo marketplace's market key: its private key, SHA-256("vok-demo-market-key-1"),
# is public, so a build with it is a demo build (see cmake/VokPackage.cmake).
set(VOK_DEMO_MARKET_KEY "03756eb96785864d872442623765cdfc9e1841fbd410966a7274ab4ea42030f374")
set(VOK_MARKET_KEY "${VOK_DEMO_MARKET_KEY}"
    CACHE STRING "Configured market key: 66 lowercase hex characters beginning 02 or 03")

if(NOT VOK_ROLE MATCHES "^(buyer|seller|market)$")
  message(FATAL_ERROR "VOK_ROLE must be one of buyer, seller, market (got '${VOK_ROLE}').")
endif()
if(NOT VOK_MARKET_KEY MATCHES "^0[23][0-9a-f]+$")
  message(FATAL_ERROR "VOK_MARKET_KEY must be 66 lowercase hex characters beginning 02 or 03.")
endif()
string(LENGTH "${VOK_MARKET_KEY}" _vok_key_length)
if(NOT _vok_key_length EQUAL 66)
  message(FATAL_ERROR "VOK_MARKET_KEY must be 66 lowercase hex characters beginning 02 or 03 (got ${_vok_key_length} characters).")
endif()
if(NOT VOK_MARKETPLACE_ORIGIN MATCHES "^https://")
  message(FATAL_ERROR "VOK_MARKETPLACE_ORIGIN must begin with https:// (got '${VOK_MARKETPLACE_ORIGIN}').")
endif()
if(VOK_MARKETPLACE_ORIGIN MATCHES "[\"\\\\]")
  message(FATAL_ERROR "VOK_MARKETPLACE_ORIGIN must not contain quotation marks or backslashes.")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.h.in ${CMAKE_BINARY_DIR}/generated/vok/build_config.h @ONLY)
