# Benchmarks of the request reviews, one executable with one source per
# review. The floor benchmark calls libsecp256k1 directly; the base request
# comes from the contract vectors.
vok_bench(vok_bench_review
  ${CMAKE_CURRENT_LIST_DIR}/bench_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bench_funding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bench_psbt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bench_spend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bench_withdrawal.cpp
)
target_link_libraries(vok_bench_review PRIVATE benchmark::benchmark_main PkgConfig::SECP256K1)
target_compile_definitions(vok_bench_review PRIVATE VOK_BENCH_VECTORS_DIR="${PROJECT_SOURCE_DIR}/tests/vectors")
