# Warnings for dclembed's own targets; third-party code keeps its own settings.
function(dclembed_set_warnings target)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE
            -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
            -Wold-style-cast -Wcast-align -Wcast-qual -Wnon-virtual-dtor -Woverloaded-virtual
            -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
            $<$<BOOL:${DCLEMBED_WERROR}>:-Werror>)
    elseif(MSVC)
        target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${DCLEMBED_WERROR}>:/WX>)
    endif()
endfunction()
