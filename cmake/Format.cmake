# Checks (MODE=check) or applies (MODE=apply) the repository's .clang-format
# to every C and C++ source it tracks. Run by the `format` target and by the
# `format` test:
#   cmake -DSOURCE_DIR=... -DCLANG_FORMAT=... -DMODE=check|apply -P Format.cmake
execute_process(COMMAND git ls-files -- *.cpp *.h *.c
                WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE tracked RESULT_VARIABLE result)
if(result EQUAL 0)
    string(REPLACE "\n" ";" files "${tracked}")
else()
    # Not a git checkout: every source below the usual directories.
    file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
         ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/tools/*.cpp
         ${SOURCE_DIR}/tools/*.h ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/tests/*.h
         ${SOURCE_DIR}/bench/*.cpp ${SOURCE_DIR}/bench/*.h ${SOURCE_DIR}/scripts/*.cpp
         ${SOURCE_DIR}/scripts/*.h ${SOURCE_DIR}/resources/*.cpp)
endif()
list(FILTER files EXCLUDE REGEX "^$")
if(MODE STREQUAL "apply")
    set(arguments -i)
else()
    set(arguments --dry-run -Werror)
endif()
execute_process(COMMAND ${CLANG_FORMAT} ${arguments} ${files}
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Sources differ from .clang-format; `cmake --build build --target format` "
                        "reformats them")
endif()
