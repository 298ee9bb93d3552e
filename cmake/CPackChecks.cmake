# Read by cpack before it makes a package. Without dpkg-shlibdeps the DEB generator makes a
# package that declares none of the binary's library dependencies, with only a note.
if(CPACK_GENERATOR STREQUAL "DEB")
    find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
    if(NOT DPKG_SHLIBDEPS)
        message(FATAL_ERROR "The package's library dependencies need dpkg-shlibdeps "
                            "(Debian: dpkg-dev)")
    endif()
endif()
