# Installs the tool, its man page, its licence and a CMake package that finds the tool and brings
# dclembed_add_sources; and describes the Debian package that cpack makes of them.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

configure_file(${PROJECT_SOURCE_DIR}/doc/dclembed.1.in ${PROJECT_BINARY_DIR}/dclembed.1 @ONLY)
if(NOT DCLEMBED_INSTALL)
    return()
endif()

set(DCLEMBED_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dclembed)

# The man page and the changelog go in compressed, as Debian wants them, where gzip is at hand;
# -n leaves the time and the name out, so that the package is the same on every build.
find_program(DCLEMBED_GZIP gzip)
function(_dclembed_install_document source destination name)
    if(DCLEMBED_GZIP)
        execute_process(COMMAND ${DCLEMBED_GZIP} -9 -n -c ${source}
                        OUTPUT_FILE ${PROJECT_BINARY_DIR}/${name}.gz
                        RESULT_VARIABLE status)
        if(status EQUAL 0)
            install(FILES ${PROJECT_BINARY_DIR}/${name}.gz DESTINATION ${destination}
                    COMPONENT dclembed)
            return()
        endif()
    endif()
    install(FILES ${source} DESTINATION ${destination} RENAME ${name} COMPONENT dclembed)
endfunction()

install(TARGETS dclembed EXPORT dclembedTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT dclembed)
if(WIN32)
    # Windows has no man pages: a README for the zip's users (the developers' speaks of presets
    # and files that the zip does not hold) and the licence lie at the top of the folder.
    configure_file(${PROJECT_SOURCE_DIR}/packaging/README-zip.md ${PROJECT_BINARY_DIR}/README.md
                   @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .
            COMPONENT dclembed)
else()
    _dclembed_install_document(${PROJECT_BINARY_DIR}/dclembed.1 ${CMAKE_INSTALL_MANDIR}/man1
                               dclembed.1)
    _dclembed_install_document(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_INSTALL_DOCDIR}
                               changelog)
endif()

# The licence, as the copyright file in Debian's machine-readable format: the notice from
# LICENSE, and its permission text as an indented block with " ." between paragraphs.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" copyright_line "${license}")
set(DCLEMBED_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${license}" "Permission" start)
string(SUBSTRING "${license}" ${start} -1 license)
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " DCLEMBED_LICENSE_TEXT "${license}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: dclembed

Files: *
Copyright: @DCLEMBED_COPYRIGHT@
License: Expat
 @DCLEMBED_LICENSE_TEXT@
")
if(NOT WIN32)
    install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
            COMPONENT dclembed)
endif()

install(EXPORT dclembedTargets NAMESPACE dclembed:: DESTINATION ${DCLEMBED_PACKAGE_DIR}
        COMPONENT dclembed)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dclembedConfig.cmake.in
    ${PROJECT_BINARY_DIR}/dclembedConfig.cmake
    INSTALL_DESTINATION ${DCLEMBED_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dclembedConfigVersion.cmake
    COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
    ${PROJECT_BINARY_DIR}/dclembedConfig.cmake
    ${PROJECT_BINARY_DIR}/dclembedConfigVersion.cmake
    ${PROJECT_SOURCE_DIR}/cmake/DclembedFunctions.cmake
    ${PROJECT_SOURCE_DIR}/cmake/DclembedUnits.cmake
    ${PROJECT_SOURCE_DIR}/cmake/DclembedLinks.cmake
    ${PROJECT_SOURCE_DIR}/cmake/DclembedHeader.h.in
    DESTINATION ${DCLEMBED_PACKAGE_DIR} COMPONENT dclembed)

if(NOT PROJECT_IS_TOP_LEVEL)
    return()
endif()

set(CPACK_PACKAGE_NAME dclembed)
set(CPACK_PACKAGE_VENDOR "The dclembed developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "embed a DCL file in generated C source, scrambled")
# Lines under 80 columns, as Debian wants the long description.
set(CPACK_PACKAGE_DESCRIPTION [[
dclembed turns a DCL file of at most 1024 bytes into a C source file that
carries its bytes scrambled with a key drawn at random on every run, and four
functions that give them back at run time. It also writes the header that
declares them, and comes with a CMake function, dclembed_add_sources, that
does both for each DCL file of a target.]])
set(CPACK_PACKAGE_CONTACT "dclembed developers <dclembed@example.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# A tool that runs on the build machine and writes the same text for any target: apt may
# install it of the build machine's architecture as the build dependency of a package made for
# another (Multi-Arch: foreign). CPack writes the field from CMake 3.31 on; before, it knows no
# such field, and the line goes in after the section's, which it writes as given.
if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.31)
    set(CPACK_DEBIAN_PACKAGE_MULTIARCH foreign)
else()
    string(APPEND CPACK_DEBIAN_PACKAGE_SECTION "\nMulti-Arch: foreign")
endif()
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
