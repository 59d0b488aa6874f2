# The template of the generated source, src/texts/generated_source.c.in, embedded as a C++ raw
# string for the code that splits it (the scrambler of the built-in texts, and the tests).
#
# Included, this file defines dclembed_embed_source_template(TARGET), which makes
# generated_source_text.inc in TARGET's binary folder at build time and puts that folder on
# TARGET's include path. Run as a script (cmake -DINPUT=... -DOUTPUT=... -P), it writes the file.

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

function(dclembed_embed_source_template target)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated_template)
    set(output ${dir}/generated_source_text.inc)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${DCLEMBED_SOURCE_TEMPLATE} -DOUTPUT=${output}
                -P ${DCLEMBED_TEMPLATE_SCRIPT}
        DEPENDS ${DCLEMBED_SOURCE_TEMPLATE} ${DCLEMBED_TEMPLATE_SCRIPT}
        COMMENT "Embedding the template of the generated source"
        VERBATIM)
    target_sources(${target} PRIVATE ${output})
    target_include_directories(${target} PRIVATE ${dir})
endfunction()
