# dclembed_add_sources(<target> [PRIVATE|PUBLIC|INTERFACE] [NAME <name>] [LANGUAGE C|CXX]
#                      <dcl-file>...)
#
# Embeds each DCL file in <target>, with a header `<file>.h` in the scope asked for. The
# reference, with every option, promise and message, is doc/cmake.md.

if(CMAKE_VERSION VERSION_LESS 3.20)
    message(FATAL_ERROR "dclembed_add_sources needs CMake 3.20 or later (for cmake_path and "
                        "cmake_language(DEFER)); this is CMake ${CMAKE_VERSION}")
endif()
# The functions keep the policies set here whatever the project that includes this file
# declares: a function runs under the policies of the place that defined it.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20...3.28)

include("${CMAKE_CURRENT_LIST_DIR}/DclembedUnits.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/DclembedLinks.cmake")

option(DCLEMBED_REPRODUCIBLE
       "Seed each DCL file's key from its name, so that clean builds write the same sources" OFF)

# The device that the file name `file_name` opens on Windows, in upper case, in `out_var`; empty
# when it names a file. Windows keeps these names in every folder, whatever the extension.
function(_dclembed_windows_device file_name out_var)
    string(REGEX REPLACE "[.].*$" "" stem "${file_name}")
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
    if(system STREQUAL CMAKE_HOST_SYSTEM_NAME
       AND (kind STREQUAL host_kind OR (kind STREQUAL "x86" AND host_kind STREQUAL "x86_64")))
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
# where the tool needs one. Worked out once for the whole build; empty after an error when the
# tool cannot run here.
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
        set(command $<TARGET_FILE:${tool}>)
        if(CMAKE_CROSSCOMPILING)
            # Built here for the target system: it runs only through an emulator.
            get_target_property(emulator ${tool} CROSSCOMPILING_EMULATOR)
            if(emulator)
                set(command ${emulator} $<TARGET_FILE:${tool}>)
            else()
                set(command "")
                message(SEND_ERROR
                    "dclembed_add_sources: dclembed is built in this cross build for "
                    "${CMAKE_SYSTEM_NAME}, and cannot run on this ${CMAKE_HOST_SYSTEM_NAME} "
                    "machine to convert the DCL files. Set CMAKE_CROSSCOMPILING_EMULATOR to a "
                    "program that runs it (wine, for Windows), or build and install dclembed "
                    "for this machine and use its package: find_package(dclembed) with "
                    "dclembed_DIR naming it, in place of add_subdirectory or FetchContent")
            endif()
        endif()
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

# Marks `target` as embedding DCL files at its first call, and sets the step that fills in what
# compiles its generated sources at the end of the current directory, when all of its DCL files
# and its own properties are known (_dclembed_unit_target).
function(_dclembed_start_target target)
    get_target_property(started ${target} DCLEMBED_STARTED)
    if(started)
        return()
    endif()
    set_property(TARGET ${target} PROPERTY DCLEMBED_STARTED TRUE)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _dclembed_finish_target [[${target}]])")
    get_property(deferred GLOBAL PROPERTY _DCLEMBED_CHECK_DEFERRED)
    if(NOT deferred)
        set_property(GLOBAL PROPERTY _DCLEMBED_CHECK_DEFERRED TRUE)
        cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _dclembed_check_links)
    endif()
    set_property(GLOBAL APPEND PROPERTY _DCLEMBED_TARGETS ${target})
    set_property(TARGET ${target} APPEND PROPERTY EXPORT_PROPERTIES
                 DCLEMBED_BASES DCLEMBED_FILES DCLEMBED_INTERFACE_BASES)
endfunction()

# The path of the DCL file `dcl_file` (as given, relative to the current source directory),
# which is not the file at `dcl_path`, in `out_var`, or empty after an error when there is
# none. A file that a custom command makes need not exist yet: a relative path names one in
# the source directory, or else a generated one in the build directory, as for sources.
function(_dclembed_generated_path target dcl_file dcl_path out_var)
    set(${out_var} "${dcl_path}" PARENT_SCOPE)
    get_source_file_property(generated "${dcl_path}" GENERATED)
    if(NOT generated AND NOT IS_ABSOLUTE "${dcl_file}")
        cmake_path(ABSOLUTE_PATH dcl_file BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
                   NORMALIZE OUTPUT_VARIABLE built_path)
        get_source_file_property(generated "${built_path}" GENERATED)
        if(generated)
            set(${out_var} "${built_path}" PARENT_SCOPE)
        endif()
    endif()
    if(NOT generated OR IS_DIRECTORY "${dcl_path}")
        message(SEND_ERROR "dclembed_add_sources(${target}): no DCL file at \"${dcl_path}\"")
        set(${out_var} "" PARENT_SCOPE)
    endif()
endfunction()

# For dclembed_add_sources: the argument `dcl_file` as a keyword, or the value of one.
macro(_dclembed_keyword)
    if(value_next)
        set(value_next FALSE)
    elseif(dcl_file MATCHES "^(NAME|LANGUAGE)$")
        set(value_next TRUE)
    else()
        set(scope ${dcl_file})
    endif()
endmacro()

