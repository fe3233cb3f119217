# What the tests need: GoogleTest (Debian's library, or its sources for the
# cross builds) and Python 3. When one is missing the tests are off,
# configure says why in one line, and the program builds all the same.
# Where the tests are the point, HASHTALLY_REQUIRE_TESTS (this option, or the
# environment variable of that name, which scripts/test-all.sh sets) turns a
# missing tool into an error.
option(HASHTALLY_REQUIRE_TESTS "Fail to configure when a tool the tests need is missing" OFF)
set(HASHTALLY_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")

# Reports a missing tool: `consequence` is what is off, `reason` what is missing.
function(hashtally_missing_test_tool consequence reason)
  if(HASHTALLY_REQUIRE_TESTS OR "$ENV{HASHTALLY_REQUIRE_TESTS}")
    message(FATAL_ERROR "hashtally: ${reason}; the tests need it (HASHTALLY_REQUIRE_TESTS)")
  endif()
  message(STATUS "hashtally: ${consequence}: ${reason}")
endfunction()

set(_hashtally_missing)
if(CMAKE_CROSSCOMPILING)
  if(NOT EXISTS "${HASHTALLY_GTEST_SOURCE}/CMakeLists.txt")
    list(APPEND _hashtally_missing
         "no GoogleTest sources in ${HASHTALLY_GTEST_SOURCE} (apt-get install googletest)")
  endif()
else()
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    list(APPEND _hashtally_missing "GoogleTest not found (apt-get install libgtest-dev)")
  endif()
endif()
find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT Python3_Interpreter_FOUND)
  list(APPEND _hashtally_missing "Python 3 not found (apt-get install python3)")
endif()

if(_hashtally_missing)
  list(JOIN _hashtally_missing ", " _hashtally_missing)
  hashtally_missing_test_tool("tests off" "${_hashtally_missing}")
  set(HASHTALLY_TEST_TOOLS_FOUND FALSE)
else()
  set(HASHTALLY_TEST_TOOLS_FOUND TRUE)
endif()
