# Compiles the header that dclembed_add_sources wrote for NAME under BUILD_DIR together with the
# source generated for it, as C90 to C2x and C++98 to C++2b with gcc and clang and a strict
# warning set: the header needs nothing but what it includes, and its declarations agree with the
# definitions, since the compiler sees both in one unit. First, the tool's --header writes the
# very same bytes for the DCL file DCL with TOOL: one template serves both.
set(h_pattern "${BUILD_DIR}/dclembed/include/*/*/${NAME}.h") # the target's header folder
set(c_pattern "${BUILD_DIR}/dclembed/units/*/sources/${NAME}.c")
foreach(kind h c)
    file(GLOB found "${${kind}_pattern}")
    list(LENGTH found count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "expected one ${${kind}_pattern}, found: ${found}")
    endif()
    set(${kind} "${found}")
endforeach()
cmake_path(GET h PARENT_PATH dir)

set(tool_header "${WORK_DIR}/tool_header/${NAME}.h")
file(REMOVE_RECURSE "${WORK_DIR}/tool_header")
file(MAKE_DIRECTORY "${WORK_DIR}/tool_header")
execute_process(COMMAND "${TOOL}" --quiet --header "${DCL}" "${tool_header}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "${TOOL} --quiet --header ${DCL}: status ${status}: ${output}")
endif()
file(READ "${h}" cmake_text HEX)
file(READ "${tool_header}" tool_text HEX)
if(NOT cmake_text STREQUAL tool_text)
    message(FATAL_ERROR "${tool_header} differs from the header dclembed_add_sources wrote, ${h}")
endif()
set(unit "${WORK_DIR}/header_and_source.c")
file(WRITE "${unit}" "#include \"${NAME}.h\"\n#include \"${c}\"\n")

set(common -Wall -Wextra -Wpedantic -Werror -Wconversion -Wsign-conversion -Wshadow -Wcast-qual
    -Wcast-align -Wundef -Wwrite-strings)
set(c_only -Wmissing-prototypes -Wstrict-prototypes -Wold-style-definition -Wc++-compat)
set(cxx_only -Wmissing-declarations -Wold-style-cast -x c++)
set(cases
    gcc:c90 gcc:c99 gcc:c11 gcc:c17 gcc:c2x clang:c90 clang:c99 clang:c11 clang:c17 clang:c2x
    g++:c++98 g++:c++11 g++:c++14 g++:c++17 g++:c++20 g++:c++2b
    clang++:c++98 clang++:c++11 clang++:c++14 clang++:c++17 clang++:c++20 clang++:c++2b)
set(failures "")
foreach(case IN LISTS cases)
    string(REPLACE ":" ";" case "${case}")
    list(GET case 0 compiler)
    list(GET case 1 standard)
    find_program(program_${compiler} ${compiler})
    if(NOT program_${compiler})
        list(APPEND failures "${compiler} is not installed")
        continue()
    endif()
    if(compiler MATCHES "\\+\\+$")
        set(flags ${common} ${cxx_only})
    else()
        set(flags ${common} ${c_only})
    endif()
    execute_process(
        COMMAND ${program_${compiler}} -std=${standard} ${flags} -I${dir} -fsyntax-only ${unit}
        RESULT_VARIABLE status OUTPUT_VARIABLE messages ERROR_VARIABLE messages)
    if(NOT status EQUAL 0 OR NOT messages STREQUAL "")
        list(APPEND failures "${compiler} -std=${standard}: ${messages}")
    endif()
endforeach()
if(failures)
    list(JOIN failures "\n" failures)
    message(FATAL_ERROR "${failures}")
endif()