# For dclembed_add_sources: the name of the file embedded from `dcl_path`, as it will be named
# (after NAME, if given), in `file_name_var`, with its name up to the first dot in
# CMAKE_MATCH_1; empty after an error when there is none, or none that works.
macro(_dclembed_checked_name target dcl_path file_name_var)
    if("${dcl_path}" STREQUAL "")
        set(${file_name_var} "")
    elseif("${dcl_path}" MATCHES "[|]")
        # Ninja and make take a "|" in a command's path for a separator of their own.
        message(SEND_ERROR
            "dclembed_add_sources(${target}): the DCL file \"${dcl_path}\" cannot be "
            "embedded: CMake's build rules cannot carry the \"|\" in its path; rename the "
            "file or its folder")
        set(${file_name_var} "")
    elseif(DEFINED arg_NAME)
        if(NOT arg_NAME MATCHES "${name_pattern}" OR arg_NAME MATCHES "[.]")
            message(SEND_ERROR
                "dclembed_add_sources(${target}): NAME \"${arg_NAME}\" cannot name the "
                "functions of \"${dcl_path}\": ${rule}")
            set(${file_name_var} "")
        else()
            set(${file_name_var} "${arg_NAME}.dcl")
        endif()
    elseif(NOT ${file_name_var} MATCHES "${name_pattern}")
        string(REGEX REPLACE "[.].*$" "" name "${${file_name_var}}")
        message(SEND_ERROR
            "dclembed_add_sources(${target}): the DCL file \"${dcl_path}\" cannot be "
            "embedded: its name up to the first dot (\"${name}\") names the generated "
            "functions, so ${rule}; rename it or choose a name with NAME")
        set(${file_name_var} "")
    endif()
    # The generated files take the name: on Windows (where they are compiled or written) a
    # device name would send them to the device.
    if(NOT ${file_name_var} STREQUAL "" AND (WIN32 OR CMAKE_HOST_WIN32))
        _dclembed_windows_device("${${file_name_var}}" device)
        if(device AND DEFINED arg_NAME)
            message(SEND_ERROR
                "dclembed_add_sources(${target}): NAME \"${arg_NAME}\" cannot name the "
                "files of \"${dcl_path}\": ${device} is a device name on Windows, in any "
                "case and with any extension; choose another")
            set(${file_name_var} "")
        elseif(device)
            message(SEND_ERROR
                "dclembed_add_sources(${target}): the DCL file \"${dcl_path}\" cannot be "
                "embedded for Windows: ${device} is a device name there, in any case and "
                "with any extension, and the generated files would take it; rename the "
                "file or choose a name with NAME")
            set(${file_name_var} "")
        endif()
    endif()
    # The name up to the first dot, in CMAKE_MATCH_1, for the caller.
    if(NOT ${file_name_var} STREQUAL "")
        string(REGEX MATCH "${name_pattern}" ignored "${${file_name_var}}")
    endif()
endmacro()

