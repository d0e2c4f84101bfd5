# Build settings, never literals in the code. Defaults are the test keys under tests/keys (test only).
file(READ "${PROJECT_SOURCE_DIR}/tests/keys/pack-test-1.pub" _pack1)
file(READ "${PROJECT_SOURCE_DIR}/tests/keys/pack-test-2.pub" _pack2)
file(READ "${PROJECT_SOURCE_DIR}/tests/keys/updater-test.pub" _updater)
string(STRIP "${_pack1}" _pack1)
string(STRIP "${_pack2}" _pack2)
string(STRIP "${_updater}" _updater)
set(QUORIN_TEST_PACK_KEYS "${_pack1},${_pack2}")
set(QUORIN_TEST_UPDATER_PUBKEY "${_updater}")

# An empty key setting means the test keys, read afresh at every configure so that a cached
# build folder never keeps a stale copy of them.
set(QUORIN_PACK_KEYS "" CACHE STRING "Trusted pack keys, comma-separated base64 (empty: the test keys)")
set(QUORIN_UPDATER_PUBKEY "" CACHE STRING "Minisign public key of the release feed, base64 (empty: the test key)")
set(QUORIN_WEB_HOST "quorin.example" CACHE STRING "The service's web host")
set(QUORIN_GATEWAY_HOST "access.quorin.example" CACHE STRING "The access gateway's host")

set(QUORIN_PACK_KEYS_VALUE "${QUORIN_PACK_KEYS}")
if(QUORIN_PACK_KEYS_VALUE STREQUAL "")
  set(QUORIN_PACK_KEYS_VALUE "${QUORIN_TEST_PACK_KEYS}")
endif()
set(QUORIN_UPDATER_PUBKEY_VALUE "${QUORIN_UPDATER_PUBKEY}")
if(QUORIN_UPDATER_PUBKEY_VALUE STREQUAL "")
  set(QUORIN_UPDATER_PUBKEY_VALUE "${QUORIN_TEST_UPDATER_PUBKEY}")
endif()

if(QUORIN_RELEASE)
  foreach(_k ${_pack1} ${_pack2})
    string(FIND "${QUORIN_PACK_KEYS_VALUE}" "${_k}" _at)
    if(NOT _at EQUAL -1)
      message(FATAL_ERROR "QUORIN_PACK_KEYS holds a test key; a release needs its own keys")
    endif()
  endforeach()
  if(QUORIN_UPDATER_PUBKEY_VALUE STREQUAL QUORIN_TEST_UPDATER_PUBKEY)
    message(FATAL_ERROR "QUORIN_UPDATER_PUBKEY is the test key; a release needs its own key")
  endif()
endif()

# quorin_build_settings.h, generated for the code that needs them.
configure_file("${PROJECT_SOURCE_DIR}/cmake/build_settings.h.in"
               "${PROJECT_BINARY_DIR}/generated/quorin/build_settings.h" @ONLY)
add_library(quorin_build_settings INTERFACE)
target_include_directories(quorin_build_settings INTERFACE "${PROJECT_BINARY_DIR}/generated")
