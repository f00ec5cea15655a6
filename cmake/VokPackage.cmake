# Installation and the Debian package (CPack DEB), used by ./dev package.
#
# Layout under the prefix (/usr in the package):
#   bin/vok-signer-buyer                       the signer
#   bin/vok-demo-market                        the demo marketplace, when it is built
#   lib/vok-signer/libvok_app.so.0*            the application library, private to the signer
#   share/applications/vok-signer-buyer.desktop
#   share/icons/hicolor/scalable/apps/vok-signer-buyer.svg
# The library sits in a private folder, so nothing else links it by accident;
# the programs find it through an RPATH relative to themselves, which works
# for any prefix (cmake --install --prefix <dir> as well as the package).
#
# A build configured with the demo marketplace's market key, whose private key
# is public, must not be shipped as a real signer: cpack refuses it unless
# VOK_PACKAGE_DEMO is ON, and then names the package as a demo.
include(GNUInstallDirs)

set(VOK_PRIVATE_LIBDIR lib/vok-signer)
set(VOK_INSTALL_RPATH "$ORIGIN/../${VOK_PRIVATE_LIBDIR}")

set_target_properties(vok-signer-buyer PROPERTIES INSTALL_RPATH "${VOK_INSTALL_RPATH}")
install(TARGETS vok-signer-buyer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT signer)
# The runtime files only (libvok_app.so.0 and what it points at); nothing
# builds against the library outside this project, so no development link.
install(TARGETS vok_app LIBRARY DESTINATION ${VOK_PRIVATE_LIBDIR} NAMELINK_SKIP COMPONENT signer)
install(FILES ${PROJECT_SOURCE_DIR}/package/vok-signer-buyer.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT signer)
install(FILES ${PROJECT_SOURCE_DIR}/package/vok-signer-buyer.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT signer)

# The demo marketplace program (demo/) is installed beside the signer when it
# is part of the build. Deferred to the end of the top directory, so it does
# not matter where add_subdirectory(demo) stands.
function(vok_install_demo_market)
  if(TARGET vok-demo-market)
    set_target_properties(vok-demo-market PROPERTIES INSTALL_RPATH "${VOK_INSTALL_RPATH}")
    install(TARGETS vok-demo-market RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT signer)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vok_install_demo_market)

option(VOK_PACKAGE_DEMO "Allow packaging a build with the demo market key; names the package as a demo" OFF)
if(VOK_MARKET_KEY STREQUAL VOK_DEMO_MARKET_KEY)
  set(VOK_DEMO_KEY_BUILD ON CACHE INTERNAL "The build carries the demo marketplace's market key")
else()
  set(VOK_DEMO_KEY_BUILD OFF CACHE INTERNAL "The build carries the demo marketplace's market key")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vok-signer-buyer)
if(VOK_DEMO_KEY_BUILD)
  set(CPACK_PACKAGE_NAME vok-signer-buyer-demo)
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "VOK")
set(CPACK_PACKAGE_CONTACT "VOK signer developers <signer@vokmarket.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Offline desktop signer for the buyer side of a bitcoin escrow marketplace")
set(CPACK_PACKAGE_DESCRIPTION
    "Reviews the public requests of a marketplace that settles each order in a 2-of-3 bitcoin escrow and, after the user's confirmation, returns a public approval or signature. The identity key stays on this computer, encrypted under the user's passphrase in a write-once store.")
if(VOK_DEMO_KEY_BUILD)
  string(APPEND CPACK_PACKAGE_DESCRIPTION_SUMMARY " (demo build)")
  string(APPEND CPACK_PACKAGE_DESCRIPTION
         " DEMO BUILD: its market key is the demo marketplace's, whose private key is public. Do not use it for real funds.")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries (Qt, QCoro, libsecp256k1, libsodium, OpenSSL, the C++
# runtime) come from dpkg-shlibdeps; it is told where the private library is.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}")
# Loaded at run time, so no linker dependency names it: Qt's platform plugins
# (the X11 and Wayland windows).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
if(VOK_DEMO_KEY_BUILD)
  # The two names install the same files.
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS vok-signer-buyer)
else()
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS vok-signer-buyer-demo)
endif()
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/vok_package_check.cmake)
configure_file(${PROJECT_SOURCE_DIR}/package/package_check.cmake.in ${CMAKE_BINARY_DIR}/vok_package_check.cmake @ONLY)
include(CPack)