# For dclembed_add_sources: the entries of the common call, `common_files` after at most one
# scope keyword, made for all its files at once where each file is as most are: a path that
# needs at most its folders normalized, a file that is there, a name that works; then `taken`
# is true. Otherwise nothing is done, and the files are taken one by one, which says what is
# wrong. Per file there remain only the look at the file and its name's hash, kept in a
# variable named by the file's name, and its base in upper case, in one named by the base;
# one string(CONFIGURE) places them in the entries.
macro(_dclembed_common_entries target)
    set(paths ";${common_files}")
    if(paths MATCHES ";[^/;]")
        # Relative paths, from the current source directory.
        string(REPLACE "\\" "\\\\" source_dir "${CMAKE_CURRENT_SOURCE_DIR}")
        string(REGEX REPLACE ";([^/;])" ";${source_dir}/\\1" paths "${paths}")
    endif()
    set(normal TRUE)
    # Most calls name files of one folder: then the names are what follows it, and the folder
    # is normalized once.
    string(REGEX MATCH "^;([^;]*)/" folder "${paths}")
    string(REPLACE ";${CMAKE_MATCH_1}/" ";" names "${paths}")
    set(folder "${CMAKE_MATCH_1}/")
    if(NOT names MATCHES "/")
        if(folder MATCHES "/[.]?[.]?/")
            cmake_path(SET folder NORMALIZE "${folder}x")
            string(REGEX REPLACE "x$" "" folder "${folder}")
        endif()
        if(names MATCHES ";[.]?[.]?(;|$)")
            set(normal FALSE)
        endif()
    else()
        set(folder "")
        if(paths MATCHES "/[.]?[.]?(/|;|$)")
            # Each folder that is not in normal form (//, /./, /../) normalized once, the
            # longest first, so that none is taken for the start of a longer one; a path that
            # ends there names no file.
            string(REGEX REPLACE "/[^/;]*(;|$)" "\\1" folders "${paths}")
            list(REMOVE_DUPLICATES folders)
            list(FILTER folders INCLUDE REGEX "/[.]?[.]?(/|$)")
            list(LENGTH folders normal_count)
            if(paths MATCHES "/[.]?[.]?(;|$)" OR normal_count GREATER 16)
                set(normal FALSE)
            endif()
            list(SORT folders ORDER DESCENDING)
            foreach(folder IN LISTS folders)
                if(NOT normal)
                    break()
                endif()
                cmake_path(SET normalized NORMALIZE "${folder}/x")
                string(REGEX REPLACE "x$" "" normalized "${normalized}")
                string(REPLACE ";${folder}/" ";${normalized}" paths "${paths}")
            endforeach()
            set(folder "")
        endif()
        string(REGEX REPLACE ";[^;]*/" ";" names "${paths}")
    endif()
    # The names must work, and hold only what a variable's name may hold; string(CONFIGURE)
    # would read an @ or a line's start in the paths, and the records a "|".
    string(REGEX REPLACE ";[A-Za-z][A-Za-z0-9]*(_[A-Za-z0-9]+)*([.][^;]*)?" "" rest "${names}")
    string(FIND "${paths}${folder}" "@" at)
    string(FIND "${paths}${folder}" "\n" line)
    string(FIND "${paths}${folder}" "|" bar)
    if(normal AND rest STREQUAL "" AND NOT names MATCHES "[^A-Za-z0-9_.+;-]" AND at EQUAL -1
       AND line EQUAL -1 AND bar EQUAL -1)
        set(taken TRUE)
        # Each path as it will be embedded (the empty first element names no file).
        set(checked "${paths}")
        if(NOT folder STREQUAL "")
            string(REPLACE ";" ";${folder}" checked "${names}")
        endif()
        foreach(dcl_path IN LISTS checked)
            if(NOT EXISTS "${dcl_path}" OR IS_DIRECTORY "${dcl_path}")
                if(NOT dcl_path STREQUAL "")
                    set(taken FALSE)
                    break()
                endif()
            endif()
        endforeach()
    endif()
    if(taken)
        foreach(name IN LISTS names)
            string(SHA256 hash_${name} "${name}")
        endforeach()
        string(REGEX REPLACE "[.][^;]*" "" bases "${names}")
        foreach(base IN LISTS bases)
            string(TOUPPER "${base}" base_${base})
        endforeach()
        # "<hash>|<scope>|<language>|<base>|<file name>||<path>", the hash cut to 32 bits.
        if(folder STREQUAL "")
            string(REGEX REPLACE ";([^;]*/)(([^;/.]*)[^;/]*)"
                   ";@hash_\\2@|${scope}|${language}|@base_\\3@|\\2||\\1\\2" entries "${paths}")
        else()
            string(REPLACE "\\" "\\\\" folder "${folder}")
            string(REGEX REPLACE ";(([^;.]*)[^;]*)"
                   ";@hash_\\1@|${scope}|${language}|@base_\\2@|\\1||${folder}\\1" entries "${names}")
        endif()
        string(CONFIGURE "${entries}" entries @ONLY)
        string(REGEX REPLACE "(;[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])[0-9a-f]*"
               "\\1" entries "${entries}")
        string(SUBSTRING "${entries}" 1 -1 entries)
        set_property(TARGET ${target} APPEND PROPERTY DCLEMBED_ENTRIES "${entries}")
    endif()
