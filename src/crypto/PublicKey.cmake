# The key the updater trusts, built into the program as PUBLIC_KEY by the
# library updater_pubkey, and a development key pair for this build tree.
#
# The core library only declares PUBLIC_KEY (crypto/PublicKey.h) and carries
# updater_pubkey as a link dependency, so every program that links the core
# gets the key. Nothing here depends on the tools.
#
# Sets in the scope of the top-level directory:
#   UPDATER_DEV_PRIVATE_KEY, UPDATER_DEV_PUBLIC_KEY  the development key files
#   UPDATER_TRUSTED_KEY_FILE                          the key file PUBLIC_KEY is
#                                                     made from
#   UPDATER_TRUSTS_DEV_KEY                            ON when that is the
#                                                     development public key

set(UPDATER_PUBLIC_KEY "" CACHE FILEPATH
    "Public key file the updater trusts: a 2048-byte key block or a DER RSAPublicKey \
(openssl rsa -RSAPublicKey_out -outform DER). Relative paths start at the source tree. \
Empty: the development key of the build tree.")

# The development key pair is made once per build tree and kept, so that
# files signed with it stay valid across rebuilds. It is made with the
# openssl command line at configure time, before anything is built.
set(dev_key_dir ${CMAKE_BINARY_DIR}/keys)
set(dev_private_key ${dev_key_dir}/dev_private.key)
set(dev_public_key ${dev_key_dir}/dev_public.key)
if(NOT EXISTS ${dev_private_key} OR NOT EXISTS ${dev_public_key})
    find_program(UPDATER_OPENSSL openssl)
    find_program(UPDATER_TRUNCATE truncate)
    if(NOT UPDATER_OPENSSL OR NOT UPDATER_TRUNCATE)
        message(FATAL_ERROR "Making the development key needs the openssl and truncate commands "
                            "(run scripts/install-deps.sh)")
    endif()
    set(work ${dev_key_dir}/new)
    file(REMOVE_RECURSE ${work})
    file(MAKE_DIRECTORY ${work})
    file(CHMOD ${dev_key_dir} ${work} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    execute_process(
        COMMAND ${UPDATER_OPENSSL} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024
                -pkeyopt rsa_keygen_pubexp:65537 -out ${work}/key.pem
        COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
    # The key files hold PKCS #1 DER padded with zero bytes to 2048.
    execute_process(
        COMMAND ${UPDATER_OPENSSL} rsa -in ${work}/key.pem -traditional -outform DER
                -out ${work}/private.key
        COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
    execute_process(
        COMMAND ${UPDATER_OPENSSL} rsa -in ${work}/key.pem -RSAPublicKey_out -outform DER
                -out ${work}/public.key
        COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
    execute_process(
        COMMAND ${UPDATER_TRUNCATE} -s 2048 ${work}/private.key ${work}/public.key
        COMMAND_ERROR_IS_FATAL ANY)
    file(CHMOD ${work}/private.key PERMISSIONS OWNER_READ OWNER_WRITE)
    file(RENAME ${work}/private.key ${dev_private_key})
    file(RENAME ${work}/public.key ${dev_public_key})
    file(REMOVE_RECURSE ${work})
    message(STATUS "Made the development key pair in ${dev_key_dir}")
endif()

if(UPDATER_PUBLIC_KEY)
    get_filename_component(trusted_key "${UPDATER_PUBLIC_KEY}" ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    set(trusts_dev_key OFF)
else()
    set(trusted_key ${dev_public_key})
    set(trusts_dev_key ON)
    message(WARNING
        "This build trusts a development key (${dev_public_key}): it accepts only files signed "
        "with ${dev_private_key}. For a release, set UPDATER_PUBLIC_KEY to the public key file "
        "of the key pair that signs the published files.")
endif()

# Check the key now rather than halfway through the build.
set(embed_script ${CMAKE_CURRENT_LIST_DIR}/EmbedPublicKey.cmake)
set(key_source ${CMAKE_CURRENT_BINARY_DIR}/generated/PublicKeyBlock.cpp)
execute_process(
    COMMAND ${CMAKE_COMMAND} -DKEY_FILE=${trusted_key} -DOUTPUT=${key_source}.check
            -P ${embed_script}
    RESULT_VARIABLE embed_result ERROR_VARIABLE embed_error)
file(REMOVE ${key_source}.check)
if(NOT embed_result EQUAL 0)
    string(REGEX REPLACE "CMake Error at [^\n]*\n" "" embed_error "${embed_error}")
    string(REGEX REPLACE "[ \n]+" " " embed_error "${embed_error}")
    string(STRIP "${embed_error}" embed_error)
    message(FATAL_ERROR "UPDATER_PUBLIC_KEY: ${embed_error}")
endif()

add_custom_command(OUTPUT ${key_source}
    COMMAND ${CMAKE_COMMAND} -DKEY_FILE=${trusted_key} -DOUTPUT=${key_source} -P ${embed_script}
    DEPENDS ${trusted_key} ${embed_script}
    COMMENT "Building in the public key ${trusted_key}"
    VERBATIM)
add_library(updater_pubkey STATIC ${key_source})
target_include_directories(updater_pubkey PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
updater_warnings(updater_pubkey)

set(UPDATER_DEV_PRIVATE_KEY ${dev_private_key} PARENT_SCOPE)
set(UPDATER_DEV_PUBLIC_KEY ${dev_public_key} PARENT_SCOPE)
set(UPDATER_TRUSTED_KEY_FILE ${trusted_key} PARENT_SCOPE)
set(UPDATER_TRUSTS_DEV_KEY ${trusts_dev_key} PARENT_SCOPE)
