# A Windows cross build runs its programs (ctest, gtest's test discovery) under Wine through
# this emulator, in a prefix of its own under the build folder.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(QUORIN_WINE_LOADER /usr/lib/wine/wine64 CACHE FILEPATH "Wine's 64-bit loader")
  set(QUORIN_WINE_SERVER /usr/lib/wine/wineserver CACHE FILEPATH "Wine's server")
  set(QUORIN_WINE_PREFIX ${PROJECT_BINARY_DIR}/wineprefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
  # The server that the run's programs share has no idle time-out: it ends after the last of
  # them, with whichever tests ctest runs (quorin_test makes each case require the fixture).
  add_test(NAME WineServer.EndsAfterTheRun COMMAND ${PROJECT_BINARY_DIR}/wine-run --end-server)
  set_tests_properties(WineServer.EndsAfterTheRun PROPERTIES FIXTURES_CLEANUP wine_server
                                                             LABELS unit)
  set(QUORIN_TEST_FIXTURES wine_server)
endif()
