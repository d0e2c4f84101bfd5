# windows_syntax_check: the Windows forms outside platform/ (the *_windows.cpp files and every
# _WIN32 branch of games/, app/ and tools/), compiled by mingw-w64 for syntax and types only
# (-fsyntax-only) with the Linux build's warnings as errors. Debian ships no Windows builds of Qt,
# libcurl, libsodium, OpenSSL or Brotli to link against, but a compile that links nothing needs
# only their headers. Those are staged from the host into a folder of their own: the host's
# include folder also holds its C library, whose headers break a Windows compile.
#
# Compiled: every .cpp of games/src and app/src, the tests of games/ and app/ that hold _WIN32
# branches, and the tools that the cross build does not build; never a Linux form (*_linux.cpp,
# *_x11.cpp). One stamp per source, so that ninja compiles them in parallel and again only what
# changed. What only the compiler's later passes report (an unused static function) goes unseen
# here; the Linux build reports it for the code the two share.

set(QUORIN_HOST_INCLUDE_DIR /usr/include CACHE PATH "The host's include folder")
set(QUORIN_HOST_MULTIARCH_INCLUDE_DIR /usr/include/x86_64-linux-gnu CACHE PATH
    "The host's architecture-specific include folder")

set(QUORIN_SYNTAX_DIR ${PROJECT_BINARY_DIR}/syntax-check)
set(QUORIN_SYNTAX_INCLUDE ${QUORIN_SYNTAX_DIR}/include)

# Staged afresh at every configure, so that no link outlives the host's headers.
file(REMOVE_RECURSE ${QUORIN_SYNTAX_INCLUDE})
file(MAKE_DIRECTORY ${QUORIN_SYNTAX_INCLUDE})

# syntax_stage(<package> <name>...): links each header or header folder <name> of the host's
# include folders into the staged folder; <package> is the Debian package that ships it.
function(syntax_stage package)
  foreach(name ${ARGN})
    set(found "")
    foreach(dir ${QUORIN_HOST_MULTIARCH_INCLUDE_DIR} ${QUORIN_HOST_INCLUDE_DIR})
      if(NOT found AND EXISTS ${dir}/${name})
        set(found ${dir}/${name})
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "The Windows syntax check needs ${name} (${package})")
    endif()
    file(CREATE_LINK ${found} ${QUORIN_SYNTAX_INCLUDE}/${name} SYMBOLIC)
  endforeach()
endfunction()

