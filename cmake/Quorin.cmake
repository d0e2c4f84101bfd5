# Shared helpers: every module is a static library with its own sources and its own test binary.
include(GoogleTest)

set(QUORIN_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough -Werror)

# quorin_warnings(<target>): our own code builds with warnings as errors.
function(quorin_warnings target)
  target_compile_options(${target} PRIVATE ${QUORIN_WARNINGS})
endfunction()

# quorin_module(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [INCLUDE ...])
function(quorin_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS;INCLUDE" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_INCLUDE)
    target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
  endif()
  quorin_warnings(${name})
endfunction()

# quorin_test(<name> SOURCES ... DEPS ... [LABELS ...])
# One test binary per module; cases are registered with ctest one by one.
function(quorin_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QUORIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUORIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  quorin_warnings(${name})
  # gtest-generated code trips a few of the stricter warnings
  target_compile_options(${name} PRIVATE -Wno-conversion -Wno-sign-conversion)
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*SlowTest.*"
                       PROPERTIES LABELS "${labels}" TIMEOUT 120)
  # Suites named *SlowTest must wait out a real time limit: label slow, with time for the wait.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "*SlowTest.*"
                       PROPERTIES LABELS slow TIMEOUT 600)
endfunction()
