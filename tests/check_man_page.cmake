# Checks the man page with groff, every warning on, or with mandoc's lint when MANDOC is given;
# fails on any message.
if(MANDOC)
    set(command ${MANDOC} -Tlint ${PAGE})
else()
    set(command ${GROFF} -ww -z -man ${PAGE})
endif()
execute_process(COMMAND ${command}
                RESULT_VARIABLE status ERROR_VARIABLE messages OUTPUT_VARIABLE messages)
if(NOT status EQUAL 0 OR NOT messages STREQUAL "")
    list(JOIN command " " shown)
    message(FATAL_ERROR "${shown}: status ${status}\n${messages}")
endif()
