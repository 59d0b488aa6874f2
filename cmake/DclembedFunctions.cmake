# dclembed_add_sources(<target> [PRIVATE|PUBLIC|INTERFACE] [NAME <name>] [LANGUAGE C|CXX]
#                      <dcl-file>...)
#
# Embeds each DCL file in a C source file that is compiled into <target>, and writes a header
# that declares the file's four functions: for dialogs/menu.dcl, menu.dcl.c in
# ${CMAKE_BINARY_DIR}/dclembed/<hash of the DCL path>/ and menu.dcl.h in the target's header
# folder, ${CMAKE_BINARY_DIR}/dclembed/include/<target>/<scope>/, so that
# `#include "menu.dcl.h"` works. The scope keywords read as in target_sources (PRIVATE when
# none is given) and say who gets the header folder: the target (PRIVATE), whatever links it
# (INTERFACE), or both (PUBLIC); the source is always compiled into the target itself. A
# target has one header folder per scope however many DCL files it embeds. The PUBLIC and
# INTERFACE headers form the target's header file set `dclembed` (CMake 3.23 and later), which
# install(TARGETS ... FILE_SET dclembed) installs and exports.
#
# NAME <name>, with exactly one DCL file, embeds it as if it were <name>.dcl: functions
# <NAME>_dcl_size and the rest, header <name>.dcl.h. LANGUAGE compiles the sources of the call
# as C or as C++; without it they are compiled as C++ when the target has C++ sources and no C
# sources (or C is not enabled where it lives), and as C otherwise.
#
# In a shared library or module, the functions of PUBLIC and INTERFACE files are exported
# (default visibility; on Windows __declspec(dllexport) while building the DLL and
# __declspec(dllimport) for its users), and those of PRIVATE files are hidden where the
# compiler knows visibility. Static libraries, object libraries and programs get no mark.
#
# The source is generated again whenever the DCL file or the tool changes; the header is
# written when CMake configures and changes only with the name. Relative paths are taken from
# the current source directory; a DCL file that a custom command of the current directory makes
# (or that has the GENERATED property) is converted after that command has run. Each DCL file
# is converted once however many targets use it, by the custom target of the directory that
# first embedded it, dclembed_conversions_<hash> in the IDE folder "dclembed". A target compiles
# its generated sources in shared units of up to DCLEMBED_UNIT_SIZE (16 unless set), each source
# between macros that give its static names names of its own (DclembedUnits.cmake); under
# UNITY_BUILD each has a unit of its own, which joins the target's unity batches. The units are
# kept out of precompiled headers and out of linting.
#
# A name (the file name up to its first dot, or the NAME given) must make C names: a letter,
# then letters, digits and underscores, with no two underscores together and none at the end;
# for Windows it must not be a name that Windows keeps for a device. Two DCL files of one
# target, or of targets linked into one program, may not share a name, since it names their
# functions; nor may one DCL file be linked twice into one program from object files. Each of
# these mistakes stops CMake at configure time.
#
# With DCLEMBED_REPRODUCIBLE on, each conversion is seeded by a SOURCE_DATE_EPOCH derived from
# the DCL file's path, so that every clean build writes the same sources (each file with a key
# of its own) and compiler caches find them. In a cross build, a tool built for the target
# system (the Windows zip's, say) runs through CMAKE_CROSSCOMPILING_EMULATOR.

if(CMAKE_VERSION VERSION_LESS 3.20)
    message(FATAL_ERROR "dclembed_add_sources needs CMake 3.20 or later (for cmake_path and "
                        "cmake_language(DEFER)); this is CMake ${CMAKE_VERSION}")
endif()
# The functions keep the policies set here whatever the project that includes this file
# declares: a function runs under the policies of the place that defined it.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20...3.28)

include("${CMAKE_CURRENT_LIST_DIR}/DclembedUnits.cmake")

option(DCLEMBED_REPRODUCIBLE
       "Seed each DCL file's key from its path, so that clean builds write the same sources" OFF)

# Whether `name` makes C names that no compiler reserves: a letter, then letters, digits and
# single underscores between them.
function(_dclembed_valid_name name out_var)
    if(name MATCHES "^[A-Za-z][A-Za-z0-9]*(_[A-Za-z0-9]+)*$")
        set(${out_var} TRUE PARENT_SCOPE)
    else()
        set(${out_var} FALSE PARENT_SCOPE)
    endif()
endfunction()

# The device that the file name `file_name` opens on Windows, in upper case, in `out_var`; empty
# when it names a file. Windows keeps these names in every folder, whatever the extension.
function(_dclembed_windows_device file_name out_var)
    string(FIND "${file_name}" "." dot)
    string(SUBSTRING "${file_name}" 0 ${dot} stem)
    string(TOUPPER "${stem}" stem)
    if(stem MATCHES "^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$")
        set(${out_var} "${stem}" PARENT_SCOPE)
    else()
        set(${out_var} "" PARENT_SCOPE)
    endif()
endfunction()

# `processor` as one name per kind of machine, in `out_var`: CMake names the same processor
# differently on Windows (AMD64) and elsewhere (x86_64).
function(_dclembed_processor_kind processor out_var)
    string(TOLOWER "${processor}" kind)
    if(kind MATCHES "^(amd64|x86_64|x64|em64t)$")
        set(kind x86_64)
    elseif(kind MATCHES "^(i[3-6]86|x86)$")
        set(kind x86)
    elseif(kind MATCHES "^(arm64|aarch64)$")
        set(kind aarch64)
    endif()
    set(${out_var} "${kind}" PARENT_SCOPE)
endfunction()