endmacro()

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
    get_target_property(binary_dir ${target} BINARY_DIR)
    if(type STREQUAL "OBJECT_LIBRARY" AND NOT binary_dir STREQUAL CMAKE_CURRENT_BINARY_DIR)
        # Its units compile in it, and the commands that write them here would serve only the
        # targets of this directory: the build would find no rule for them.
        message(SEND_ERROR "dclembed_add_sources(${target}): an object library compiles its "
                           "generated sources itself, which works only in the directory that "
                           "makes it; call dclembed_add_sources there")
        return()
    endif()
    if(NOT TARGET dclembed::dclembed)
        message(SEND_ERROR "dclembed_add_sources: the dclembed tool is not known here; use "
                           "find_package(dclembed) or add dclembed's source directory first")
        return()
    endif()
    get_target_property(finished ${target} DCLEMBED_FINISHED)
    if(finished)
        message(SEND_ERROR "dclembed_add_sources(${target}): called after the end of the "
                           "directory of the target's first call, whose DCL files are set by "
                           "then; embed them all before it ends")
        return()
    endif()

    # The arguments read as target_sources' do, each scope keyword applying to the files after
    # it, also after NAME or LANGUAGE and their values (cmake_parse_arguments would give those
    # files to no keyword). A first pass checks them; the files are taken in a second, not
    # gathered in lists, which CMake copies whole on every append.
    unset(arg_NAME)
    unset(arg_LANGUAGE)
    set(value_of "")
    set(count 0)
    set(scopes "")
    # The common call, files after at most one scope keyword, is checked without the loop.
    set(files "${ARGN}")
    list(POP_FRONT files first)
    if(NOT first MATCHES "^(PRIVATE|PUBLIC|INTERFACE)$")
        set(files "${ARGN}")
        set(first "")
    endif()
    set(common FALSE)
    set(common_files "${files}")
    if(files AND NOT ";${files};" MATCHES ";(PRIVATE|PUBLIC|INTERFACE|NAME|LANGUAGE);")
        set(count 1)
        set(scopes ${first})
        set(common TRUE)
        set(files "")
    else()
        set(files "${ARGN}")
    endif()
    foreach(argument IN LISTS files)
        if(value_of)
            set(arg_${value_of} "${argument}")
            set(value_of "")
        elseif(argument MATCHES "^(NAME|LANGUAGE)$")
            if(DEFINED arg_${argument})
                message(SEND_ERROR "dclembed_add_sources(${target}): ${argument} is given twice")
                return()
            endif()
            set(value_of ${argument})
        elseif(argument MATCHES "^(PRIVATE|PUBLIC|INTERFACE)$")
            set(scope ${argument})
        elseif(count LESS 2)
            math(EXPR count "${count} + 1")
            list(APPEND scopes ${scope})
        elseif(NOT scope IN_LIST scopes)
            list(APPEND scopes ${scope})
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
    if(DEFINED arg_NAME AND NOT count EQUAL 1)
        # Counted only here: NAME, LANGUAGE and their values, scopes, and the files.
        list(FILTER ARGN EXCLUDE REGEX "^(PRIVATE|PUBLIC|INTERFACE)$")
        list(LENGTH ARGN without_scopes)
        math(EXPR count "${without_scopes} - 2")
        if(DEFINED arg_LANGUAGE)
            math(EXPR count "${count} - 2")
        endif()
        message(SEND_ERROR "dclembed_add_sources(${target}): NAME names one DCL file, but "
                           "${count} are given")
        return()
    endif()
    set(language AUTO)
    if(DEFINED arg_LANGUAGE)
        get_target_property(target_dir ${target} SOURCE_DIR)
        get_directory_property(enabled DIRECTORY "${target_dir}"
                               DEFINITION CMAKE_${arg_LANGUAGE}_COMPILER_LOADED)
        if(NOT arg_LANGUAGE MATCHES "^(C|CXX)$")
            message(SEND_ERROR "dclembed_add_sources(${target}): LANGUAGE \"${arg_LANGUAGE}\" "
                               "is neither C nor CXX")
            return()
        elseif(NOT enabled)
            message(SEND_ERROR "dclembed_add_sources(${target}): LANGUAGE ${arg_LANGUAGE} is "
                               "not enabled in the directory of the target")
            return()
        endif()
        set(language ${arg_LANGUAGE})
    elseif(NOT CMAKE_C_COMPILER_LOADED AND NOT CMAKE_CXX_COMPILER_LOADED)
        message(SEND_ERROR "dclembed_add_sources(${target}): enable C or CXX in the directory "
                           "of the target, to compile the generated source")
        return()
    endif()
    _dclembed_start_target(${target})
    if(NOT CMAKE_VERSION VERSION_LESS 3.23)
        foreach(scope PUBLIC INTERFACE)
            get_target_property(declared ${target} DCLEMBED_SET_${scope})
            if(scope IN_LIST scopes AND NOT declared)
                # The headers its users see form one INTERFACE set (a file set has one scope;
                # the target's own sources get the PUBLIC folder apart), declared here, where
                # an install(TARGETS) that follows finds it; its files join at the end of the
                # directory. Once installed with the target, its folder is the installed one.
                set_property(TARGET ${target} PROPERTY DCLEMBED_SET_${scope} TRUE)
                _dclembed_config_folder(config_folder)
                _dclembed_include_dir(${target} ${scope} include_dir)
                target_sources(${target} INTERFACE FILE_SET dclembed TYPE HEADERS
                               BASE_DIRS "${include_dir}")
            endif()
        endforeach()
    endif()

    string(CONCAT rule "it must start with a letter and hold only letters, digits and "
                       "underscores, with no two underscores together and none at its end")
    set(name_pattern "^([A-Za-z][A-Za-z0-9]*(_[A-Za-z0-9]+)*)([.]|$)")
    # Each file's entry, from a loop kept short (CMake records a block's commands again at each
    # turn): NAME, Windows and the mistakes take a function of their own.
    set(special FALSE)
    if(DEFINED arg_NAME OR WIN32 OR CMAKE_HOST_WIN32)
        set(special TRUE)
    endif()
    set(scope PRIVATE)
    set(value_next FALSE)
    set(taken FALSE)
    if(common AND NOT special)
        if(first)
            set(scope ${first})
        endif()
        _dclembed_common_entries(${target})
    endif()
    foreach(dcl_file IN LISTS ARGN)
        if(taken)
            break()
        elseif(value_next OR dcl_file MATCHES "^(PRIVATE|PUBLIC|INTERFACE|NAME|LANGUAGE)$")
            _dclembed_keyword()
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH dcl_file BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
                   NORMALIZE OUTPUT_VARIABLE dcl_path)
        if(NOT EXISTS "${dcl_path}" OR IS_DIRECTORY "${dcl_path}")
            _dclembed_generated_path(${target} "${dcl_file}" "${dcl_path}" dcl_path)
        endif()
        cmake_path(GET dcl_path FILENAME file_name)
        # (The name's match comes last: it leaves the name up to the first dot in CMAKE_MATCH_1.)
        if(special OR dcl_path MATCHES "[|]" OR NOT file_name MATCHES "${name_pattern}")
            _dclembed_checked_name(${target} "${dcl_path}" file_name)
        endif()
        if(NOT file_name STREQUAL "")
            # Read at the end of the directory (the units) and of the configure (the clash
            # check). The first 32 bits of the file name's hash place the file in its unit.
            string(TOUPPER "${CMAKE_MATCH_1}" base)
            string(SHA256 hash "${file_name}")
            string(SUBSTRING "${hash}" 0 8 hash)
            set_property(TARGET ${target} APPEND PROPERTY DCLEMBED_ENTRIES
                "${hash}|${scope}|${language}|${base}|${file_name}|${arg_NAME}|${dcl_path}")
        endif()
    endforeach()
