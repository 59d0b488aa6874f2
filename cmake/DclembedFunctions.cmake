# dclembed_add_sources(<target> [PRIVATE|PUBLIC|INTERFACE] [NAME <name>] <dcl-file>...)
#
# Embeds each DCL file in a C source file that is compiled into <target>, and writes a header
# that declares the file's four functions: for dialogs/menu.dcl, menu.dcl.c in
# ${CMAKE_BINARY_DIR}/dclembed/<hash of the DCL path>/ and menu.dcl.h in the target's header
# folder, ${CMAKE_BINARY_DIR}/dclembed/include/<target>/<scope>/, so that
# `#include "menu.dcl.h"` works. The scope keywords read as in target_sources (PRIVATE when
# none is given) and say who gets the header folder: the target (PRIVATE), whatever links it
# (INTERFACE), or both (PUBLIC); the source is always compiled into the target itself. A
# target has one header folder per scope however many DCL files it embeds.
#
# NAME <name>, with exactly one DCL file, embeds it as if it were <name>.dcl: functions
# <NAME>_dcl_size and the rest, header <name>.dcl.h.
#
# The source is generated again whenever the DCL file or the tool changes; the header is
# written when CMake configures and changes only with the name. Relative paths are taken from
# the current source directory; a DCL file that a custom command of the current directory makes
# (or that has the GENERATED property) is converted after that command has run. Each DCL file
# is converted by one custom target, dclembed_<name>_<hash>, however many targets use it. When C
# is not enabled where <target> lives, the source is compiled as C++. The sources are kept out
# of unity builds, since each one has static functions of the same names.
#
# A name (the file name up to its first dot, or the NAME given) must make C names: a letter,
# then letters, digits and underscores, with no two underscores together and none at the end.
# Two DCL files of one target, or of targets linked into one program, may not share a name,
# since it names their functions. Each of these mistakes stops CMake at configure time.
#
# With DCLEMBED_REPRODUCIBLE on, each conversion is seeded by a SOURCE_DATE_EPOCH derived from
# the DCL file's path, so that every clean build writes the same sources (each file with a key
# of its own) and compiler caches find them. In a cross build, a tool built for the target
# system (the Windows zip's, say) runs through CMAKE_CROSSCOMPILING_EMULATOR.

option(DCLEMBED_REPRODUCIBLE
       "Seed each DCL file's key from its path, so that clean builds write the same sources" OFF)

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

# Whether `name` makes C names that no compiler reserves: a letter, then letters, digits and
# single underscores between them.
function(_dclembed_valid_name name out_var)
    if(name MATCHES "^[A-Za-z][A-Za-z0-9]*(_[A-Za-z0-9]+)*$")
        set(${out_var} TRUE PARENT_SCOPE)
    else()
        set(${out_var} FALSE PARENT_SCOPE)
    endif()
endfunction()

# The command that runs the tool, with the emulator of a cross build in front where the tool
# needs one: CMake's own for a tool built in this build, and for an imported tool built for the
# target system (the Windows zip's in a Windows build on Linux) the project's, which CMake would
# not use by itself.
function(_dclembed_tool_command out_var)
    get_target_property(tool dclembed::dclembed ALIASED_TARGET)
    if(NOT tool)
        set(tool dclembed::dclembed)
    endif()
    get_target_property(imported ${tool} IMPORTED)
    set(emulator "")
    if(CMAKE_CROSSCOMPILING AND NOT imported)
        get_target_property(emulator ${tool} CROSSCOMPILING_EMULATOR)
    elseif(CMAKE_CROSSCOMPILING)
        get_target_property(system ${tool} DCLEMBED_SYSTEM_NAME)
        get_target_property(processor ${tool} DCLEMBED_SYSTEM_PROCESSOR)
        if(system STREQUAL CMAKE_SYSTEM_NAME
           AND NOT (system STREQUAL CMAKE_HOST_SYSTEM_NAME
                    AND processor STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR))
            set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
        endif()
    endif()
    if(NOT emulator)
        set(emulator "")
    endif()
    set(${out_var} ${emulator} $<TARGET_FILE:${tool}> PARENT_SCOPE)