# The command that runs an imported tool built for `system` on `processor`, in `out_var`: the
# tool itself where it runs on the build machine, else the project's emulator in a cross build
# for that very system, which CMake would not use by itself for an imported tool. Empty, after
# an error that says what to do, when neither can run it.
function(_dclembed_imported_tool_command tool system processor out_var)
    _dclembed_processor_kind("${processor}" kind)
    _dclembed_processor_kind("${CMAKE_HOST_SYSTEM_PROCESSOR}" host_kind)
    _dclembed_processor_kind("${CMAKE_SYSTEM_PROCESSOR}" target_kind)
    set(runs_here FALSE)
    if(system STREQUAL CMAKE_HOST_SYSTEM_NAME
       AND (kind STREQUAL host_kind OR (kind STREQUAL "x86" AND host_kind STREQUAL "x86_64")))
        set(runs_here TRUE)
    endif()
    if(runs_here)
        set(${out_var} $<TARGET_FILE:${tool}> PARENT_SCOPE)
    elseif(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR
           AND system STREQUAL CMAKE_SYSTEM_NAME AND kind STREQUAL target_kind)
        set(${out_var} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${tool}> PARENT_SCOPE)
    else()
        set(${out_var} "" PARENT_SCOPE)
        message(SEND_ERROR
            "dclembed_add_sources: the dclembed tool of the package in \"${dclembed_DIR}\" is "
            "built for ${system} (${processor}) and cannot run on this ${CMAKE_HOST_SYSTEM_NAME} "
            "(${CMAKE_HOST_SYSTEM_PROCESSOR}) machine. Use a dclembed built for this machine "
            "(its package, through dclembed_DIR, or its sources through add_subdirectory or "
            "FetchContent), or, in a cross build for ${system}, set "
            "CMAKE_CROSSCOMPILING_EMULATOR to a program that runs it (wine, for Windows)")
    endif()
endfunction()

# The command that runs the tool, in `out_var`, with the emulator of a cross build in front
# where the tool needs one: CMake's own for a tool built in this build, the project's for an
# imported tool built for another machine. Worked out once for the whole build.
function(_dclembed_tool_command out_var)
    get_property(known GLOBAL PROPERTY _DCLEMBED_TOOL_COMMAND SET)
    if(known)
        get_property(command GLOBAL PROPERTY _DCLEMBED_TOOL_COMMAND)
        set(${out_var} "${command}" PARENT_SCOPE)
        return()
    endif()
    get_target_property(tool dclembed::dclembed ALIASED_TARGET)
    if(NOT tool)
        set(tool dclembed::dclembed)
    endif()
    get_target_property(imported ${tool} IMPORTED)
    get_target_property(system ${tool} DCLEMBED_SYSTEM_NAME)
    if(NOT imported)
        set(emulator "")
        if(CMAKE_CROSSCOMPILING)
            get_target_property(emulator ${tool} CROSSCOMPILING_EMULATOR)
            if(NOT emulator)
                set(emulator "")
            endif()
        endif()
        set(command ${emulator} $<TARGET_FILE:${tool}>)
    elseif(system)
        get_target_property(processor ${tool} DCLEMBED_SYSTEM_PROCESSOR)
        _dclembed_imported_tool_command(${tool} "${system}" "${processor}" command)
    else()
        # A package that does not say where its tool runs: as any imported program.
        set(command $<TARGET_FILE:${tool}>)
    endif()
    set_property(GLOBAL PROPERTY _DCLEMBED_TOOL_COMMAND "${command}")
    set(${out_var} "${command}" PARENT_SCOPE)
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

# Adds the custom target that drives the conversions defined in the directory where `group`
# was named, at the end of that directory, when all of them are known.
function(_dclembed_add_group group)
    # The folders of the outputs, made now, all at once, where the generator would not make
    # them before running the commands (_dclembed_conversion).
    get_property(folders GLOBAL PROPERTY _DCLEMBED_GROUP_FOLDERS_${group})
    if(folders)
        file(MAKE_DIRECTORY ${folders})
    endif()
    get_property(sources GLOBAL PROPERTY _DCLEMBED_GROUP_SOURCES_${group})
    add_custom_target(${group} DEPENDS ${sources})
    set_property(TARGET ${group} PROPERTY FOLDER dclembed)
endfunction()

# What the conversions that one call of dclembed_add_sources defines share: in
# `config_folder_var`, the part of a generated source's folder that tells the configurations
# apart ("" or "/$<CONFIG>"); in `group_var`, the custom target of the current directory; in
# `command_var`, the command that runs the tool; in `makes_folders_var`, whether the generator
# makes the folders of the commands' outputs.
function(_dclembed_call_context config_folder_var group_var command_var makes_folders_var)
    # A tool built in this build is built once per configuration of a multi-configuration
    # generator: each configuration converts with its own, into its own folder, so that building
    # one configuration never makes another out of date.
    get_target_property(imported dclembed::dclembed IMPORTED)
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    set(config_folder "")
    if(multi_config AND NOT imported)
        set(config_folder "/$<CONFIG>")
    endif()
    string(SHA256 group "${CMAKE_CURRENT_BINARY_DIR}")
    string(SUBSTRING "${group}" 0 12 group)
    _dclembed_tool_command(command)
    set(makes_folders FALSE)
    if(CMAKE_GENERATOR MATCHES "^Ninja")
        set(makes_folders TRUE)
    endif()
    set(${config_folder_var} "${config_folder}" PARENT_SCOPE)
    set(${group_var} dclembed_conversions_${group} PARENT_SCOPE)
    set(${command_var} "${command}" PARENT_SCOPE)
    set(${makes_folders_var} ${makes_folders} PARENT_SCOPE)
endfunction()

