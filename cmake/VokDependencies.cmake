# Debian 12 packages only; nothing is downloaded at build time.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
if(VOK_FUZZ)
  # The channel codec's target and the handoff targets (over the identity
  # session) link QtCore.
  find_package(Qt6 REQUIRED COMPONENTS Core Concurrent)
  find_package(QCoro6 REQUIRED COMPONENTS Core)
else()
  find_package(Qt6 REQUIRED COMPONENTS Core Concurrent Gui Widgets Test)
  # The demo marketplace's website (vok-demo-market serve): Qt's HTTP server
  # over Qt Network's TLS (Qt's OpenSSL backend).
  find_package(Qt6 REQUIRED COMPONENTS Network HttpServer)
  find_package(QCoro6 REQUIRED COMPONENTS Core)
  # The host loads the font configuration while Qt connects to the display.
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  if(VOK_BUILD_TESTS)
    find_package(GTest REQUIRED)
  endif()
  if(VOK_BUILD_BENCH)
    find_package(benchmark REQUIRED)
  endif()
endif()