endfunction()

# Gives the users of the DLL `target` the declarations of `base` marked for import, and the DLL
# itself, where it sees the header (PUBLIC), the same marked for export.
function(_dclembed_windows_header_marks target scopes base)
    set(mark ${base}_DCL_EXPORT)
    target_compile_definitions(${target} INTERFACE "${mark}=__declspec(dllimport)")
    if("PUBLIC" IN_LIST scopes)
        target_compile_definitions(${target} PRIVATE "${mark}=__declspec(dllexport)")
    endif()
endfunction()

# Whether the target `target` has C sources of its own (`c_var`) and C++ sources (`cxx_var`),
# leaving out those that a generator expression chooses.
function(_dclembed_source_languages target c_var cxx_var)
    get_target_property(sources ${target} SOURCES)
    get_target_property(target_dir ${target} SOURCE_DIR)
    set(has_c FALSE)
    set(has_cxx FALSE)
    foreach(source IN LISTS sources)
        if(source MATCHES "\\$<" OR source MATCHES "/dclembed/units/")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${target_dir}")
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

# The definition of DCLEMBED_EXPORT for the generated sources of `target` compiled as
# `language`, of its PRIVATE files (`exported` false) or of the others, in `out_var`; empty
# where they need none.
function(_dclembed_export_mark target exported language out_var)
    get_target_property(type ${target} TYPE)
    set(mark "")
    if(NOT type MATCHES "^(SHARED|MODULE)_LIBRARY$")
        # Static and object libraries join what links them, with whatever visibility it has.
    elseif(WIN32 OR CYGWIN)
        if(exported)
            set(mark "__declspec(dllexport)")
        endif()
    elseif(CMAKE_${language}_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang|IntelLLVM|Intel)$")
        if(exported)
            set(mark "__attribute__((visibility(\"default\")))")
        else()
            set(mark "__attribute__((visibility(\"hidden\")))")
        endif()
    endif()
    set(${out_var} "${mark}" PARENT_SCOPE)
endfunction()

# The end of the folders of the generated files, in `out_var`: "/$<CONFIG>" where each
# configuration has its own, else empty. A tool built in this build has a build per
# configuration of a multi-configuration generator: each converts into folders of its own, so
# that building one configuration leaves another up to date.
function(_dclembed_config_folder out_var)
    get_target_property(imported dclembed::dclembed IMPORTED)
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    set(${out_var} "" PARENT_SCOPE)
    if(multi_config AND NOT imported)
        set(${out_var} "/$<CONFIG>" PARENT_SCOPE)
    endif()
endfunction()

# The header folder of `target` for `scope`, in `out_var`; it ends in `config_folder`, which
# the caller sets.
function(_dclembed_include_dir target scope out_var)
    string(TOLOWER "${scope}" folder)
    set(${out_var} "${CMAKE_BINARY_DIR}/dclembed/include/${target}/${folder}${config_folder}"
        PARENT_SCOPE)
endfunction()

# Gives `target` its header folders in their scopes, the headers its users see as the file set
# `dclembed`, and removes from the folders the headers of DCL files it no longer embeds, which
# an incremental build would otherwise still find. `records` in the caller are its DCL files
# (_dclembed_finish_target), `include_dir_<scope>` the folders.
macro(_dclembed_header_folders target)
    # The scopes the target's files have, which the units read too. (Each pattern starts at the
    # ";" before a record, which the search finds at once; one that may start anywhere is tried
    # at every character of the records.)
    set(record_scopes "")
    foreach(scope PRIVATE PUBLIC INTERFACE)
        if(";${records}" MATCHES ";[^|;]*[|][^|;]*[|][^|;]*[|][^|;]*${scope}")
            list(APPEND record_scopes ${scope})
        endif()
    endforeach()
    foreach(scope PRIVATE PUBLIC INTERFACE)
        if(record_scopes STREQUAL scope)
            # Every file has this scope.
            list(TRANSFORM files APPEND ".h" OUTPUT_VARIABLE names)
        elseif(scope IN_LIST record_scopes)
            set(scoped "${records}")
            list(FILTER scoped INCLUDE REGEX "^${field}${field}${field}[^|]*${scope}")
            list(TRANSFORM scoped REPLACE "^[^|]*[|][^|]*[|]([^|]*)[|].*$" "\\1.h"
                 OUTPUT_VARIABLE names)
        else()
            set(names "")
        endif()
        list(SORT names)
        _dclembed_expand_config("${include_dir_${scope}}" config_dirs)
        foreach(config_dir IN LISTS config_dirs)
            file(GLOB present RELATIVE "${config_dir}" "${config_dir}/*.h")
            list(SORT present)
            # Some header is stale unless the folder holds only current ones (or none yet):
            # then the current and present ones together are the current ones.
            set(stale FALSE)
            if(present AND NOT present STREQUAL names)
                set(known ${names} ${present})
                list(REMOVE_DUPLICATES known)
                list(LENGTH known known)
                list(LENGTH names current)
                if(NOT known EQUAL current)
                    set(stale TRUE)
                endif()
            endif()
            if(stale)
                foreach(name IN LISTS names)
                    set(current_${name} TRUE)
                endforeach()
                foreach(name IN LISTS present)
                    if(NOT DEFINED current_${name})
                        file(REMOVE "${config_dir}/${name}")
                    endif()
                endforeach()
                foreach(name IN LISTS names)
                    unset(current_${name})
                endforeach()
            endif()
            if(names)
                file(MAKE_DIRECTORY "${config_dir}")
            endif()
        endforeach()
        if(NOT names)
            continue()
        endif()
        set(include_dir "${include_dir_${scope}}")
        if(scope STREQUAL "PRIVATE")
            target_include_directories(${target} PRIVATE "${include_dir}")
        elseif(CMAKE_VERSION VERSION_LESS 3.23)
            target_include_directories(${target} ${scope} "$<BUILD_INTERFACE:${include_dir}>")
        else()
            list(TRANSFORM names PREPEND "${include_dir}/")
            target_sources(${target} INTERFACE FILE_SET dclembed FILES ${names})
            if(scope STREQUAL "PUBLIC")
                target_include_directories(${target} PRIVATE "${include_dir}")
            endif()
        endif()
    endforeach()
