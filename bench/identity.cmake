# Benchmarks of the identity session over the in-memory keychain, beside the
# bare libsodium scrypt with the record's parameters, in one run.
vok_bench(vok_bench_identity ${CMAKE_CURRENT_LIST_DIR}/bench_identity.cpp)
target_link_libraries(vok_bench_identity PRIVATE vok_host PkgConfig::SODIUM)
