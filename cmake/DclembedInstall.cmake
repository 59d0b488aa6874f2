# Installs the tool, its man page and a CMake package that finds the tool and brings
# dclembed_add_sources; and describes the Debian package that cpack makes of them.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DCLEMBED_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dclembed)

install(TARGETS dclembed EXPORT dclembedTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
configure_file(${PROJECT_SOURCE_DIR}/doc/dclembed.1.in ${PROJECT_BINARY_DIR}/dclembed.1 @ONLY)
if(WIN32)
    # Windows has no man pages: the README and the licence lie at the top of the folder.
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
    if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
        install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
    endif()
else()
    install(FILES ${PROJECT_BINARY_DIR}/dclembed.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(EXPORT dclembedTargets NAMESPACE dclembed:: DESTINATION ${DCLEMBED_PACKAGE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dclembedConfig.cmake.in
    ${PROJECT_BINARY_DIR}/dclembedConfig.cmake
    INSTALL_DESTINATION ${DCLEMBED_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dclembedConfigVersion.cmake
    COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
    ${PROJECT_BINARY_DIR}/dclembedConfig.cmake
    ${PROJECT_BINARY_DIR}/dclembedConfigVersion.cmake
    ${PROJECT_SOURCE_DIR}/cmake/DclembedFunctions.cmake
    DESTINATION ${DCLEMBED_PACKAGE_DIR})

if(NOT PROJECT_IS_TOP_LEVEL)
    return()
endif()

set(CPACK_PACKAGE_NAME dclembed)
set(CPACK_PACKAGE_VENDOR "The dclembed developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "embed a DCL file in generated C source, scrambled")
set(CPACK_PACKAGE_DESCRIPTION
    "dclembed turns a DCL file of at most 1024 bytes into a C source file that carries its\
 bytes scrambled with a key drawn at random on every run, and four functions that give\
 them back at run time. It comes with a CMake function, dclembed_add_sources.")
set(CPACK_PACKAGE_CONTACT "dclembed developers <dclembed@example.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR DEB)
endif()
include(CPack)
