# vok_app: the application library. Each subsystem is a static library whose
# dependencies point one way; vok_app takes them whole, so tests and the host
# link one copy of every symbol (one secp256k1 context, one _locks map).
# The subsystem libraries link each other, so CMake's WHOLE_ARCHIVE feature
# cannot be used on them; the linker flags are given directly instead (a later
# repetition of an archive pulls nothing, every symbol being defined already).
add_library(vok_app SHARED ${PROJECT_SOURCE_DIR}/cmake/vok_app_anchor.cpp)
target_link_libraries(vok_app
  PRIVATE -Wl,--whole-archive vok_core vok_review vok_channel vok_identity vok_handoff vok_screens -Wl,--no-whole-archive
  PUBLIC vok_interface Qt6::Core Qt6::Concurrent Qt6::Gui Qt6::Widgets QCoro6::Core)
set_target_properties(vok_app PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 0)
