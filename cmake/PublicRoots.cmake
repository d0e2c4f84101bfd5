# The public root authorities built into the program: the HTTP clients trust these (never the
# system's store) unless fixture mode names its one certificate. Taken at build time from a
# PEM bundle, one string literal per certificate (short literals suit every compiler).
set(QUORIN_PUBLIC_ROOTS "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of the public root authorities built into the program")

function(quorin_public_roots target)
  if(NOT EXISTS "${QUORIN_PUBLIC_ROOTS}")
    message(FATAL_ERROR "QUORIN_PUBLIC_ROOTS: ${QUORIN_PUBLIC_ROOTS} does not exist")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUORIN_PUBLIC_ROOTS}")
  file(READ "${QUORIN_PUBLIC_ROOTS}" bundle)
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" certificates
         "${bundle}")
  list(LENGTH certificates count)
  if(count EQUAL 0)
    message(FATAL_ERROR "QUORIN_PUBLIC_ROOTS: no certificate in ${QUORIN_PUBLIC_ROOTS}")
  endif()
  set(pieces "")
  foreach(certificate IN LISTS certificates)
    string(APPEND pieces "    R\"PEM(${certificate}\n)PEM\",\n")
  endforeach()
  set(out "${PROJECT_BINARY_DIR}/generated/public_roots.cpp")
  file(CONFIGURE OUTPUT "${out}" CONTENT
"// Generated from the build setting QUORIN_PUBLIC_ROOTS (${count} certificates); do not edit.
#include \"auth/public_roots.h\"

namespace quorin::games {
namespace {

const char* const kPieces[] = {
@pieces@};

}  // namespace

const std::string& public_root_bundle() {
  static const std::string bundle = [] {
    std::string text;
    for (const char* piece : kPieces) text += piece;
    return text;
  }();
  return bundle;
}

}  // namespace quorin::games
" @ONLY)
  target_sources(${target} PRIVATE "${out}")
endfunction()
