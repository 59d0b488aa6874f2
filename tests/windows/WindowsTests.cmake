# The suite of the Windows tool, cross-built on Linux and run there under wine.
#
# The tests run through wine/run in the build tree, made here from wine-run.in: it keeps wine's
# prefix in the build tree and makes it once. The build never runs wine: the tests are listed
# only when CTest starts.
#
# A Windows program under wine can start the Linux cross compilers, but gets no handle to wait
# on and no exit status from them; so the round trip (generate with dclembed.exe, compile with
# mingw-w64, run the result) is driven from the build machine instead, by the same round trip
# test built natively, which runs dclembed.exe and the programs it builds through wine.

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR "The tests of the Windows build run under wine: install it, or set "
                        "CMAKE_CROSSCOMPILING_EMULATOR, or configure with -DBUILD_TESTING=OFF")
endif()

set(wine_command "")
foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(REPLACE "'" "'\\''" word "${word}")
    string(APPEND wine_command " '${word}'")
endforeach()
string(STRIP "${wine_command}" wine)
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 wine_program)
find_program(wine_program_path ${wine_program} NO_CACHE)
cmake_path(GET wine_program_path PARENT_PATH wine_dir)
find_program(DCLEMBED_WINESERVER NAMES wineserver wineserver64 HINTS ${wine_dir}
             DOC "The wine server that the tests keep running")
set(wineserver ${DCLEMBED_WINESERVER})
if(NOT wineserver)
    set(wineserver "")
endif()
set(wine_prefix ${PROJECT_BINARY_DIR}/wine/prefix)
set(wine_run ${PROJECT_BINARY_DIR}/wine/run)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${wine_run} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)

# Another program that holds a file (maps it, locks a byte of it) while it starts the tool with
# exactly the UTF-16 arguments it was given.
add_executable(dclembed_holder ${CMAKE_CURRENT_LIST_DIR}/holder/holder.cpp)
target_compile_features(dclembed_holder PRIVATE cxx_std_20)
target_link_options(dclembed_holder PRIVATE -municode -static)
dclembed_set_warnings(dclembed_holder)
add_dependencies(dclembed_tests dclembed_holder)

# Windows programs run everything linked in, so that wine needs no DLL of the cross compiler.
target_link_options(dclembed_tests PRIVATE -static)
# Wine shows the build machine's root directory as drive Z:.
target_compile_definitions(dclembed_tests PRIVATE DCLEMBED_TOOL="Z:$<TARGET_FILE:dclembed>"
                                                  DCLEMBED_HOLDER="Z:$<TARGET_FILE:dclembed_holder>")
set_property(TARGET dclembed_tests PROPERTY CROSSCOMPILING_EMULATOR ${wine_run})
gtest_discover_tests(dclembed_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)

# Messages on a console, which wine shows only on a terminal: run from Linux under script(1).
add_test(NAME windows_console_shows_names_as_typed
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-console ${wine_run} $<TARGET_FILE:dclembed>)
set_tests_properties(windows_console_shows_names_as_typed PROPERTIES SKIP_RETURN_CODE 77)

# What the tool does to the Linux side's files under wine: permission bits, and a folder flagged
# append-only (skipped where chattr cannot flag one).
foreach(case IN ITEMS permission-bits append-only-folder)
    add_test(NAME windows_linux_side_${case}
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-linux-side ${wine_run} $<TARGET_FILE:dclembed>
                     ${case})
    set_tests_properties(windows_linux_side_${case} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()

include(ExternalProject)
set(round_trip_dir ${PROJECT_BINARY_DIR}/windows-round-trip)
set(round_trip_tests ${round_trip_dir}/dclembed_windows_round_trip${CMAKE_HOST_EXECUTABLE_SUFFIX})
ExternalProject_Add(dclembed_windows_round_trip
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/round_trip
    BINARY_DIR ${round_trip_dir}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo
               -DDCLEMBED_SOURCE_DIR=${PROJECT_SOURCE_DIR}
               -DDCLEMBED_VERSION=${PROJECT_VERSION}
               -DDCLEMBED_WERROR=${DCLEMBED_WERROR}
               -DDCLEMBED_REQUIRE_ALL_COMPILERS=${DCLEMBED_REQUIRE_ALL_COMPILERS}
               -DDCLEMBED_TOOL=$<TARGET_FILE:dclembed>
               -DDCLEMBED_TARGET_RUNNER=${wine_run}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${round_trip_tests})
add_executable(dclembed_windows_round_trip_tests IMPORTED)
set_target_properties(dclembed_windows_round_trip_tests PROPERTIES
    IMPORTED_LOCATION ${round_trip_tests}
    CROSSCOMPILING_EMULATOR "")
gtest_discover_tests(dclembed_windows_round_trip_tests DISCOVERY_MODE PRE_TEST
                     PROPERTIES LABELS compile-matrix)