endfunction()

# The path of `path` as the build shows it, in `shown_var`: relative to the top build directory
# when it lies there (a generated DCL file), else to the top source directory when it lies
# there, else whole. In `key_var`, the same with the build directory's files told apart from the
# source directory's: it names the conversion, the same wherever the project is checked out or
# built.
function(_dclembed_path_names path shown_var key_var)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE in_build)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE in_source)
    if(in_build)
        file(RELATIVE_PATH shown "${CMAKE_BINARY_DIR}" "${path}")
        set(key "<build>/${shown}")
    elseif(in_source)
        file(RELATIVE_PATH shown "${CMAKE_SOURCE_DIR}" "${path}")
        set(key "${shown}")
    else()
        set(shown "${path}")
        set(key "${shown}")
    endif()
    set(${shown_var} "${shown}" PARENT_SCOPE)
    set(${key_var} "${key}" PARENT_SCOPE)
endfunction()

# Defines the conversion of the DCL file at `dcl_path` into `file_name`.c (`file_name` is the
# DCL file's own name, or <NAME>.dcl) once for the whole build; gives the generated source's
# path, which may hold $<CONFIG>, and the name of the custom target that drives it.
function(_dclembed_conversion dcl_path name file_name source_var target_var)
    _dclembed_path_names("${dcl_path}" shown_path key)
    cmake_path(GET dcl_path FILENAME dcl_name)
    if(NOT file_name STREQUAL dcl_name)
        string(APPEND key ":${file_name}")
    endif()
    string(SHA256 hash "${key}")
    string(SUBSTRING "${hash}" 0 12 hash)
    set(dir "${CMAKE_BINARY_DIR}/dclembed/${hash}")
    # A tool built in this build is built once per configuration of a multi-configuration
    # generator: each configuration converts with its own, into its own folder, so that building
    # one configuration never makes another out of date.
    get_target_property(imported dclembed::dclembed IMPORTED)
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(multi_config AND NOT imported)
        string(APPEND dir "/$<CONFIG>")
    endif()
    set(source "${dir}/${file_name}.c")
    set(conversion dclembed_${name}_${hash})
    set(${source_var} "${source}" PARENT_SCOPE)
    set(${target_var} ${conversion} PARENT_SCOPE)
    if(TARGET ${conversion})
        return()
    endif()

    # Made now: not every generator makes the folder of a custom command's output.
    if(dir MATCHES "\\$<CONFIG>")
        foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
            string(REPLACE "$<CONFIG>" "${config}" config_dir "${dir}")
            file(MAKE_DIRECTORY "${config_dir}")
        endforeach()
    else()
        file(MAKE_DIRECTORY "${dir}")
    endif()

    _dclembed_tool_command(command)
    if(DCLEMBED_REPRODUCIBLE)
        # A seed of the file's own, the same on every build: 32 bits of the folder's hash.
        string(SUBSTRING "${hash}" 0 8 seed)
        math(EXPR seed "0x${seed}")
        set(command "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=${seed} ${command})
    endif()
    set(comment "Embedding ${shown_path}")
    set(input "${dcl_path}")
    set(copy "")
    if(NOT file_name STREQUAL dcl_name)
        # The tool names the functions after the file it reads: give it a copy of that name.
        string(APPEND comment " as ${file_name}")
        set(input "${dir}/${file_name}")
        set(copy COMMAND "${CMAKE_COMMAND}" -E copy "${dcl_path}" "${input}" BYPRODUCTS "${input}")
    endif()
    # One custom target runs the command; the targets that compile its output depend on it, so
    # that no two of them can run it at once.
    add_custom_command(
        OUTPUT "${source}"
        ${copy}
        COMMAND ${command} "${input}" "${source}"
        DEPENDS "${dcl_path}" dclembed::dclembed
        COMMENT "${comment}"
        VERBATIM)
    add_custom_target(${conversion} DEPENDS "${source}")
endfunction()

# Embeds the DCL file at `dcl_path` under `name` in `target`, with its header in the folder of
# `scope`.
function(_dclembed_embed target scope dcl_path name file_name language)
    string(TOUPPER "${name}" base)
    get_target_property(embedded ${target} DCLEMBED_FILES)
    get_target_property(bases ${target} DCLEMBED_BASES)
    if(bases AND base IN_LIST bases)
        list(FIND bases ${base} index)
        list(GET embedded ${index} other_path)
        if(NOT other_path STREQUAL dcl_path)
            message(SEND_ERROR
                "dclembed_add_sources(${target}): the DCL files \"${other_path}\" and "
                "\"${dcl_path}\" would both define the functions ${base}_dcl_size and the rest; "
                "rename one of them or give it another name with NAME")
            return()
        endif()
    else()
        set_property(TARGET ${target} APPEND PROPERTY DCLEMBED_FILES "${dcl_path}")
        set_property(TARGET ${target} APPEND PROPERTY DCLEMBED_BASES "${base}")
        _dclembed_conversion("${dcl_path}" "${name}" "${file_name}" source conversion)
        target_sources(${target} PRIVATE "${source}")
        # A multi-configuration build has a source per configuration; each gets the properties.
        set(sources "")
        if(source MATCHES "\\$<CONFIG>")
            foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
                string(REPLACE "$<CONFIG>" "${config}" config_source "${source}")
                list(APPEND sources "${config_source}")
            endforeach()
        else()
            set(sources "${source}")
        endif()
        # Kept out of unity builds: every generated source defines static functions of the same
        # names, so two of them cannot share a unit.
        set_source_files_properties(${sources} TARGET_DIRECTORY ${target}
            PROPERTIES GENERATED TRUE SKIP_UNITY_BUILD_INCLUSION TRUE)
        if(language STREQUAL "CXX")
            # Valid C++ as it is: a C++-only project compiles it with its C++ compiler. The
            # explicit -x c++ is for projects that leave CMP0119 unset, where gcc and clang
            # would see the .c name alone (and clang warns).
            set_source_files_properties(${sources} TARGET_DIRECTORY ${target}
                PROPERTIES LANGUAGE CXX
                           COMPILE_OPTIONS "$<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang,AppleClang>:-xc++>")
        endif()
        add_dependencies(${target} ${conversion})
    endif()

    # One header folder per target and scope, however many DCL files: every compile of the
    # target searches it for each header it includes.
    string(TOLOWER "${scope}" scope_folder)
    set(include_dir "${CMAKE_BINARY_DIR}/dclembed/include/${target}/${scope_folder}")
    get_target_property(headers ${target} DCLEMBED_HEADERS_${scope})
    if(headers AND "${file_name}.h" IN_LIST headers)
        return()
    endif()
    if(NOT headers)
        if(scope STREQUAL "PRIVATE")
            target_include_directories(${target} PRIVATE "${include_dir}")
        else()
            target_include_directories(${target} ${scope} "$<BUILD_INTERFACE:${include_dir}>")
        endif()
    endif()
    set_property(TARGET ${target} APPEND PROPERTY DCLEMBED_HEADERS_${scope} "${file_name}.h")
    set(DCLEMBED_BASE "${base}")
    set(DCLEMBED_FILE "${file_name}")
    # Written only when its text changes, so that what includes it is not rebuilt for nothing.
    configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/DclembedHeader.h.in"
                   "${include_dir}/${file_name}.h" @ONLY)
