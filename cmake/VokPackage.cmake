# Installation and the Debian package (CPack DEB), used by ./dev package.
#
# Layout under the prefix (/usr in the package; <triplet> is the multiarch
# folder, x86_64-linux-gnu on amd64):
#   bin/vok-signer-buyer                       the signer
#   bin/vok-demo-market                        the demo marketplace, when it is built
#   lib/<triplet>/vok-signer/libvok_app.so.0*  the application library, private to the signer
#   share/applications/vok-signer-buyer.desktop
#   share/metainfo/vok-signer-buyer.metainfo.xml
#   share/icons/hicolor/scalable/apps/vok-signer-buyer.svg, and <n>x<n>/apps/ PNGs drawn from it
#   share/man/man1/vok-signer-buyer.1.gz, vok-demo-market.1.gz
#   share/doc/<package>/copyright, changelog.gz
# The library sits in a private folder, so nothing else links it by accident
# and no ldconfig run is needed for it; the programs find it through an RPATH
# relative to themselves, which works for any prefix (cmake --install
# --prefix <dir> as well as the package).
#
# A build configured with the demo marketplace's market key, whose private key
# is public, must not be shipped as a real signer: cpack refuses it unless
# VOK_PACKAGE_DEMO is ON, and then names the package as a demo.
include(GNUInstallDirs)

if(CMAKE_LIBRARY_ARCHITECTURE)
  set(VOK_PRIVATE_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/vok-signer)
else()
  set(VOK_PRIVATE_LIBDIR lib/vok-signer)
endif()
set(VOK_INSTALL_RPATH "$ORIGIN/../${VOK_PRIVATE_LIBDIR}")

set(VOK_PACKAGE_SOURCE ${PROJECT_SOURCE_DIR}/package)
set(VOK_PACKAGE_GENERATED ${CMAKE_BINARY_DIR}/package-files)

set_target_properties(vok-signer-buyer PROPERTIES INSTALL_RPATH "${VOK_INSTALL_RPATH}")
install(TARGETS vok-signer-buyer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT signer)
# The runtime files only (libvok_app.so.0 and what it points at); nothing
# builds against the library outside this project, so no development link.
install(TARGETS vok_app LIBRARY DESTINATION ${VOK_PRIVATE_LIBDIR} NAMELINK_SKIP COMPONENT signer)
install(FILES ${VOK_PACKAGE_SOURCE}/vok-signer-buyer.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT signer)
install(FILES ${VOK_PACKAGE_SOURCE}/vok-signer-buyer.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT signer)
install(FILES ${VOK_PACKAGE_SOURCE}/vok-signer-buyer.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT signer)

# The theme's fixed sizes, drawn from the SVG at build time, for desktops and
# window managers that take bitmaps only (the X11 window icon among them).
find_program(VOK_RSVG_CONVERT rsvg-convert REQUIRED)
set(VOK_ICON_SIZES 16 22 24 32 48 64 128 256)
set(VOK_ICON_PNGS)
foreach(size IN LISTS VOK_ICON_SIZES)
  set(png ${VOK_PACKAGE_GENERATED}/icons/${size}x${size}/vok-signer-buyer.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VOK_PACKAGE_GENERATED}/icons/${size}x${size}
    COMMAND ${VOK_RSVG_CONVERT} --width=${size} --height=${size} --format=png
            --output=${png} ${VOK_PACKAGE_SOURCE}/vok-signer-buyer.svg
    DEPENDS ${VOK_PACKAGE_SOURCE}/vok-signer-buyer.svg
    COMMENT "Drawing the ${size}x${size} icon" VERBATIM)
  list(APPEND VOK_ICON_PNGS ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT signer)
endforeach()