endmacro()

# For _dclembed_finish_target, whose CMAKE_MATCH_<n> hold an entry whose name came before:
# an error for two files of one name, else the entry's scope joins the file's scopes_<name>,
# and the name the caller's `widened`.
macro(_dclembed_repeated_name target)
    if(NOT path_${CMAKE_MATCH_4} STREQUAL CMAKE_MATCH_7)
        message(SEND_ERROR
            "dclembed_add_sources(${target}): the DCL files \"${path_${CMAKE_MATCH_4}}\" and "
            "\"${CMAKE_MATCH_7}\" would both define the functions ${CMAKE_MATCH_4}_dcl_size "
            "and the rest; rename one of them or give it another name with NAME")
    elseif(NOT CMAKE_MATCH_2 STREQUAL scope_${CMAKE_MATCH_4})
        # One file in more scopes: one conversion, a header in each folder.
        list(APPEND scopes_${CMAKE_MATCH_4} ${CMAKE_MATCH_2})
        if(NOT CMAKE_MATCH_4 IN_LIST widened)
            list(APPEND widened ${CMAKE_MATCH_4})
        endif()
    endif()
endmacro()

# Whether the units of `target` in `languages` may compile in the target itself, in `out_var`:
# a build that compiles them in a library of their own runs that library's steps too, which
# make (unlike Ninja) pays on every build, even one with nothing to do. The target's own
# options then reach the units, which is why they go there only where those options are
# written for the units' language (the target compiles sources of it, or none of C and C++),
# where the target was made in the current directory (a custom command's rules serve only the
# targets of its own directory), and where the units can be kept out of the target's linting
# (SKIP_LINTING, from CMake 3.27).
function(_dclembed_units_fit_target target languages out_var)
    set(${out_var} FALSE PARENT_SCOPE)
    get_target_property(binary_dir ${target} BINARY_DIR)
    if(NOT CMAKE_GENERATOR MATCHES "Makefiles"
       OR NOT binary_dir STREQUAL CMAKE_CURRENT_BINARY_DIR)
        return()
    endif()
    if(CMAKE_VERSION VERSION_LESS 3.27)
        foreach(linter CLANG_TIDY CPPCHECK CPPLINT INCLUDE_WHAT_YOU_USE)
            foreach(language IN LISTS languages)
                get_target_property(command ${target} ${language}_${linter})
                if(command)
                    return()
                endif()
            endforeach()
        endforeach()
    endif()
    _dclembed_source_languages(${target} has_c has_cxx)
    if(has_c OR has_cxx)
        foreach(language IN LISTS languages)
            if((language STREQUAL "C" AND NOT has_c) OR (language STREQUAL "CXX" AND NOT has_cxx))
                return()
            endif()
        endforeach()
    endif()
    set(${out_var} TRUE PARENT_SCOPE)
endfunction()

# The target that compiles the generated sources of `target` (of type `type`) in `languages`,
# in `out_var`: the target itself where it is an object library (the objects of another object
# library would not reach what links it) or where _dclembed_units_fit_target allows; else its
# own OBJECT library, `<target>_dclembed`, made here, whose objects the target takes.
function(_dclembed_unit_target target type languages out_var)
    set(${out_var} ${target} PARENT_SCOPE)
    if(type STREQUAL "OBJECT_LIBRARY")
        return()
    endif()
    _dclembed_units_fit_target(${target} "${languages}" fits)
    if(fits)
        return()
    endif()
    set(library ${target}_dclembed)
    add_library(${library} OBJECT)
    # Its own units are the batching; the linters and precompiled headers that a project sets
    # for every target are not for generated code.
    set_target_properties(${library} PROPERTIES
        UNITY_BUILD OFF FOLDER dclembed
        C_CLANG_TIDY "" CXX_CLANG_TIDY "" C_CPPCHECK "" CXX_CPPCHECK "" C_CPPLINT ""
        CXX_CPPLINT "" C_INCLUDE_WHAT_YOU_USE "" CXX_INCLUDE_WHAT_YOU_USE "")
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${library}>)
    set(${out_var} ${library} PARENT_SCOPE)