# Defines the conversion of the DCL file at `dcl_path` into `file_name`.c (`file_name` is the
# DCL file's own name, or <NAME>.dcl) once for the whole build; gives the generated source's
# path, which may hold $<CONFIG>, and the name of the custom target that drives it, one for
# all the conversions defined in a directory. Reads `call_config_folder`, `call_group`,
# `call_tool_command` and `call_makes_folders`, which dclembed_add_sources sets for the call
# (_dclembed_call_context).
function(_dclembed_conversion dcl_path name file_name source_var target_var)
    _dclembed_path_names("${dcl_path}" shown_path key)
    cmake_path(GET dcl_path FILENAME dcl_name)
    if(NOT file_name STREQUAL dcl_name)
        string(APPEND key ":${file_name}")
    endif()
    string(SHA256 hash "${key}")
    string(SUBSTRING "${hash}" 0 12 hash)
    set(dir "${CMAKE_BINARY_DIR}/dclembed/${hash}${call_config_folder}")
    set(source "${dir}/${file_name}.c")
    set(${source_var} "${source}" PARENT_SCOPE)
    get_property(group GLOBAL PROPERTY _DCLEMBED_GROUP_OF_${hash})
    if(group)
        set(${target_var} ${group} PARENT_SCOPE)
        return()
    endif()
    set(group ${call_group})
    set(${target_var} ${group} PARENT_SCOPE)
    set_property(GLOBAL PROPERTY _DCLEMBED_GROUP_OF_${hash} ${group})
    get_property(known GLOBAL PROPERTY _DCLEMBED_GROUP_SOURCES_${group} SET)
    if(NOT known)
        cmake_language(EVAL CODE "cmake_language(DEFER CALL _dclembed_add_group ${group})")
    endif()
    set_property(GLOBAL APPEND PROPERTY _DCLEMBED_GROUP_SOURCES_${group} "${source}")

    # Ninja makes the folder of each output before it runs the command that writes it; other
    # generators need it made here.
    if(NOT call_makes_folders)
        _dclembed_expand_source("${dir}" folders)
        set_property(GLOBAL APPEND PROPERTY _DCLEMBED_GROUP_FOLDERS_${group} "${folders}")
    endif()

    set(command "${call_tool_command}")
    if(DCLEMBED_REPRODUCIBLE)
        # A seed of the file's own, the same on every build: 32 bits of the folder's hash.
        string(SUBSTRING "${hash}" 0 8 seed)
        math(EXPR seed "0x${seed}")
        # The build machine's env, where it has one, costs a process far lighter than CMake's.
        if(CMAKE_HOST_UNIX AND NOT DEFINED DCLEMBED_ENV)
            find_program(DCLEMBED_ENV env NO_CMAKE_FIND_ROOT_PATH
                         DOC "env, which sets SOURCE_DATE_EPOCH for a reproducible conversion")
        endif()
        if(DCLEMBED_ENV)
            set(command "${DCLEMBED_ENV}" SOURCE_DATE_EPOCH=${seed} ${command})
        else()
            set(command "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=${seed} ${command})
        endif()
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
    # One custom target per directory runs the commands defined there; the targets that compile
    # their output depend on it, so that no two of them can run one at once.
    add_custom_command(
        OUTPUT "${source}"
        ${copy}
        COMMAND ${command} --quiet "${input}" "${source}"
        DEPENDS "${dcl_path}" dclembed::dclembed
        COMMENT "${comment}"
        VERBATIM)
endfunction()

# The sources that `source` stands for: one, or one per configuration where it holds
# $<CONFIG>.
function(_dclembed_expand_source source out_var)
    set(sources "")
    if(source MATCHES "\\$<CONFIG>")
        foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
            string(REPLACE "$<CONFIG>" "${config}" config_source "${source}")
            list(APPEND sources "${config_source}")
        endforeach()
    else()
        set(sources "${source}")
    endif()
    set(${out_var} "${sources}" PARENT_SCOPE)
endfunction()

# Gives the users of the DLL `target` the declarations of `base` marked for import, and the DLL
# itself, where it sees the header, the same marked for export.
function(_dclembed_windows_header_marks target scope base)
    set(mark ${base}_DCL_EXPORT)
    get_target_property(marked ${target} DCLEMBED_MARKED_${base}_${scope})
    if(marked)
        return()
    endif()
    set_property(TARGET ${target} PROPERTY DCLEMBED_MARKED_${base}_${scope} TRUE)
    target_compile_definitions(${target} INTERFACE "${mark}=__declspec(dllimport)")
    if(scope STREQUAL "PUBLIC")
        target_compile_definitions(${target} PRIVATE "${mark}=__declspec(dllexport)")
    endif()
endfunction()

# The text of the template of the headers, in `out_var`, read once for the whole build. CMake
# configures again when it changes, as it would for a template given to configure_file.
function(_dclembed_header_template out_var)
    get_property(read GLOBAL PROPERTY _DCLEMBED_HEADER_TEMPLATE SET)
    if(read)
        get_property(text GLOBAL PROPERTY _DCLEMBED_HEADER_TEMPLATE)
    else()
        set(template "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/DclembedHeader.h.in")
        file(READ "${template}" text)
        set_property(GLOBAL PROPERTY _DCLEMBED_HEADER_TEMPLATE "${text}")
        set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                     "${template}")
    endif()
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Embeds the DCL file at `dcl_path` under `name` in `target`, with its header in the folder of
# `scope`; `language` is C, CXX, or empty to let the target's sources decide. Reads the
# template of the header from `header_template`, which dclembed_add_sources sets.
function(_dclembed_embed target scope dcl_path name file_name language)
    string(TOUPPER "${name}" base)
    get_target_property(other_path ${target} DCLEMBED_FILE_${base})
    if(other_path AND NOT other_path STREQUAL dcl_path)
        message(SEND_ERROR
            "dclembed_add_sources(${target}): the DCL files \"${other_path}\" and "
            "\"${dcl_path}\" would both define the functions ${base}_dcl_size and the rest; "
            "rename one of them or give it another name with NAME")
        return()
    elseif(NOT other_path)
        set_property(TARGET ${target} PROPERTY DCLEMBED_FILE_${base} "${dcl_path}")
        set_property(TARGET ${target} APPEND PROPERTY DCLEMBED_BASES "${base}")
        set_property(TARGET ${target} APPEND PROPERTY DCLEMBED_FILES "${dcl_path}")
        _dclembed_conversion("${dcl_path}" "${name}" "${file_name}" source conversion)
        # The source joins the target once all its sources are known (_dclembed_finish).
        set_property(TARGET ${target} APPEND PROPERTY DCLEMBED_SOURCES "${source}")
        if(NOT language)
            set(language AUTO)
        endif()
        set_property(TARGET ${target} APPEND PROPERTY DCLEMBED_SOURCE_LANGUAGES ${language})
        get_target_property(depends ${target} DCLEMBED_DEPENDS_${conversion})
        if(NOT depends)
            set_property(TARGET ${target} PROPERTY DCLEMBED_DEPENDS_${conversion} TRUE)
            add_dependencies(${target} ${conversion})
        endif()
    endif()
    if(NOT scope STREQUAL "PRIVATE")
        get_target_property(interface ${target} DCLEMBED_INTERFACE_${base})
    endif()
    if(NOT scope STREQUAL "PRIVATE" AND NOT interface)
        # Exported from a shared library, and named so in what it exports.
        set_property(TARGET ${target} PROPERTY DCLEMBED_INTERFACE_${base} TRUE)
        set_property(TARGET ${target} APPEND PROPERTY DCLEMBED_INTERFACE_BASES "${base}")
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(SHARED|MODULE)_LIBRARY$" AND (WIN32 OR CYGWIN))
            _dclembed_windows_header_marks(${target} ${scope} ${base})
        endif()
    endif()

    # One header folder per target and scope, however many DCL files: every compile of the
    # target searches it for each header it includes.
    string(TOLOWER "${scope}" scope_folder)
    set(include_dir "${CMAKE_BINARY_DIR}/dclembed/include/${target}/${scope_folder}")
    set(header "${include_dir}/${file_name}.h")
    get_target_property(written ${target} DCLEMBED_HEADER_${scope}_${file_name})
    if(written)
        return()
    endif()
    set_property(TARGET ${target} PROPERTY DCLEMBED_HEADER_${scope}_${file_name} TRUE)
    set(DCLEMBED_BASE "${base}")
    set(DCLEMBED_FILE "${file_name}")
    # Filled in as configure_file would, from the template read once for the call.
    string(CONFIGURE "${header_template}" text @ONLY)
    _dclembed_write_if_changed("${header}" "${text}")

    get_target_property(folders ${target} DCLEMBED_HEADER_FOLDERS)
    if(NOT folders OR NOT scope IN_LIST folders)
        set_property(TARGET ${target} APPEND PROPERTY DCLEMBED_HEADER_FOLDERS ${scope})
        set(new_folder TRUE)
    else()
        set(new_folder FALSE)
    endif()
    if(scope STREQUAL "PRIVATE")
        if(new_folder)
            target_include_directories(${target} PRIVATE "${include_dir}")
        endif()
    elseif(CMAKE_VERSION VERSION_LESS 3.23)
        if(new_folder)
            target_include_directories(${target} ${scope} "$<BUILD_INTERFACE:${include_dir}>")
        endif()
    else()
        # The headers its users see form one file set, which gives them the folder in the build
        # and, once installed with the target, the installed one. An INTERFACE set, since a
        # target's file set has one scope: the target's own sources get the PUBLIC folder apart.
        # The files join the set at the end, all at once: CMake takes far longer to generate a
        # set added to file by file.
        set_property(TARGET ${target} APPEND PROPERTY DCLEMBED_SET_FILES "${header}")
        if(new_folder)
            target_sources(${target} INTERFACE FILE_SET dclembed TYPE HEADERS
                           BASE_DIRS "${include_dir}")
        endif()
        if(new_folder AND scope STREQUAL "PUBLIC")
            target_include_directories(${target} PRIVATE "${include_dir}")
        endif()
    endif()
