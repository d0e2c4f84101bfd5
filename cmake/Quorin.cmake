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

# quorin_test_warnings(<target> [<option>...]): test code builds with the project's warnings,
# less those that gtest's generated code trips, and less the given -Wno-... options.
function(quorin_test_warnings target)
  quorin_warnings(${target})
  target_compile_options(${target} PRIVATE -Wno-conversion -Wno-sign-conversion ${ARGN})
endfunction()

# quorin_test_code(<target>): how test code compiles, kept cheap for a two-core CI run:
#   - line tables only (-g1), which is enough for a failure's backtrace;
#   - no optimisation in the dev build (-O0; the code under test keeps its own), which takes a
#     third off the test programs' compile;
#   - its files compiled in batches (UNITY_BUILD), so that the large headers (Qt, GoogleTest,
#     nlohmann-json) are read once a batch, not once a file: the test programs compile in a third
#     of the time. Names in a file's anonymous namespace must therefore differ from those of the
#     program's other files, and GoogleTest's namespace is written ::testing where a namespace
#     quorin::...::testing could be in sight.
function(quorin_test_code target)
  target_compile_options(${target} PRIVATE "$<$<CONFIG:Debug,RelWithDebInfo>:-g1>"
                         "$<$<CONFIG:RelWithDebInfo>:-O0>")
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
endfunction()

# quorin_test(<name> SOURCES <file>... DEPS <target>...
#             [LABELS <label>...] [TIMEOUT <seconds>]
#             [SLOW_LABELS <label>...] [SLOW_TIMEOUT <seconds>]
#             [RESOURCE_LOCK <lock> [LOCKED_SUITES <word> LOCKED_TIMEOUT <seconds>]]
#             [ENVIRONMENT <name>=<value>...] [WARNINGS_OFF <option>...])
# One test program per module; its cases are registered with ctest one by one.
#   LABELS, TIMEOUT            the cases' labels (unit) and time-out (120 s);
#   SLOW_LABELS, SLOW_TIMEOUT  those of the suites named *SlowTest, which must wait out a real
#                              time limit (slow, 600 s);
#   RESOURCE_LOCK              what the cases share (the fixture's entry in the credential
#                              store), so that ctest runs them one at a time; with LOCKED_SUITES
#                              only the suites whose names hold <word> take it, and those of them
#                              that are not slow have LOCKED_TIMEOUT;
#   ENVIRONMENT                set for every case;
#   WARNINGS_OFF               more -Wno-... options (quorin_test_warnings).
# Known fault: gtest_discover_tests (CMake 3.25) spreads a property's list over the properties
# that follow, so of ENVIRONMENT only the first variable reaches a case, and cases given two
# labels keep the first one alone, without time-out, lock or environment.
function(quorin_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;SLOW_TIMEOUT;RESOURCE_LOCK;LOCKED_SUITES;LOCKED_TIMEOUT"
                        "SOURCES;DEPS;LABELS;SLOW_LABELS;ENVIRONMENT;WARNINGS_OFF" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QUORIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUORIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  quorin_test_warnings(${name} ${ARG_WARNINGS_OFF})
  quorin_test_code(${name})

  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  set(timeout 120)
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
  endif()
  set(slow_labels slow)
  if(ARG_SLOW_LABELS)
    set(slow_labels ${ARG_SLOW_LABELS})
  endif()
  set(slow_timeout 600)
  if(ARG_SLOW_TIMEOUT)
    set(slow_timeout ${ARG_SLOW_TIMEOUT})
  endif()
  set(lock "${ARG_RESOURCE_LOCK}")
  set(environment "${ARG_ENVIRONMENT}")

  if(NOT ARG_LOCKED_SUITES)
    _quorin_test_cases(${name} "-*SlowTest.*" "${labels}" ${timeout} "${lock}" "${environment}")
    _quorin_test_cases(${name} "*SlowTest.*" "${slow_labels}" ${slow_timeout} "${lock}"
                       "${environment}")
    return()
  endif()
  # The locked suites apart from the others, each of them split into slow cases and the rest.
  set(locked "*${ARG_LOCKED_SUITES}*")
  _quorin_test_cases(${name} "-*SlowTest.*:${locked}.*" "${labels}" ${timeout} "" "${environment}")
  _quorin_test_cases(${name} "${locked}.*-*SlowTest.*" "${labels}" ${ARG_LOCKED_TIMEOUT} "${lock}"
                     "${environment}")
  _quorin_test_cases(${name} "${locked}SlowTest.*" "${slow_labels}" ${slow_timeout} "${lock}"
                     "${environment}")
  _quorin_test_cases(${name} "*SlowTest.*-${locked}.*" "${slow_labels}" ${slow_timeout} ""
                     "${environment}")
endfunction()

# The cases that `filter` selects, with these labels, time-out, lock and environment.
# gtest_discover_tests hands its properties on as one flat list, which spreads a list value (two
# labels, two variables) over the properties after it. So the list values are set by a script
# of our own that ctest reads right after the one that registers the cases.
function(_quorin_test_cases name filter labels timeout lock environment)
  string(MD5 filter_id "${filter}")
  string(SUBSTRING ${filter_id} 0 8 filter_id)
  set(cases ${name}_cases_${filter_id})
  set(more)
  if(lock)
    list(APPEND more RESOURCE_LOCK ${lock})
  endif()
  if(QUORIN_TEST_FIXTURES)
    list(APPEND more FIXTURES_REQUIRED ${QUORIN_TEST_FIXTURES})
  endif()
  # ctest starts the cases of highest cost first. In a fresh build folder it has no times of its
  # own yet, so those that hold a lock (one at a time) or wait out a real limit (slow) are given
  # a cost: they start first and run beside the others, not last and alone.
  if(lock OR "slow" IN_LIST labels)
    list(APPEND more COST 1)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}" TEST_LIST ${cases}
                       PROPERTIES TIMEOUT ${timeout} ${more})
  set(list_values "LABELS [==[${labels}]==]")
  if(environment)
    string(APPEND list_values " ENVIRONMENT [==[${environment}]==]")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${cases}_properties.cmake)
  file(WRITE ${script}
       "if(${cases})\n  set_tests_properties(\${${cases}} PROPERTIES ${list_values})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
