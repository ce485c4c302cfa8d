# Instrumented builds. Both apply to every target of the project, so that
# the programs the end-to-end tests start are instrumented like the tests.
#
# UPDATER_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer (gcc or
#   clang). Undefined behaviour aborts at once instead of printing and going
#   on, so a report fails the test that caused it.
# UPDATER_FUZZ: the same sanitizers plus libFuzzer's coverage (clang only);
#   tests/fuzz then builds one fuzz target per parser.

option(UPDATER_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(UPDATER_FUZZ "Build the libFuzzer targets (clang only) with the sanitizers" OFF)

if(UPDATER_SANITIZE OR UPDATER_FUZZ)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

if(UPDATER_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "UPDATER_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++ "
                            "-DCMAKE_C_COMPILER=clang)")
    endif()
    # Coverage for the fuzzer in all of the project's code; only the fuzz
    # targets themselves link libFuzzer's main().
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