endfunction()

# Whether the target `target` has C sources of its own (`c_var`) and C++ sources (`cxx_var`),
# leaving out the generated ones and those that a generator expression chooses.
function(_dclembed_source_languages target c_var cxx_var)
    get_target_property(sources ${target} SOURCES)
    get_target_property(target_dir ${target} SOURCE_DIR)
    set(has_c FALSE)
    set(has_cxx FALSE)
    foreach(source IN LISTS sources)
        if(source MATCHES "\\$<")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${target_dir}")
        get_source_file_property(generated "${source}" TARGET_DIRECTORY ${target}
                                 DCLEMBED_GENERATED)
        if(generated)
            continue()
        endif()
        get_source_file_property(language "${source}" TARGET_DIRECTORY ${target} LANGUAGE)
        if(NOT language)
            cmake_path(GET source EXTENSION LAST_ONLY extension)
            string(REGEX REPLACE "^[.]" "" extension "${extension}")
            if(extension STREQUAL "c")
                set(language C)
            elseif(extension IN_LIST CMAKE_CXX_SOURCE_FILE_EXTENSIONS)
                set(language CXX)
            endif()
        endif()
        if(language STREQUAL "C")
            set(has_c TRUE)
        elseif(language STREQUAL "CXX")
            set(has_cxx TRUE)
        endif()
    endforeach()
    set(${c_var} ${has_c} PARENT_SCOPE)
    set(${cxx_var} ${has_cxx} PARENT_SCOPE)
endfunction()

# The definition of DCLEMBED_EXPORT, as the generated source of a file of `scope` in `target`
# needs it when compiled as `language`, in `out_var`; empty where it needs none.
function(_dclembed_export_mark target scope language out_var)
    get_target_property(type ${target} TYPE)
    get_target_property(target_dir ${target} SOURCE_DIR)
    get_directory_property(compiler DIRECTORY "${target_dir}"
                           DEFINITION CMAKE_${language}_COMPILER_ID)
    set(mark "")
    if(NOT type MATCHES "^(SHARED|MODULE)_LIBRARY$")
        # Static and object libraries join what links them, with whatever visibility it has.
    elseif(WIN32 OR CYGWIN)
        if(scope STREQUAL "INTERFACE")
            set(mark "__declspec(dllexport)")
        endif()
    elseif(compiler MATCHES "^(GNU|Clang|AppleClang|IntelLLVM|Intel)$")
        if(scope STREQUAL "INTERFACE")
            set(mark "__attribute__((visibility(\"default\")))")
        else()
            set(mark "__attribute__((visibility(\"hidden\")))")
        endif()
    endif()
    set(${out_var} "${mark}" PARENT_SCOPE)