endfunction()

# The targets defined in `dir` and in the directories below it.
function(_dclembed_targets_below dir out_var)
    get_directory_property(targets DIRECTORY "${dir}" BUILDSYSTEM_TARGETS)
    get_directory_property(subdirectories DIRECTORY "${dir}" SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        _dclembed_targets_below("${subdirectory}" below)
        list(APPEND targets ${below})
    endforeach()
    set(${out_var} ${targets} PARENT_SCOPE)
endfunction()

# `target` and every target it links, directly or through other targets, as far as CMake knows
# them at configure time (a library chosen by a generator expression is not followed). A
# shared library's own libraries count too: one process loads them all.
function(_dclembed_linked_targets target out_var)
    set(queue ${target})
    set(linked "")
    while(queue)
        list(POP_FRONT queue current)
        if(current IN_LIST linked)
            continue()
        endif()
        list(APPEND linked ${current})
        get_target_property(type ${current} TYPE)
        set(items "")
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(direct ${current} LINK_LIBRARIES)
            if(direct)
                list(APPEND items ${direct})
            endif()
        endif()
        get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
        if(interface)
            list(APPEND items ${interface})
        endif()
        foreach(item IN LISTS items)
            if(item MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
                set(item "${CMAKE_MATCH_1}")
            endif()
            if(item MATCHES "^::@" OR item MATCHES "\\$<" OR NOT TARGET "${item}")
                continue()
            endif()
            get_target_property(aliased "${item}" ALIASED_TARGET)
            if(aliased)
                set(item ${aliased})
            endif()
            list(APPEND queue "${item}")
        endforeach()
    endwhile()
    set(${out_var} ${linked} PARENT_SCOPE)
endfunction()

# Run once at the end of the top directory: stops CMake when one program, with the libraries it
# links, holds two DCL files of one name in different targets. Each would define the same
# functions, the linker would keep one, and one target would read the other's bytes.
function(_dclembed_check_programs)
    _dclembed_targets_below("${CMAKE_SOURCE_DIR}" targets)
    set(reported "")
    foreach(program IN LISTS targets)
        get_target_property(type ${program} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
            continue()
        endif()
        _dclembed_linked_targets(${program} linked)
        foreach(target IN LISTS linked)
            get_target_property(bases ${target} DCLEMBED_BASES)
            if(NOT bases)
                continue()
            endif()
            get_target_property(files ${target} DCLEMBED_FILES)
            foreach(base file IN ZIP_LISTS bases files)
                if(NOT DEFINED owner_${base})
                    set(owner_${base} ${target})
                    set(file_${base} "${file}")
                    continue()
                endif()
                set(pair "${owner_${base}}:${target}:${base}")
                if(owner_${base} STREQUAL target OR file_${base} STREQUAL file
                   OR pair IN_LIST reported)
                    continue()
                endif()
                list(APPEND reported "${pair}")
                message(SEND_ERROR
                    "dclembed_add_sources: ${program} links the DCL files \"${file_${base}}\" "
                    "(of ${owner_${base}}) and \"${file}\" (of ${target}), which would both "
                    "define the functions ${base}_dcl_size and the rest; the names must be "
                    "unique in a whole program: rename one of them or give it another name "
                    "with NAME")
            endforeach()
        endforeach()
        foreach(target IN LISTS linked)
            get_target_property(bases ${target} DCLEMBED_BASES)
            if(NOT bases)
                continue()
            endif()
            foreach(base IN LISTS bases)
                unset(owner_${base})
                unset(file_${base})
            endforeach()
        endforeach()
    endforeach()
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
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    if(imported OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        message(SEND_ERROR "dclembed_add_sources(${target}): the target compiles no sources of "
                           "its own; give a program or a library that does")
        return()
    endif()
    if(NOT TARGET dclembed::dclembed)
        message(SEND_ERROR "dclembed_add_sources: the dclembed tool is not known here; use "
                           "find_package(dclembed) or add dclembed's source directory first")
        return()
    endif()

    # The arguments: scope keywords, each for the files after it, and NAME with its value.
    set(scope PRIVATE)
    set(dcl_files "")
    set(scopes "")
    set(name_given FALSE)
    set(name_next FALSE)
    foreach(argument IN LISTS ARGN)
        if(name_next)
            set(chosen_name "${argument}")
            set(name_next FALSE)
        elseif(argument MATCHES "^(PRIVATE|PUBLIC|INTERFACE)$")
            set(scope ${argument})
        elseif(argument STREQUAL "NAME")
            if(name_given)
                message(SEND_ERROR "dclembed_add_sources(${target}): NAME is given twice")
                return()
            endif()
            set(name_given TRUE)
            set(name_next TRUE)
        else()
            list(APPEND dcl_files "${argument}")
            list(APPEND scopes ${scope})
        endif()
    endforeach()
    if(name_next)
        message(SEND_ERROR "dclembed_add_sources(${target}): NAME needs a name after it")
        return()
    endif()
    list(LENGTH dcl_files count)
    if(count EQUAL 0)
        message(SEND_ERROR "dclembed_add_sources(${target}): give at least one DCL file")
        return()
    endif()
    if(name_given AND NOT count EQUAL 1)
        message(SEND_ERROR "dclembed_add_sources(${target}): NAME names one DCL file, but "
                           "${count} are given")
        return()
    endif()
    _dclembed_source_language(${target} language)
    if(NOT language)
        message(SEND_ERROR "dclembed_add_sources(${target}): enable C or CXX in the directory "
                           "of the target, to compile the generated source")
        return()
    endif()

    string(CONCAT rule "it must start with a letter and hold only letters, digits and "
                       "underscores, with no two underscores together and none at its end")
    foreach(dcl_file scope IN ZIP_LISTS dcl_files scopes)
        cmake_path(ABSOLUTE_PATH dcl_file BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
                   NORMALIZE OUTPUT_VARIABLE dcl_path)
        # A file that a custom command makes need not exist yet. A relative path names one in
        # the source directory, or else a generated one in the build directory, as for sources.
        get_source_file_property(generated "${dcl_path}" GENERATED)
        if(NOT EXISTS "${dcl_path}" AND NOT generated AND NOT IS_ABSOLUTE "${dcl_file}")
            cmake_path(ABSOLUTE_PATH dcl_file BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
                       NORMALIZE OUTPUT_VARIABLE built_path)
            get_source_file_property(generated "${built_path}" GENERATED)
            if(generated)
                set(dcl_path "${built_path}")
            endif()
        endif()
        if((NOT EXISTS "${dcl_path}" AND NOT generated) OR IS_DIRECTORY "${dcl_path}")
            message(SEND_ERROR "dclembed_add_sources(${target}): no DCL file at \"${dcl_path}\"")
            continue()
        endif()

        cmake_path(GET dcl_path FILENAME dcl_name)
        if(name_given)
            _dclembed_valid_name("${chosen_name}" valid)
            if(NOT valid)
                message(SEND_ERROR
                    "dclembed_add_sources(${target}): NAME \"${chosen_name}\" cannot name the "
                    "functions of \"${dcl_path}\": ${rule}")
                continue()
            endif()
            set(name "${chosen_name}")
            set(file_name "${chosen_name}.dcl")
        else()
            string(FIND "${dcl_name}" "." dot)
            string(SUBSTRING "${dcl_name}" 0 ${dot} name)
            _dclembed_valid_name("${name}" valid)
            if(NOT valid)
                message(SEND_ERROR
                    "dclembed_add_sources(${target}): the DCL file \"${dcl_path}\" cannot be "
                    "embedded: its name up to the first dot (\"${name}\") names the generated "
                    "functions, so ${rule}; rename it or choose a name with NAME")
                continue()
            endif()
            set(file_name "${dcl_name}")
        endif()
        _dclembed_embed(${target} ${scope} "${dcl_path}" "${name}" "${file_name}" ${language})
    endforeach()

    get_property(check_deferred GLOBAL PROPERTY _DCLEMBED_PROGRAMS_CHECKED)
    if(NOT check_deferred)
        set_property(GLOBAL PROPERTY _DCLEMBED_PROGRAMS_CHECKED TRUE)
        cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _dclembed_check_programs)
    endif()
endfunction()
