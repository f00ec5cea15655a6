# The window's cold start: two probe programs and the benchmark that starts
# each as a new process. The probes are bench programs only; nothing is added
# to the shipped executable.
add_executable(vok_probe_signer_window probe_signer_window.cpp ${VOK_HOST_EXECUTABLE_SOURCES})
target_link_libraries(vok_probe_signer_window PRIVATE vok_app vok_interface Qt6::Widgets QCoro6::Core
  PkgConfig::FONTCONFIG)
add_executable(vok_probe_bare_window probe_bare_window.cpp)
target_link_libraries(vok_probe_bare_window PRIVATE vok_interface Qt6::Widgets)
add_executable(vok_bench_cold_start bench_cold_start.cpp)
target_link_libraries(vok_bench_cold_start PRIVATE vok_interface benchmark::benchmark)
target_compile_definitions(vok_bench_cold_start PRIVATE
  VOK_PROBE_SIGNER_WINDOW="$<TARGET_FILE:vok_probe_signer_window>"
  VOK_PROBE_BARE_WINDOW="$<TARGET_FILE:vok_probe_bare_window>")
add_dependencies(vok_bench_cold_start vok_probe_signer_window vok_probe_bare_window)