endfunction()

# Adds, once every target's sources are known, each generated source of `target` to it, in
# the language it is compiled in and with the mark of its functions.
function(_dclembed_finish_sources target)
    get_target_property(sources ${target} DCLEMBED_SOURCES)
    get_target_property(languages ${target} DCLEMBED_SOURCE_LANGUAGES)
    get_target_property(bases ${target} DCLEMBED_BASES)
    get_target_property(target_dir ${target} SOURCE_DIR)
    get_directory_property(c_enabled DIRECTORY "${target_dir}" DEFINITION CMAKE_C_COMPILER_LOADED)
    get_directory_property(cxx_enabled DIRECTORY "${target_dir}"
                           DEFINITION CMAKE_CXX_COMPILER_LOADED)
    set(automatic C)
    if(AUTO IN_LIST languages)
        _dclembed_source_languages(${target} has_c has_cxx)
        if(cxx_enabled AND NOT has_c AND (has_cxx OR NOT c_enabled))
            set(automatic CXX)
        endif()
    endif()
    # The sources go to units by language and mark, which every source of a unit shares. Most
    # targets have one language and no exported file: their sources are then one group as they
    # are, without a list that grows by a copy per file.
    set(distinct_languages ${languages})
    list(REMOVE_DUPLICATES distinct_languages)
    list(LENGTH distinct_languages language_count)
    get_target_property(interface_bases ${target} DCLEMBED_INTERFACE_BASES)
    set(chosen "")
    set(groups "")
    if(language_count EQUAL 1 AND NOT interface_bases)
        set(language ${distinct_languages})
        if(language STREQUAL "AUTO")
            set(language ${automatic})
        endif()
        list(TRANSFORM languages REPLACE "^AUTO$" ${automatic} OUTPUT_VARIABLE chosen)
        set(groups ${language}_private)
        set(sources_${groups} "${sources}")
        set(bases_${groups} "${bases}")
    else()
        foreach(source language base IN ZIP_LISTS sources languages bases)
            if(language STREQUAL "AUTO")
                set(language ${automatic})
            endif()
            list(APPEND chosen ${language})
            set(scope private)
            get_target_property(interface ${target} DCLEMBED_INTERFACE_${base})
            if(interface)
                set(scope interface)
            endif()
            set(group ${language}_${scope})
            if(NOT DEFINED sources_${group})
                list(APPEND groups ${group})
            endif()
            list(APPEND sources_${group} "${source}")
            list(APPEND bases_${group} ${base})
        endforeach()
    endif()
    foreach(group IN LISTS groups)
        string(REGEX MATCH "^([A-Z]+)_(.*)$" ignored "${group}")
        set(language ${CMAKE_MATCH_1})
        set(scope ${CMAKE_MATCH_2})
        string(TOUPPER "${scope}" upper_scope)
        _dclembed_export_mark(${target} ${upper_scope} ${language} mark)
        _dclembed_compile_units(${target} ${language} "${mark}" ${scope}
                                "${sources_${group}}" "${bases_${group}}")
    endforeach()
    get_target_property(headers ${target} DCLEMBED_SET_FILES)
    if(headers)
        target_sources(${target} INTERFACE FILE_SET dclembed FILES ${headers})
    endif()
    # Whether the functions are hidden inside a shared library depends on the language's
    # visibility: the link check reads it from here.
    set_property(TARGET ${target} PROPERTY DCLEMBED_LANGUAGES ${chosen})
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

# The targets named by the link items `items`, each as <whole><target>, where <whole> is "+" for
# a library linked whole (every member of an archive, as an object library's objects are) and
# "-" otherwise. Link items that CMake cannot tell at configure time, a library chosen by a
# generator expression, say, are passed over.
function(_dclembed_link_items items out_var)
    set(targets "")
    set(whole FALSE)
    foreach(item IN LISTS items)
        if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
            set(item "${CMAKE_MATCH_1}")
        endif()
        set(names "${item}")
        set(item_whole ${whole})
        if(item MATCHES "^\\$<LINK_LIBRARY:WHOLE_ARCHIVE,([^$<>]+)>$")
            string(REPLACE "," ";" names "${CMAKE_MATCH_1}")
            set(item_whole TRUE)
        elseif(item MATCHES "^(-Wl,|LINKER:)--whole-archive$")
            set(whole TRUE)
            continue()
        elseif(item MATCHES "^(-Wl,|LINKER:)--no-whole-archive$")
            set(whole FALSE)
            continue()
        endif()
        foreach(name IN LISTS names)
            if(name MATCHES "^::@" OR name MATCHES "\\$<" OR NOT TARGET "${name}")
                continue()
            endif()
            get_target_property(aliased "${name}" ALIASED_TARGET)
            if(aliased)
                set(name ${aliased})
            endif()
            if(item_whole)
                list(APPEND targets "+${name}")
            else()
                list(APPEND targets "-${name}")
            endif()
        endforeach()
    endforeach()
    set(${out_var} ${targets} PARENT_SCOPE)
endfunction()

# What `target` links, as _dclembed_link_items gives it: in `inner_var`, what its own link
# takes (a program's or shared library's); in `outer_var`, what the links of its users take
# with it; in `objects_var`, the object libraries whose objects join it (those it links
# directly, and those its sources name with $<TARGET_OBJECTS>). Worked out once per target.
function(_dclembed_linked target inner_var outer_var objects_var)
    get_property(known GLOBAL PROPERTY _DCLEMBED_LINKED_${target} SET)
    if(NOT known)
        _dclembed_find_linked(${target})
    endif()
    get_property(inner GLOBAL PROPERTY _DCLEMBED_LINKED_${target})
    get_property(outer GLOBAL PROPERTY _DCLEMBED_LINKED_OUTER_${target})
    get_property(objects GLOBAL PROPERTY _DCLEMBED_LINKED_OBJECTS_${target})
    set(${inner_var} "${inner}" PARENT_SCOPE)
    set(${outer_var} "${outer}" PARENT_SCOPE)
    set(${objects_var} "${objects}" PARENT_SCOPE)
