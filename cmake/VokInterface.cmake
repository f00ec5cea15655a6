# One INTERFACE target carries the language standard, warnings, hardening and
# sanitizer flags; every project target links it.
add_library(vok_interface INTERFACE)
target_compile_features(vok_interface INTERFACE cxx_std_20)
target_include_directories(vok_interface INTERFACE ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_compile_options(vok_interface INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-qual -Wformat=2 -Wimplicit-fallthrough
  -Werror
  -fstack-protector-strong)
# Full RELRO and immediate binding: the relocation tables are made read-only
# before any of our code runs, so a stray write cannot redirect a call.
target_link_options(vok_interface INTERFACE -Wl,-z,relro,-z,now)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 raises known false positives inside std::string code; keep them
  # visible but out of -Werror.
  target_compile_options(vok_interface INTERFACE -Wno-error=restrict -Wno-error=stringop-overflow
    -Wno-error=array-bounds -Wno-error=maybe-uninitialized)
endif()
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  target_compile_definitions(vok_interface INTERFACE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
if(VOK_SANITIZE)
  target_compile_options(vok_interface INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vok_interface INTERFACE -fsanitize=address,undefined)
endif()
if(VOK_FUZZ)
  target_compile_options(vok_interface INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(vok_interface INTERFACE -fsanitize=address,undefined)
endif()
