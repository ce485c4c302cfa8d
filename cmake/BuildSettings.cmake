# What every target of the project is built with, in one place: targets link
# updater_build_settings (through updater_use_build_settings) and repeat
# none of it.
option(UPDATER_WERROR "Treat warnings in the project's own code as errors" OFF)
# The file system's platform calls as on a POSIX system without Linux's own
# (src/filesystem/FilePlatform): the path Mac OS X takes for what it lacks,
# tested on Linux (`make test-posix`).
option(UPDATER_POSIX_FILES "Use the plain POSIX file-system calls on Linux too" OFF)

add_library(updater_build_settings INTERFACE)
target_compile_options(updater_build_settings INTERFACE
    -Wall -Wextra
    # C is only the preloaded fault library of the tests, which must turn
    # dlsym()'s pointers into functions.
    $<$<COMPILE_LANGUAGE:CXX>:-Wpedantic -Wnon-virtual-dtor -Wold-style-cast>
    $<$<BOOL:${UPDATER_WERROR}>:-Werror>)
# A connection may not narrow a signal's argument on the way to its slot.
target_compile_definitions(updater_build_settings INTERFACE QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)

# The programs and their libraries turn text into bytes and back only where
# they say how (QStringLiteral, QLatin1String, fromUtf8, toLocal8Bit...).
# The tests build their many literal strings the short way and leave it out.
add_library(updater_strict_strings INTERFACE)
target_compile_definitions(updater_strict_strings INTERFACE QT_NO_CAST_FROM_ASCII
                                                            QT_NO_CAST_TO_ASCII)

function(updater_use_build_settings target)
    target_link_libraries(${target} PRIVATE updater_build_settings)
endfunction()

# For the shipped programs, the tools and the libraries behind them.
function(updater_use_product_settings target)
    target_link_libraries(${target} PRIVATE updater_build_settings updater_strict_strings)
endfunction()