endfunction()

# Works out what _dclembed_linked gives for `target`.
function(_dclembed_find_linked target)
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    set(direct "")
    set(objects "")
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(items ${target} LINK_LIBRARIES)
        if(items)
            _dclembed_link_items("${items}" direct)
        endif()
        foreach(entry IN LISTS direct)
            string(SUBSTRING "${entry}" 1 -1 name)
            get_target_property(linked_type ${name} TYPE)
            if(linked_type STREQUAL "OBJECT_LIBRARY")
                list(APPEND objects ${name})
            endif()
        endforeach()
        get_target_property(sources ${target} SOURCES)
        foreach(source IN LISTS sources)
            if(source MATCHES "^\\$<TARGET_OBJECTS:([^$<>]+)>$" AND TARGET "${CMAKE_MATCH_1}")
                list(APPEND objects ${CMAKE_MATCH_1})
            endif()
        endforeach()
    endif()
    set(outer "")
    get_target_property(items ${target} INTERFACE_LINK_LIBRARIES)
    if(items)
        _dclembed_link_items("${items}" outer)
    endif()
    set_property(GLOBAL PROPERTY _DCLEMBED_LINKED_${target} "${direct}")
    set_property(GLOBAL PROPERTY _DCLEMBED_LINKED_OUTER_${target} "${outer}")
    set_property(GLOBAL PROPERTY _DCLEMBED_LINKED_OBJECTS_${target} "${objects}")
endfunction()

# Whether the functions that `target` (a static or object library) embeds stay hidden in a
# shared library that links them: so when the languages they are compiled in hide by default.
function(_dclembed_hidden_inside target out_var)
    get_target_property(languages ${target} DCLEMBED_LANGUAGES)
    set(hidden TRUE)
    if(NOT languages)
        set(hidden FALSE)
    endif()
    foreach(language IN LISTS languages)
        get_target_property(preset ${target} ${language}_VISIBILITY_PRESET)
        if(NOT preset MATCHES "^(hidden|internal)$")
            set(hidden FALSE)
        endif()
    endforeach()
    set(${out_var} ${hidden} PARENT_SCOPE)
endfunction()

# What the link of `unit` (a program, shared library or module) takes from each target, in
# `out_var`: entries <how>:<target>, where <how> is
#   strong  objects linked into `unit`: its own, and those of object libraries and of archives
#           linked whole;
#   unit    the shared library `unit` itself, whose PRIVATE functions are hidden in it;
#   weak    archive members, linked only where nothing else defines their names;
#   dynamic what a shared library loaded with `unit` exports: its PUBLIC and INTERFACE
#           functions, and those it takes in from archives and object libraries that do not
#           hide them.
# Each target is walked once per way it is reached: the walk costs the unit's link graph.
function(_dclembed_link_entries unit out_var)
    get_target_property(unit_type ${unit} TYPE)
    if(unit_type STREQUAL "EXECUTABLE")
        set(entries strong:${unit})
    else()
        set(entries unit:${unit})
    endif()
    _dclembed_linked(${unit} inner ignored objects)
    foreach(object IN LISTS objects)
        list(APPEND entries strong:${object})
    endforeach()
    # Each queue item is <context><whole><target>: context "u" for the unit's own link, "d" for
    # the link of a shared library that the unit loads.
    set(queue "")
    foreach(entry IN LISTS inner)
        list(APPEND queue "u${entry}")
    endforeach()
    while(queue)
        list(POP_FRONT queue item)
        if(DEFINED seen_${item})
            continue()
        endif()
        set(seen_${item} TRUE)
        string(SUBSTRING "${item}" 0 1 context)
        string(SUBSTRING "${item}" 1 1 whole)
        string(SUBSTRING "${item}" 2 -1 target)
        get_target_property(type ${target} TYPE)
        _dclembed_linked(${target} inner outer objects)
        set(members "")
        if(type MATCHES "^(SHARED|MODULE)_LIBRARY$")
            list(APPEND entries dynamic:${target})
            set(members ${objects})
            set(context_of_members d)
            foreach(entry IN LISTS inner)
                list(APPEND queue "d${entry}")
            endforeach()
        elseif(type MATCHES "^(STATIC|UNKNOWN)_LIBRARY$")
            set(members ${target} ${objects})
            set(context_of_members ${context})
        endif()
        foreach(member IN LISTS members)
            if(context_of_members STREQUAL "d")
                _dclembed_hidden_inside(${member} hidden)
                if(NOT hidden)
                    list(APPEND entries dynamic:${member})
                endif()
            elseif(whole STREQUAL "+")
                list(APPEND entries strong:${member})
            else()
                list(APPEND entries weak:${member})
            endif()
        endforeach()
        foreach(entry IN LISTS outer)
            list(APPEND queue "${context}${entry}")
        endforeach()
    endwhile()
    set(${out_var} ${entries} PARENT_SCOPE)
endfunction()

# The DCL file that `target` embeds under `base`, in `out_var`.
function(_dclembed_embedded_file target base out_var)
    get_target_property(file ${target} DCLEMBED_FILE_${base})
    if(NOT file)
        # An imported target carries its names and files as two lists.
        get_target_property(bases ${target} DCLEMBED_BASES)
        get_target_property(files ${target} DCLEMBED_FILES)
        list(FIND bases ${base} index)
        list(GET files ${index} file)
    endif()
    set(${out_var} "${file}" PARENT_SCOPE)
endfunction()

