# Benchmarks of the core library, one executable: the signature rule beside a
# bare libsecp256k1 signature (bench_signature.cpp). Each source holds its own
# benchmarks and benchmark_main supplies main(), so further sources (the
# document decode and digest) are added to this list.
set(VOK_BENCH_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bench_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bench_signature.cpp
)
vok_bench(vok_bench_core ${VOK_BENCH_CORE_SOURCES})
# The raw signing benchmark calls libsecp256k1 with a context of its own.
target_link_libraries(vok_bench_core PRIVATE benchmark::benchmark_main PkgConfig::SECP256K1)