syntax_stage(qt6-base-dev qt6)
syntax_stage(libcurl4-openssl-dev curl)
syntax_stage(libsodium-dev sodium.h sodium)
syntax_stage(libbrotli-dev brotli)
syntax_stage(nlohmann-json3-dev nlohmann)
syntax_stage(libcpp-httplib-dev httplib.h)
syntax_stage(zlib1g-dev zlib.h zconf.h)
# OpenSSL's folder is split: its configuration headers (opensslconf.h, configuration.h) sit in
# the architecture's folder, the rest in the common one. One folder holds both here.
file(GLOB openssl_headers ${QUORIN_HOST_INCLUDE_DIR}/openssl/*.h
     ${QUORIN_HOST_MULTIARCH_INCLUDE_DIR}/openssl/*.h)
if(NOT EXISTS ${QUORIN_HOST_MULTIARCH_INCLUDE_DIR}/openssl/opensslconf.h)
  message(FATAL_ERROR "The Windows syntax check needs openssl/opensslconf.h (libssl-dev)")
endif()
file(MAKE_DIRECTORY ${QUORIN_SYNTAX_INCLUDE}/openssl)
foreach(header ${openssl_headers})
  get_filename_component(name ${header} NAME)
  file(CREATE_LINK ${header} ${QUORIN_SYNTAX_INCLUDE}/openssl/${name} SYMBOLIC)
endforeach()

set(qt ${QUORIN_SYNTAX_INCLUDE}/qt6)
set(QUORIN_SYNTAX_QT_INCLUDE ${qt})
foreach(module QtCore QtGui QtWidgets QtNetwork QtWebEngineCore QtWebEngineWidgets QtWebChannel
               QtTest)
  list(APPEND QUORIN_SYNTAX_QT_INCLUDE ${qt}/${module})
endforeach()
# What Qt's Windows packages give the code that uses them.
set(QUORIN_SYNTAX_QT_DEFINES UNICODE _UNICODE WIN32 WIN64 _WIN64 _ENABLE_EXTENDED_ALIGNED_STORAGE
    MINGW_HAS_SECURE_API=1 QT_CORE_LIB QT_GUI_LIB QT_WIDGETS_LIB QT_NETWORK_LIB
    QT_WEBENGINECORE_LIB QT_WEBENGINEWIDGETS_LIB QT_WEBCHANNEL_LIB QT_TESTLIB_LIB)

set(QUORIN_SYNTAX_GTEST_INCLUDE ${QUORIN_GTEST_SOURCE_DIR}/googletest/include
    ${QUORIN_GTEST_SOURCE_DIR}/googlemock/include)

# The tests' relaxations, as their Linux targets have them (quorin_test, quorin_app_test_warnings).
set(QUORIN_SYNTAX_TEST_OPTIONS -Wno-conversion -Wno-sign-conversion)
set(QUORIN_SYNTAX_APP_TEST_OPTIONS ${QUORIN_SYNTAX_TEST_OPTIONS} -Wno-null-dereference
    -Wno-missing-field-initializers -Wno-old-style-cast)

set(QUORIN_SYNTAX_STAMPS "")

# syntax_check(SOURCES ... [INCLUDE ...] [SYSTEM_INCLUDE ...] [DEFINES ...] [OPTIONS ...]): one
# compile per source. Every source sees the platform's public definitions (wide-character Win32
# calls, the Windows version), as everything that links quorin_platform does.
function(syntax_check)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDE;SYSTEM_INCLUDE;DEFINES;OPTIONS" ${ARGN})
  set(flags ${CMAKE_CXX20_STANDARD_COMPILE_OPTION} -fsyntax-only ${QUORIN_WARNINGS} ${ARG_OPTIONS})
  foreach(define ${ARG_DEFINES})
    list(APPEND flags -D${define})
  endforeach()
  get_target_property(platform_defines quorin_platform INTERFACE_COMPILE_DEFINITIONS)
  foreach(define ${platform_defines})
    list(APPEND flags -D${define})
  endforeach()
  foreach(dir ${ARG_INCLUDE} ${PROJECT_SOURCE_DIR}/platform/include
              ${PROJECT_BINARY_DIR}/generated)
    list(APPEND flags -I${dir})
  endforeach()
  foreach(dir ${ARG_SYSTEM_INCLUDE} ${QUORIN_SYNTAX_INCLUDE})
    list(APPEND flags -isystem ${dir})
  endforeach()
  foreach(source ${ARG_SOURCES})
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${source})
    set(stamp ${QUORIN_SYNTAX_DIR}/${name}.stamp)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_CXX_COMPILER} ${flags} -MD -MF ${stamp}.d -MT ${stamp} ${source}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${source}
      DEPFILE ${stamp}.d
      COMMENT "Windows syntax check: ${name}"
      COMMAND_EXPAND_LISTS
      VERBATIM)
    list(APPEND QUORIN_SYNTAX_STAMPS ${stamp})
  endforeach()
  set(QUORIN_SYNTAX_STAMPS ${QUORIN_SYNTAX_STAMPS} PARENT_SCOPE)
endfunction()

# syntax_sources(<out> <glob>...): the sources under the globs, less the Linux forms.
function(syntax_sources out)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARGN})
  list(FILTER sources EXCLUDE REGEX "_(linux|x11)\\.cpp$")
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# syntax_windows_tests(<out> <glob>...): the test sources that hold a Windows branch.
function(syntax_windows_tests out)
  syntax_sources(sources ${ARGN})
  set(held "")
  foreach(source ${sources})
    file(STRINGS ${source} windows_lines REGEX "_WIN32")
    if(windows_lines)
      list(APPEND held ${source})
    endif()
  endforeach()
  set(${out} ${held} PARENT_SCOPE)
endfunction()

set(games ${PROJECT_SOURCE_DIR}/games)
set(app ${PROJECT_SOURCE_DIR}/app)
set(tools ${PROJECT_SOURCE_DIR}/tools)

syntax_sources(games_sources ${games}/src/*.cpp)
syntax_check(SOURCES ${games_sources} INCLUDE ${games}/include ${games}/src)

syntax_windows_tests(games_tests ${games}/tests/*.cpp)
syntax_check(SOURCES ${games_tests}
  INCLUDE ${games}/include ${games}/src ${games}/tests
  SYSTEM_INCLUDE ${QUORIN_SYNTAX_GTEST_INCLUDE}
  DEFINES QUORIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUORIN_BINARY_DIR="${PROJECT_BINARY_DIR}"
          QUORIN_FIXTURE_SERVER="${PROJECT_BINARY_DIR}/tools/fixture-server/quorin-fixture-server.exe"
  OPTIONS ${QUORIN_SYNTAX_TEST_OPTIONS})

syntax_sources(app_sources ${app}/src/*.cpp)
syntax_check(SOURCES ${app_sources}
  INCLUDE ${app}/src ${games}/include
  SYSTEM_INCLUDE ${QUORIN_SYNTAX_QT_INCLUDE}
  DEFINES ${QUORIN_SYNTAX_QT_DEFINES})
# The build's own tool that compresses the page's files.
syntax_check(SOURCES ${app}/tools/embed_assets.cpp INCLUDE ${app}/src)

syntax_windows_tests(app_tests ${app}/tests/*.cpp)
syntax_check(SOURCES ${app_tests}
  INCLUDE ${app}/src ${app}/tests ${app}/tests/desktop ${app}/tests/automation
          ${app}/tests/release_testing ${games}/include ${games}/tests ${tools}/releasesign
          ${PROJECT_SOURCE_DIR}/platform/tests
  SYSTEM_INCLUDE ${QUORIN_SYNTAX_QT_INCLUDE} ${QUORIN_SYNTAX_GTEST_INCLUDE}
  DEFINES ${QUORIN_SYNTAX_QT_DEFINES} QUORIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
          QUORIN_BINARY_DIR="${PROJECT_BINARY_DIR}" QUORIN_APP_EXECUTABLE="quorin.exe"
  OPTIONS ${QUORIN_SYNTAX_APP_TEST_OPTIONS})

# The tools that the cross build leaves out (it builds the stand-in player itself).
syntax_sources(fixture_server_sources ${tools}/fixture-server/*.cpp)
syntax_check(SOURCES ${fixture_server_sources}
  DEFINES CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
syntax_sources(packsign_sources ${tools}/packsign/*.cpp)
syntax_check(SOURCES ${packsign_sources} INCLUDE ${games}/include)
syntax_sources(releasesign_sources ${tools}/releasesign/*.cpp)
syntax_check(SOURCES ${releasesign_sources} DEFINES QUORIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

list(LENGTH QUORIN_SYNTAX_STAMPS count)
message(STATUS "Windows syntax check: ${count} sources")
add_custom_target(windows_syntax_check DEPENDS ${QUORIN_SYNTAX_STAMPS})