# Reports the first pair of the definitions of `base` in the link of `unit` (parallel lists:
# how each comes, from which target, of which DCL file) that breaks the program: two
# different DCL files, unless one is hidden in the shared library `unit` and the other comes
# from a library it loads; or one DCL file in the objects of two targets, which the linker
# refuses as a multiple definition.
function(_dclembed_report_clash unit base hows targets files)
    list(LENGTH hows count)
    if(count LESS 2)
        return()
    endif()
    math(EXPR last "${count} - 1")
    foreach(i RANGE 1 ${last})
        list(GET hows ${i} how2)
        list(GET targets ${i} target2)
        list(GET files ${i} file2)
        math(EXPR before "${i} - 1")
        foreach(j RANGE 0 ${before})
            list(GET hows ${j} how1)
            list(GET targets ${j} target1)
            list(GET files ${j} file1)
            if(target1 STREQUAL target2)
                continue()
            endif()
            set(kinds "${how1}:${how2}")
            if(NOT file1 STREQUAL file2)
                if(kinds MATCHES "^(local:dynamic|dynamic:local)$")
                    continue()
                endif()
                message(SEND_ERROR
                    "dclembed_add_sources: ${unit} links the DCL files \"${file1}\" (of "
                    "${target1}) and \"${file2}\" (of ${target2}), which would both define "
                    "the functions ${base}_dcl_size and the rest; the names must be unique in "
                    "a whole program: rename one of them or give it another name with NAME")
                return()
            elseif(kinds MATCHES "^(strong|local):(strong|local)$")
                message(SEND_ERROR
                    "dclembed_add_sources: ${unit} links the DCL file \"${file1}\" twice, in "
                    "the objects of ${target1} and of ${target2}, which would both define the "
                    "functions ${base}_dcl_size and the rest: embed it in one of them, or in a "
                    "static library that both link")
                return()
            endif()
        endforeach()
    endforeach()
endfunction()

