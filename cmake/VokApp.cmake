# vok_app: the application library. Each subsystem is a static library whose
# dependencies point one way; vok_app takes them whole. The subsystem
# libraries link each other, so CMake's WHOLE_ARCHIVE feature cannot be used
# on them; the linker flags are given directly instead (a later repetition of
# an archive pulls nothing, every symbol being defined already).
#
# Visibility: the code is compiled hidden (CMAKE_CXX_VISIBILITY_PRESET), so
# vok_app exports only what is marked VOK_EXPORT (core/export.h) and the
# channel, the host's wire, which is built with default visibility. The
# library is linked with no undefined symbols: each subsystem links what it
# uses.
#
# One copy of every symbol per process (one secp256k1 context, one session
# lock map): a program links either vok_app (the host) or the static
# libraries through vok_static_app (tests, benchmarks, fuzz replays), never
# both.
add_library(vok_static_app INTERFACE)
target_link_libraries(vok_static_app INTERFACE vok_core vok_review vok_channel vok_identity vok_handoff vok_screens)

add_library(vok_app SHARED ${PROJECT_SOURCE_DIR}/cmake/vok_app_anchor.cpp)
target_link_libraries(vok_app
  PRIVATE -Wl,--whole-archive vok_core vok_review vok_channel_codec vok_channel vok_identity vok_handoff vok_screens
          -Wl,--no-whole-archive
  PUBLIC vok_interface Qt6::Core Qt6::Concurrent Qt6::Gui Qt6::Widgets QCoro6::Core)
target_link_options(vok_app PRIVATE -Wl,--no-undefined)
set_target_properties(vok_app PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 0)