endfunction()

# Fills in what compiles `target`'s generated sources once all its DCL files are known: the
# units, the conversions that write their sources and headers, the header folders.
function(_dclembed_finish_target target)
    set_property(TARGET ${target} PROPERTY DCLEMBED_FINISHED TRUE)
    get_target_property(entries ${target} DCLEMBED_ENTRIES)
    get_target_property(type ${target} TYPE)
    _dclembed_tool_command(tool_command)
    if(NOT tool_command OR NOT entries)
        # After an error: the tool cannot run, or no DCL file could be embedded.
        return()
    endif()
    _dclembed_config_folder(config_folder)
    set(automatic C)
    if(entries MATCHES "\\|AUTO\\|")
        _dclembed_source_languages(${target} has_c has_cxx)
        if(CMAKE_CXX_COMPILER_LOADED AND NOT has_c AND (has_cxx OR NOT CMAKE_C_COMPILER_LOADED))
            set(automatic CXX)
        endif()
    endif()

    set(field "[^|]*[|]")
    # Each file once, as a record "<hash>|<name>|<file>|<scopes>|<language>|<NAME>|<path>",
    # <hash> the first 32 bits of its file name's, which place it in its unit; two files of one
    # name are a mistake. Where no name repeats, the records are the entries in another order,
    # made at once.
    # (Each regular expression over all the entries starts at the ";" before one, which CMake
    # finds at once, and touches only the fields it needs.)
    string(REGEX REPLACE ";[^|;]*[|][^|;]*[|][^|;]*[|]([^|;]*)[^;]*" ";\\1" names ";${entries}")
    string(SUBSTRING "${names}" 1 -1 names)
    set(bases "${names}")
    list(LENGTH names count)
    list(REMOVE_DUPLICATES names)
    list(LENGTH names distinct)
    set(widened "")
    if(count EQUAL distinct)
        set(records ";${entries}")
        set(language "\\3")
        if(NOT records MATCHES ";[^|;]*[|][^|;]*[|]C")
            # Every file's language is AUTO, the common case.
            set(language "${automatic}")
        elseif(entries MATCHES "\\|AUTO\\|")
            string(REGEX REPLACE ";([^|;]*[|][^|;]*[|])AUTO[|]" ";\\1${automatic}|" records
                   "${records}")
        endif()
        string(REGEX REPLACE ";([^|;]*)[|]([^|;]*)[|]([^|;]*)[|]([^|;]*)[|]([^|;]*)[|]"
               ";\\1|\\4|\\5|\\2|${language}|" records "${records}")
        string(SUBSTRING "${records}" 1 -1 records)
        string(REGEX REPLACE ";[^|;]*[|][^|;]*[|][^|;]*[|][^|;]*[|]([^|;]*)[^;]*" ";\\1" files
               ";${entries}")
        string(SUBSTRING "${files}" 1 -1 files)
    else()
        # The records grow as a property, which CMake appends to in place.
        set(property _DCLEMBED_RECORDS_${target})
        # (The loop's body is kept short: CMake records a block's commands again at each turn.)
        foreach(entry IN LISTS entries)
            string(REGEX MATCH "^([^|]+)[|]([A-Z]+)[|]([A-Z]+)[|]([^|]+)[|]([^|]+)[|]([^|]*)[|](.*)$"
                   ignored "${entry}")
            if(DEFINED path_${CMAKE_MATCH_4})
                _dclembed_repeated_name(${target})
                continue()
            endif()
            set(path_${CMAKE_MATCH_4} "${CMAKE_MATCH_7}")
            set(scope_${CMAKE_MATCH_4} ${CMAKE_MATCH_2})
            set_property(GLOBAL APPEND PROPERTY ${property} "${CMAKE_MATCH_1}|${CMAKE_MATCH_4}|${CMAKE_MATCH_5}|${CMAKE_MATCH_2}|${CMAKE_MATCH_3}|${CMAKE_MATCH_6}|${CMAKE_MATCH_7}")
        endforeach()
        get_property(records GLOBAL PROPERTY ${property})
        foreach(base IN LISTS widened)
            list(REMOVE_DUPLICATES scopes_${base})
            list(JOIN scopes_${base} "," more)
            list(TRANSFORM records REPLACE "^([^|]*[|]${base}[|][^|]*[|][^|]*)([|].*)$"
                 "\\1,${more}\\2")
        endforeach()
        list(TRANSFORM records REPLACE "^(${field}${field}${field}${field})AUTO([|].*)$"
             "\\1${automatic}\\2")
        set(element "^[^|]*[|]([^|]*)[|]([^|]*)[|].*$")
        list(TRANSFORM records REPLACE "${element}" "\\1" OUTPUT_VARIABLE bases)
        list(TRANSFORM records REPLACE "${element}" "\\2" OUTPUT_VARIABLE files)
    endif()

    # The names, file names and exported names go with the target when it is exported; its
    # source paths do not.
    set(exported_records "")
    set(exported_bases "")
    if(";${records}" MATCHES ";[^|;]*[|][^|;]*[|][^|;]*[|][^|;]*(PUBLIC|INTERFACE)")
        set(exported_records "${records}")
        list(FILTER exported_records EXCLUDE REGEX "^${field}${field}${field}PRIVATE[|]")
        list(TRANSFORM exported_records REPLACE "^[^|]*[|]([^|]*)[|].*$" "\\1"
             OUTPUT_VARIABLE exported_bases)
    endif()
    set_target_properties(${target} PROPERTIES DCLEMBED_BASES "${bases}"
        DCLEMBED_FILES "${files}" DCLEMBED_INTERFACE_BASES "${exported_bases}")
    if(type MATCHES "^(SHARED|MODULE)_LIBRARY$" AND (WIN32 OR CYGWIN))
        foreach(record IN LISTS exported_records)
            string(REGEX MATCH "^[^|]*[|]([^|]*)[|][^|]*[|]([^|]*)" ignored "${record}")
            string(REPLACE "," ";" scopes "${CMAKE_MATCH_2}")
            _dclembed_windows_header_marks(${target} "${scopes}" ${CMAKE_MATCH_1})
        endforeach()
    endif()

    foreach(scope PRIVATE PUBLIC INTERFACE)
        _dclembed_include_dir(${target} ${scope} include_dir_${scope})
    endforeach()
    _dclembed_header_folders(${target})

    get_target_property(target_dir ${target} SOURCE_DIR)
    get_directory_property(size DIRECTORY "${target_dir}" DEFINITION DCLEMBED_UNIT_SIZE)
    if(size STREQUAL "")
        set(size 16)
    elseif(NOT size MATCHES "^[1-9][0-9]*$")
        message(SEND_ERROR "dclembed_add_sources(${target}): DCLEMBED_UNIT_SIZE is "
                           "\"${size}\", not a number of sources above 0")
        return()
    endif()
    _dclembed_unit_settings()
    # Only Ninja makes the folders of a command's outputs itself.
    _dclembed_expand_config("${CMAKE_BINARY_DIR}/dclembed/units/${target}${config_folder}"
                            unit_dirs)
    foreach(unit_dir IN LISTS unit_dirs)
        file(MAKE_DIRECTORY "${unit_dir}/sources")
    endforeach()
    # Units by language and export mark, which every source of a unit shares. Most targets
    # have one language and one mark: their records form the group as they are.
    set(languages "")
    foreach(language C CXX)
        if(";${records}" MATCHES ";[^|;]*[|][^|;]*[|][^|;]*[|][^|;]*[|]${language}[|]")
            list(APPEND languages ${language})
        endif()
    endforeach()
    _dclembed_unit_target(${target} ${type} "${languages}" library)
    set(marks FALSE TRUE)
    if(record_scopes STREQUAL "PRIVATE")
        set(marks FALSE)
    elseif(NOT "PRIVATE" IN_LIST record_scopes)
        set(marks TRUE)
    endif()
    list(LENGTH languages language_count)
    list(LENGTH marks mark_count)
    set(all_units "")
    foreach(language IN LISTS languages)
        foreach(exported IN LISTS marks)
            set(group "${records}")
            if(NOT language_count EQUAL 1)
                list(FILTER group INCLUDE REGEX "^${field}${field}${field}${field}${language}[|]")
            endif()
            set(prefix ${language})
            if(exported)
                if(NOT mark_count EQUAL 1)
                    list(FILTER group EXCLUDE REGEX "^${field}${field}${field}PRIVATE[|]")
                endif()
                set(prefix ${language}_exported)
            elseif(NOT mark_count EQUAL 1)
                list(FILTER group INCLUDE REGEX "^${field}${field}${field}PRIVATE[|]")
            endif()
            if(NOT group)
                continue()
            endif()
            string(TOLOWER "${prefix}" prefix)
            _dclembed_export_mark(${target} ${exported} ${language} mark)
            _dclembed_unit_pieces("${mark}" unit_opening unit_source unit_closing)
            _dclembed_split_units(group ${size})
            _dclembed_add_units()
        endforeach()
    endforeach()
    target_sources(${library} PRIVATE ${all_units})
    _dclembed_expand_config("${all_units}" grouped)
    get_property(generated GLOBAL PROPERTY _DCLEMBED_GENERATED_${target})
    source_group("dclembed" FILES ${grouped})
    source_group("dclembed\\generated" FILES ${generated})
    if(NOT library STREQUAL target)
        # What decides how the objects join the target's link, as the target has it.
        foreach(property POSITION_INDEPENDENT_CODE C_VISIBILITY_PRESET CXX_VISIBILITY_PRESET
                         MSVC_RUNTIME_LIBRARY)
            get_target_property(value ${target} ${property})
            if(NOT value STREQUAL "value-NOTFOUND")
                set_property(TARGET ${library} PROPERTY ${property} "${value}")
            endif()
        endforeach()
        if(type MATCHES "^(SHARED|MODULE)_LIBRARY$")
            set_property(TARGET ${library} PROPERTY POSITION_INDEPENDENT_CODE ON)
        endif()
    endif()
endfunction()

cmake_policy(POP)
