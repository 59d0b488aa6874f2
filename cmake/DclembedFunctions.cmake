# dclembed_add_sources(<target> <dcl-file>...)
#
# Embeds each DCL file in a C source file and adds it to the sources of <target>, together with
# a header that declares the file's four functions: for dialogs/menu.dcl, menu.dcl.c and
# menu.dcl.h in ${CMAKE_BINARY_DIR}/dclembed/<hash of the DCL path>/, a folder that is added to
# the target's include path, so that `#include "menu.dcl.h"` works. The source is generated again
# whenever the DCL file or the tool changes; the header is written when CMake configures and
# changes only with the file's name. Relative paths are taken from the current source directory.
#
# Each DCL file is converted by one custom target, dclembed_<name>_<hash>, however many targets
# use it. When C is not enabled where <target> lives, the source is compiled as C++.
#
# A file name up to its first dot must make C names (a letter, then letters, digits and
# underscores), and no two DCL files of one target may share that part of the name, since it
# names their functions; either mistake stops CMake at configure time.

# The language in which the directory of `target` can compile the generated source, in
# `out_var`; empty when neither C nor C++ is enabled there.
function(_dclembed_source_language target out_var)
    get_target_property(target_dir ${target} SOURCE_DIR)
    get_directory_property(c_loaded DIRECTORY "${target_dir}" DEFINITION CMAKE_C_COMPILER_LOADED)
    get_directory_property(cxx_loaded DIRECTORY "${target_dir}"
                           DEFINITION CMAKE_CXX_COMPILER_LOADED)
    if(c_loaded)
        set(${out_var} C PARENT_SCOPE)
    elseif(cxx_loaded)
        set(${out_var} CXX PARENT_SCOPE)
    else()
        set(${out_var} "" PARENT_SCOPE)
    endif()
endfunction()

# Defines the conversion of the DCL file at `dcl_path` once for the whole build, and gives the
# name of the custom target that drives it and the folder of its source and header.
function(_dclembed_conversion dcl_path stem target_var dir_var)
    # The path relative to the top source directory keeps the folder name the same wherever the
    # project is checked out.
    file(RELATIVE_PATH relative_path "${CMAKE_SOURCE_DIR}" "${dcl_path}")
    string(SHA256 hash "${relative_path}")
    string(SUBSTRING "${hash}" 0 12 hash)
    set(conversion dclembed_${stem}_${hash})
    set(dir "${CMAKE_BINARY_DIR}/dclembed/${hash}")
    set(${target_var} ${conversion} PARENT_SCOPE)
    set(${dir_var} "${dir}" PARENT_SCOPE)
    if(TARGET ${conversion})
        return()
    endif()

    cmake_path(GET dcl_path FILENAME dcl_name)
    if(relative_path MATCHES "^\\.\\./")
        set(shown_path "${dcl_path}")
    else()
        set(shown_path "${relative_path}")
    endif()
    string(TOUPPER "${stem}" DCLEMBED_BASE)
    set(DCLEMBED_FILE "${dcl_name}")
    # Written only when its text changes, so that what includes it is not rebuilt for nothing.
    configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/DclembedHeader.h.in" "${dir}/${dcl_name}.h"
                   @ONLY)

    # One custom target runs the command; the targets that compile its output depend on it, so
    # that no two of them can run it at once.
    add_custom_command(
        OUTPUT "${dir}/${dcl_name}.c"
        COMMAND dclembed::dclembed "${dcl_path}" "${dir}/${dcl_name}.c"
        DEPENDS "${dcl_path}" dclembed::dclembed
        COMMENT "Embedding ${shown_path}"
        VERBATIM)
    add_custom_target(${conversion} DEPENDS "${dir}/${dcl_name}.c")
endfunction()

function(dclembed_add_sources target)
    if(NOT TARGET ${target})
        message(SEND_ERROR "dclembed_add_sources: there is no target named \"${target}\"")
        return()
    endif()
    get_target_property(aliased ${target} ALIASED_TARGET)
    if(aliased)
        set(target ${aliased})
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
    _dclembed_source_language(${target} language)
    if(NOT language)
        message(SEND_ERROR "dclembed_add_sources(${target}): enable C or CXX in the directory "
                           "of the target, to compile the generated source")
        return()
    endif()

    foreach(dcl_file IN LISTS ARGN)
        cmake_path(ABSOLUTE_PATH dcl_file BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
                   NORMALIZE OUTPUT_VARIABLE dcl_path)
        if(NOT EXISTS "${dcl_path}" OR IS_DIRECTORY "${dcl_path}")
            message(SEND_ERROR "dclembed_add_sources(${target}): no DCL file at \"${dcl_path}\"")
            continue()
        endif()
        cmake_path(GET dcl_path FILENAME dcl_name)
        string(FIND "${dcl_name}" "." dot)
        string(SUBSTRING "${dcl_name}" 0 ${dot} stem)
        if(NOT stem MATCHES "^[A-Za-z][A-Za-z0-9_]*$")
            message(SEND_ERROR
                "dclembed_add_sources(${target}): the DCL file \"${dcl_path}\" cannot be "
                "embedded: its name up to the first dot (\"${stem}\") names the generated "
                "functions, so it must start with a letter and hold only letters, digits and "
                "underscores")
            continue()
        endif()

        # The functions are named by the upper-cased stem: two files of one target with the
        # same stem would define the same functions.
        string(TOUPPER "${stem}" base)
        get_target_property(embedded ${target} DCLEMBED_FILES)
        if(NOT embedded)
            set(embedded "")
        endif()
        if("${dcl_path}" IN_LIST embedded)
            continue()
        endif()
        get_target_property(bases ${target} DCLEMBED_BASES)
        if(bases AND base IN_LIST bases)
            list(FIND bases ${base} index)
            list(GET embedded ${index} other_path)
            message(SEND_ERROR
                "dclembed_add_sources(${target}): the DCL files \"${other_path}\" and "
                "\"${dcl_path}\" would both define the functions ${base}_dcl_size and the rest; "
                "rename one of them")
            continue()
        endif()
        set_property(TARGET ${target} APPEND PROPERTY DCLEMBED_FILES "${dcl_path}")
        set_property(TARGET ${target} APPEND PROPERTY DCLEMBED_BASES "${base}")

        _dclembed_conversion("${dcl_path}" "${stem}" conversion dir)
        set(source "${dir}/${dcl_name}.c")
        target_sources(${target} PRIVATE "${source}")
        set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
                                    PROPERTIES GENERATED TRUE)
        if(language STREQUAL "CXX")
            # Valid C++ as it is: a C++-only project compiles it with its C++ compiler. The
            # explicit -x c++ is for projects that leave CMP0119 unset, where gcc and clang
            # would see the .c name alone (and clang warns).
            set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
                PROPERTIES LANGUAGE CXX
                           COMPILE_OPTIONS "$<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang,AppleClang>:-xc++>")
        endif()
        target_include_directories(${target} PRIVATE "${dir}")
        add_dependencies(${target} ${conversion})
    endforeach()
endfunction()
