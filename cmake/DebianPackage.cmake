# The Debian package's own steps: a binary stripped as dh_strip strips it, the copyright
# file, the manual page and the changelog compressed as Debian has them, and CPack's
# settings. Included by the top-level CMakeLists.txt after the program's install rules.

# A stripped install (the package's) also drops the compilers' notes, as Debian's dh_strip.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/morvella\")
    endif()")
configure_file(data/copyright.in copyright @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The manual page and the changelog go compressed, as Debian has them: gzip -9, with no
# name or time stamp in the header so that the build is reproducible.
find_program(GZIP gzip REQUIRED)
function(morvella_gzipped template output)
    configure_file(${template} ${output} @ONLY)
    add_custom_command(OUTPUT ${output}.gz
                       COMMAND ${GZIP} -9nf -k ${output}
                       DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${output}
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
morvella_gzipped(doc/morvella.1.in morvella.1)
morvella_gzipped(data/changelog.in changelog)
add_custom_target(compressed_docs ALL DEPENDS morvella.1.gz changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/morvella.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_CONTACT "${MORVELLA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Morvella opens one window with a 3D view of a fixed scene, an axis frame and"
    "a lattice of 11 x 11 x 11 points, seen from seven preset views and turned,"
    "panned and zoomed with the mouse, the keyboard or a touchpad. It runs on X11"
    "and Wayland with any OpenGL driver, Mesa's software renderer included.")
# Debug information stays in the build tree; the package's binary is stripped.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# Library dependencies from the binary itself; the DRI drivers are loaded at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1-mesa-dri")
# cpack stops, saying what is missing, where it would make a package without its library
# dependencies.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/CPackChecks.cmake)
include(CPack)

