# Writes the C++ source that defines PUBLIC_KEY from a public key file.
#
#   cmake -DKEY_FILE=<key file> -DOUTPUT=<source to write> -P EmbedPublicKey.cmake
#
# The key file is a 2048-byte key block or a plain DER key (an RSAPublicKey
# or an X.509 SubjectPublicKeyInfo); a shorter file is padded with zero
# bytes. A private key is refused, so that it can never end up inside the
# program.

if(NOT KEY_FILE OR NOT OUTPUT)
    message(FATAL_ERROR "EmbedPublicKey.cmake needs -DKEY_FILE=... and -DOUTPUT=...")
endif()
if(NOT EXISTS "${KEY_FILE}" OR IS_DIRECTORY "${KEY_FILE}")
    message(FATAL_ERROR "Public key file ${KEY_FILE} does not exist")
endif()

set(block_size 2048)
file(READ "${KEY_FILE}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
if(size EQUAL 0 OR size GREATER block_size)
    message(FATAL_ERROR
        "Public key file ${KEY_FILE} holds ${size} bytes; a key file holds at most ${block_size}")
endif()

# The byte at `offset` as a number.
function(key_byte offset out)
    math(EXPR hex_offset "${offset} * 2")
    string(SUBSTRING "${hex}" ${hex_offset} 2 byte)
    math(EXPR value "0x${byte}")
    set(${out} ${value} PARENT_SCOPE)
endfunction()

# The key must start with a DER SEQUENCE that fits into the file.
key_byte(0 tag)
if(NOT tag EQUAL 48 OR size LESS 4)
    message(FATAL_ERROR "Public key file ${KEY_FILE} does not hold a DER key")
endif()
key_byte(1 first_length_byte)
if(first_length_byte LESS 128)
    set(header_length 2)
    set(content_length ${first_length_byte})
elseif(first_length_byte EQUAL 129)
    set(header_length 3)
    key_byte(2 content_length)
elseif(first_length_byte EQUAL 130)
    set(header_length 4)
    key_byte(2 high)
    key_byte(3 low)
    math(EXPR content_length "${high} * 256 + ${low}")
else()
    message(FATAL_ERROR "Public key file ${KEY_FILE} does not hold a DER key")
endif()
math(EXPR der_length "${header_length} + ${content_length}")
if(der_length GREATER size)
    message(FATAL_ERROR "Public key file ${KEY_FILE} is truncated: its key needs ${der_length} bytes")
endif()

# Private keys (PKCS #1 and PKCS #8 alike) start with the version INTEGER 0.
math(EXPR first_element "${header_length} * 2")
string(SUBSTRING "${hex}" ${first_element} 6 first_bytes)
if(first_bytes STREQUAL "020100")
    message(FATAL_ERROR
        "${KEY_FILE} is a private key. The updater is built with the public key only; "
        "use the public key file of the pair.")
endif()

math(EXPR padding "${block_size} - ${size}")
if(padding GREATER 0)
    string(REPEAT "00" ${padding} zeros)
    string(APPEND hex "${zeros}")
endif()

# Sixteen bytes a line.
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
    "   \\1\n" lines "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" " 0x\\1," lines "${lines}")

file(WRITE "${OUTPUT}.tmp"
    "// Generated at build time from ${KEY_FILE}; do not edit.\n"
    "#include \"crypto/PublicKey.h\"\n"
    "\n"
    "const unsigned char PUBLIC_KEY[${block_size}] = {\n"
    "${lines}"
    "};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
