# The templates of the generated source, src/texts/generated_source.c.in, and of the header
# that declares its functions, cmake/DclembedHeader.h.in (which --header writes, for
# dclembed_add_sources too), embedded as C++ raw strings for the code that splits them (the scrambler of the
# built-in texts, and the tests).
#
# Included, this file defines dclembed_embed_source_template(TARGET), which makes
# generated_source_text.inc and generated_header_text.inc in TARGET's binary folder at build
# time and puts that folder on TARGET's include path. Run as a script
# (cmake -DINPUT=... -DOUTPUT=... -P), it writes one file.

if(CMAKE_SCRIPT_MODE_FILE)
    file(READ "${INPUT}" text)
    set(delimiter "template")
    string(FIND "${text}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${INPUT} holds \")${delimiter}\"\", which would end the raw string")
    endif()
    file(WRITE "${OUTPUT}.new" "// Made from ${INPUT}: edit the template there.\nR\"${delimiter}(${text})${delimiter}\"\n")
    file(RENAME "${OUTPUT}.new" "${OUTPUT}")
    return()
endif()

set(DCLEMBED_TEMPLATE_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
get_filename_component(DCLEMBED_SOURCE_TEMPLATE
                       ${CMAKE_CURRENT_LIST_DIR}/../src/texts/generated_source.c.in ABSOLUTE)
set(DCLEMBED_HEADER_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/DclembedHeader.h.in)

function(dclembed_embed_source_template target)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated_template)
    set(outputs "")
    set(templates ${DCLEMBED_SOURCE_TEMPLATE} ${DCLEMBED_HEADER_TEMPLATE})
    set(names generated_source_text.inc generated_header_text.inc)
    set(whats "generated source" "header")
    foreach(template name what IN ZIP_LISTS templates names whats)
        set(output ${dir}/${name})
        add_custom_command(
            OUTPUT ${output}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
            COMMAND ${CMAKE_COMMAND} -DINPUT=${template} -DOUTPUT=${output}
                    -P ${DCLEMBED_TEMPLATE_SCRIPT}
            DEPENDS ${template} ${DCLEMBED_TEMPLATE_SCRIPT}
            COMMENT "Embedding the template of the ${what}"
            VERBATIM)
        list(APPEND outputs ${output})
    endforeach()
    target_sources(${target} PRIVATE ${outputs})
    target_include_directories(${target} PRIVATE ${dir})
endfunction()