# Manual pages and the changelog compressed as Debian wants them: gzip -n
# keeps the name and time out of the file, so two builds give the same bytes.
find_program(VOK_GZIP gzip REQUIRED)
function(vok_gzip_file source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${VOK_GZIP} -n -9 -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}")
endfunction()
set(VOK_PACKAGE_DOCS)
foreach(program vok-signer-buyer vok-demo-market)
  vok_gzip_file(${VOK_PACKAGE_SOURCE}/man/${program}.1 ${VOK_PACKAGE_GENERATED}/${program}.1.gz)
  list(APPEND VOK_PACKAGE_DOCS ${VOK_PACKAGE_GENERATED}/${program}.1.gz)
endforeach()
install(FILES ${VOK_PACKAGE_GENERATED}/vok-signer-buyer.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT signer)

# The demo marketplace program (demo/) is installed beside the signer when it
# is part of the build. Deferred to the end of the top directory, so it does
# not matter where add_subdirectory(demo) stands.
function(vok_install_demo_market)
  if(TARGET vok-demo-market)
    set_target_properties(vok-demo-market PROPERTIES INSTALL_RPATH "${VOK_INSTALL_RPATH}")
    install(TARGETS vok-demo-market RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT signer)
    install(FILES ${VOK_PACKAGE_GENERATED}/vok-demo-market.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT signer)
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
# The synopsis stays under 80 characters with the demo suffix; the
# description is wrapped by hand, one line of the control file per string.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Offline signer for the buyer side of a bitcoin escrow marketplace")
set(VOK_DESCRIPTION_LINES
    "Reviews the public requests of a marketplace that settles each order in a"
    "2-of-3 bitcoin escrow and, after the user's confirmation, returns a public"
    "approval or signature. The identity key stays on this computer, encrypted"
    "under the user's passphrase in a write-once store.")
if(VOK_DEMO_KEY_BUILD)
  string(APPEND CPACK_PACKAGE_DESCRIPTION_SUMMARY " (demo build)")
  list(APPEND VOK_DESCRIPTION_LINES
       ""
       "DEMO BUILD: its market key is the demo marketplace's, whose private key is"
       "public. Do not use it for real funds.")
endif()
# CPack puts the synopsis first and turns an empty line into a paragraph break.
list(JOIN VOK_DESCRIPTION_LINES "\n" CPACK_PACKAGE_DESCRIPTION)

# The licence and the changelog, under the package's own doc folder.
set(VOK_DEB_PACKAGE ${CPACK_PACKAGE_NAME})
configure_file(${VOK_PACKAGE_SOURCE}/changelog.in ${VOK_PACKAGE_GENERATED}/changelog @ONLY)
vok_gzip_file(${VOK_PACKAGE_GENERATED}/changelog ${VOK_PACKAGE_GENERATED}/changelog.gz)
list(APPEND VOK_PACKAGE_DOCS ${VOK_PACKAGE_GENERATED}/changelog.gz)
install(FILES ${VOK_PACKAGE_SOURCE}/copyright ${VOK_PACKAGE_GENERATED}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME} COMPONENT signer)
add_custom_target(vok_package_files ALL DEPENDS ${VOK_ICON_PNGS} ${VOK_PACKAGE_DOCS})

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries (Qt, QCoro, libsecp256k1, libsodium, OpenSSL, the C++
# runtime) come from dpkg-shlibdeps; it is told where the private library is.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}")
# Loaded at run time, so no linker dependency names them: Qt's Wayland
# platform plugin (the X11 one comes with libqt6gui6), the SVG image and icon
# engine plugins that draw the window icon from the theme's SVG, and the
# hicolor theme's index, without which Qt finds no icon in the theme at all.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland, libqt6svg6, hicolor-icon-theme")
if(VOK_DEMO_KEY_BUILD)
  # The two names install the same files.
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS vok-signer-buyer)
else()
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS vok-signer-buyer-demo)
endif()
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/vok_package_check.cmake)
configure_file(${PROJECT_SOURCE_DIR}/package/package_check.cmake.in ${CMAKE_BINARY_DIR}/vok_package_check.cmake @ONLY)
include(CPack)