# Run once at the end of the top directory: stops CMake where the link of a program, shared
# library or module would define the functions of one name twice (see _dclembed_report_clash),
# judged as the linker judges. Only names that two targets of the whole build embed (imported
# libraries included) are compared, so the check costs the link graphs plus the DCL files, not
# their product.
function(_dclembed_check_links)
    _dclembed_targets_below("${CMAKE_SOURCE_DIR}" targets)
    # The targets that each link takes something from, and how many of them embed each name.
    set(units "")
    set(holders "")
    foreach(unit IN LISTS targets)
        get_target_property(type ${unit} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
            continue()
        endif()
        list(APPEND units ${unit})
        _dclembed_link_entries(${unit} entries_${unit})
        foreach(entry IN LISTS entries_${unit})
            string(REGEX MATCH "^[a-z]+:(.*)$" ignored "${entry}")
            set(target "${CMAKE_MATCH_1}")
            if(DEFINED counted_${target})
                continue()
            endif()
            set(counted_${target} TRUE)
            get_target_property(bases ${target} DCLEMBED_BASES)
            if(NOT bases)
                continue()
            endif()
            list(APPEND holders ${target})
            foreach(base IN LISTS bases)
                if(DEFINED holders_${base})
                    set(holders_${base} 2)
                else()
                    set(holders_${base} 1)
                endif()
            endforeach()
        endforeach()
    endforeach()
    # Each target's names that another target embeds too: all of them, and those a shared
    # library exports.
    foreach(target IN LISTS holders)
        get_target_property(bases ${target} DCLEMBED_BASES)
        get_target_property(interface_bases ${target} DCLEMBED_INTERFACE_BASES)
        foreach(base IN LISTS interface_bases)
            set(exported_${base} TRUE)
        endforeach()
        set(shared_${target} "")
        set(shared_exported_${target} "")
        foreach(base IN LISTS bases)
            if(holders_${base} EQUAL 2)
                list(APPEND shared_${target} ${base})
                if(DEFINED exported_${base})
                    list(APPEND shared_exported_${target} ${base})
                endif()
            endif()
        endforeach()
        foreach(base IN LISTS interface_bases)
            unset(exported_${base})
        endforeach()
    endforeach()

    foreach(unit IN LISTS units)
        set(found_bases "")
        foreach(entry IN LISTS entries_${unit})
            string(REGEX MATCH "^([a-z]+):(.*)$" ignored "${entry}")
            set(how "${CMAKE_MATCH_1}")
            set(target "${CMAKE_MATCH_2}")
            set(bases "${shared_${target}}")
            if(how STREQUAL "dynamic")
                get_target_property(type ${target} TYPE)
                if(type MATCHES "^(SHARED|MODULE)_LIBRARY$")
                    set(bases "${shared_exported_${target}}")
                endif()
            endif()
            foreach(base IN LISTS bases)
                set(kind ${how})
                if(how STREQUAL "unit")
                    # A shared library's own: exported, or hidden and bound to itself.
                    get_target_property(interface ${target} DCLEMBED_INTERFACE_${base})
                    if(interface)
                        set(kind strong)
                    else()
                        set(kind local)
                    endif()
                endif()
                _dclembed_embedded_file(${target} ${base} file)
                if(NOT DEFINED hows_${base})
                    list(APPEND found_bases ${base})
                endif()
                list(APPEND hows_${base} ${kind})
                list(APPEND targets_${base} ${target})
                list(APPEND files_${base} "${file}")
            endforeach()
        endforeach()
        foreach(base IN LISTS found_bases)
            _dclembed_report_clash(${unit} ${base} "${hows_${base}}" "${targets_${base}}"
                                   "${files_${base}}")
            unset(hows_${base})
            unset(targets_${base})
            unset(files_${base})
        endforeach()
    endforeach()
endfunction()

# Run once at the end of the top directory, when every target has its sources.
function(_dclembed_finish)
    get_property(targets GLOBAL PROPERTY _DCLEMBED_TARGETS)
    foreach(target IN LISTS targets)
        _dclembed_finish_sources(${target})
    endforeach()
    _dclembed_check_links()
endfunction()

# Embeds the DCL file `dcl_file` (as given, relative to the current source directory) in
# `target`, with its header in the folder of `scope`, under `chosen_name` when `name_given`;
# `language` is the LANGUAGE given, or empty.
function(_dclembed_add_file target scope dcl_file name_given chosen_name language)
    string(CONCAT rule "it must start with a letter and hold only letters, digits and "
                       "underscores, with no two underscores together and none at its end")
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
        return()
    endif()

    cmake_path(GET dcl_path FILENAME dcl_name)
    if(name_given)
        _dclembed_valid_name("${chosen_name}" valid)
        if(NOT valid)
            message(SEND_ERROR
                "dclembed_add_sources(${target}): NAME \"${chosen_name}\" cannot name the "
                "functions of \"${dcl_path}\": ${rule}")
            return()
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
            return()
        endif()
        set(file_name "${dcl_name}")
    endif()
    # The generated files take the name: on Windows (where they are compiled or written)
    # a device name would send them to the device.
    if(WIN32 OR CMAKE_HOST_WIN32)
        _dclembed_windows_device("${file_name}" device)
        if(device AND name_given)
            message(SEND_ERROR
                "dclembed_add_sources(${target}): NAME \"${chosen_name}\" cannot name the "
                "files of \"${dcl_path}\": ${device} is a device name on Windows, in any "
                "case and with any extension; choose another")
            return()
        elseif(device)
            message(SEND_ERROR
                "dclembed_add_sources(${target}): the DCL file \"${dcl_path}\" cannot be "
                "embedded for Windows: ${device} is a device name there, in any case and "
                "with any extension, and the generated files would take it; rename the "
                "file or choose a name with NAME")
            return()
        endif()
    endif()
    _dclembed_embed(${target} ${scope} "${dcl_path}" "${name}" "${file_name}" "${language}")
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

    # The arguments: scope keywords, each for the files after it, and NAME and LANGUAGE with
    # their values, checked before any file is embedded. The files are counted here and taken
    # in a second pass, not gathered in a list, which would grow by a copy per file.
    set(count 0)
    set(name_given FALSE)
    set(chosen_name "")
    set(language "")
    set(value_of "")
    foreach(argument IN LISTS ARGN)
        if(value_of STREQUAL "NAME")
            set(chosen_name "${argument}")
            set(value_of "")
        elseif(value_of STREQUAL "LANGUAGE")
            set(language "${argument}")
            set(value_of "")
        elseif(argument STREQUAL "NAME")
            if(name_given)
                message(SEND_ERROR "dclembed_add_sources(${target}): NAME is given twice")
                return()
            endif()
            set(name_given TRUE)
            set(value_of NAME)
        elseif(argument STREQUAL "LANGUAGE")
            if(language)
                message(SEND_ERROR "dclembed_add_sources(${target}): LANGUAGE is given twice")
                return()
            endif()
            set(value_of LANGUAGE)
        elseif(NOT argument MATCHES "^(PRIVATE|PUBLIC|INTERFACE)$")
            math(EXPR count "${count} + 1")
        endif()
    endforeach()
    if(value_of STREQUAL "NAME")
        message(SEND_ERROR "dclembed_add_sources(${target}): NAME needs a name after it")
        return()
    elseif(value_of)
        message(SEND_ERROR "dclembed_add_sources(${target}): LANGUAGE needs C or CXX after it")
        return()
    endif()
    if(count EQUAL 0)
        message(SEND_ERROR "dclembed_add_sources(${target}): give at least one DCL file")
        return()
    endif()
    if(name_given AND NOT count EQUAL 1)
        message(SEND_ERROR "dclembed_add_sources(${target}): NAME names one DCL file, but "
                           "${count} are given")
        return()
    endif()
    get_target_property(target_dir ${target} SOURCE_DIR)
    get_directory_property(c_enabled DIRECTORY "${target_dir}" DEFINITION CMAKE_C_COMPILER_LOADED)
    get_directory_property(cxx_enabled DIRECTORY "${target_dir}"
                           DEFINITION CMAKE_CXX_COMPILER_LOADED)
    set(enabled_C "${c_enabled}")
    set(enabled_CXX "${cxx_enabled}")
    if(language AND NOT language MATCHES "^(C|CXX)$")
        message(SEND_ERROR "dclembed_add_sources(${target}): LANGUAGE \"${language}\" is neither "
                           "C nor CXX")
        return()
    elseif(language AND NOT enabled_${language})
        message(SEND_ERROR "dclembed_add_sources(${target}): LANGUAGE ${language} is not enabled "
                           "in the directory of the target")
        return()
    elseif(NOT c_enabled AND NOT cxx_enabled)
        message(SEND_ERROR "dclembed_add_sources(${target}): enable C or CXX in the directory "
                           "of the target, to compile the generated source")
        return()
    endif()

    # Each file with the scope before it, in one pass, with what they share worked out once.
    _dclembed_header_template(header_template)
    _dclembed_call_context(call_config_folder call_group call_tool_command call_makes_folders)
    set(scope PRIVATE)
    set(value_next FALSE)
    foreach(argument IN LISTS ARGN)
        if(value_next)
            set(value_next FALSE)
        elseif(argument MATCHES "^(PRIVATE|PUBLIC|INTERFACE)$")
            set(scope ${argument})
        elseif(argument MATCHES "^(NAME|LANGUAGE)$")
            set(value_next TRUE)
        else()
            _dclembed_add_file(${target} ${scope} "${argument}" ${name_given} "${chosen_name}"
                               "${language}")
        endif()
    endforeach()

    # What the clash check reads of a target is exported with it.
    get_target_property(embeds ${target} DCLEMBED_BASES)
    get_target_property(registered ${target} DCLEMBED_REGISTERED)
    if(embeds AND NOT registered)
        set_property(TARGET ${target} PROPERTY DCLEMBED_REGISTERED TRUE)
        set_property(GLOBAL APPEND PROPERTY _DCLEMBED_TARGETS ${target})
        set_property(TARGET ${target} APPEND PROPERTY EXPORT_PROPERTIES
                     DCLEMBED_BASES DCLEMBED_FILES DCLEMBED_INTERFACE_BASES)
    endif()
    get_property(finish_deferred GLOBAL PROPERTY _DCLEMBED_FINISH_DEFERRED)
    if(NOT finish_deferred)
        set_property(GLOBAL PROPERTY _DCLEMBED_FINISH_DEFERRED TRUE)
        cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _dclembed_finish)
    endif()
endfunction()

cmake_policy(POP)
