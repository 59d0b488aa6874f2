# dclembed_add_sources(<target> <dcl-file>...)
#
# Embeds each DCL file in a C source file, ${CMAKE_CURRENT_BINARY_DIR}/dclembed/<file name>.c,
# and adds it to the sources of <target>. The source is generated again whenever the DCL file or
# the tool changes. Relative paths are taken from the current source directory.
function(dclembed_add_sources target)
    if(NOT TARGET ${target})
        message(SEND_ERROR "dclembed_add_sources: there is no target named \"${target}\"")
        return()
    endif()
    if(NOT ARGN)
        message(SEND_ERROR "dclembed_add_sources(${target}): give at least one DCL file")
        return()
    endif()
    if(NOT TARGET dclembed::dclembed)
        message(SEND_ERROR "dclembed_add_sources: the dclembed tool is not known here; use "
                           "find_package(dclembed) or add dclembed's source directory first")
        return()
    endif()

    foreach(dcl_file IN LISTS ARGN)
        cmake_path(ABSOLUTE_PATH dcl_file BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
                   OUTPUT_VARIABLE dcl_path)
        if(NOT EXISTS "${dcl_path}" OR IS_DIRECTORY "${dcl_path}")
            message(SEND_ERROR "dclembed_add_sources(${target}): no DCL file at \"${dcl_path}\"")
            continue()
        endif()
        cmake_path(GET dcl_path FILENAME dcl_name)
        set(source "${CMAKE_CURRENT_BINARY_DIR}/dclembed/${dcl_name}.c")
        add_custom_command(
            OUTPUT "${source}"
            COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/dclembed"
            COMMAND dclembed::dclembed "${dcl_path}" "${source}"
            DEPENDS "${dcl_path}" dclembed::dclembed
            COMMENT "Embedding ${dcl_name}"
            VERBATIM)
        target_sources(${target} PRIVATE "${source}")
    endforeach()
endfunction()
