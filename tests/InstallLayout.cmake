# Installs the build into a scratch prefix and checks that every program a
# packager ships is there and runnable.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(program bin/update-keygen bin/update-sign bin/update-publish bin/update-server
                bin/update-verify
                update.app/Contents/MacOS/update update.app/Contents/MacOS/update-cli)
    if(NOT EXISTS ${PREFIX}/${program} OR IS_DIRECTORY ${PREFIX}/${program})
        message(FATAL_ERROR "${program} is not installed")
    endif()
    # The window program has no --help: it would answer with a message box.
    if(program MATCHES "/update$")
        continue()
    endif()
    execute_process(COMMAND ${PREFIX}/${program} --help RESULT_VARIABLE result
                    OUTPUT_QUIET ERROR_QUIET)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${program} --help failed: ${result}")
    endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
