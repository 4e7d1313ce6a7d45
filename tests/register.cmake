# How a test program becomes ctest tests. Included by the top CMakeLists.txt for
# duo_register_test(); run as a script (cmake -P) after each link of a sharded program, to
# count its cases and write its tests.
#
# A test program runs whole, as one ctest test: starting a process per case costs more than
# most cases do (a third of a second each under the sanitizers). A program whose cases start
# processes of their own (the end-to-end, VXSRA and stand-in tests) runs in shards of a few
# cases, through the test framework's own sharding, so that parallel jobs stay busy while its
# cases wait on the programs they run. DUO_TEST_PER_CASE=ON registers one ctest test per case
# instead, named suite.case, for picking a single case with ctest -R.

if(CMAKE_SCRIPT_MODE_FILE)
  # PROG, TNAME, OUT, PER_SHARD, WORKDIR, BIN, TIMEOUT, WEIGHT come with -D.
  execute_process(COMMAND "${PROG}" --gtest_list_tests
                  OUTPUT_VARIABLE listing ERROR_VARIABLE listing_err RESULT_VARIABLE rc TIMEOUT 120)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROG} --gtest_list_tests failed (${rc}):\n${listing}${listing_err}")
  endif()
  # Cases are the indented lines; suites and their comments are not.
  string(REGEX MATCHALL "\n  [^ \n]+" cases "\n${listing}")
  list(LENGTH cases n)
  math(EXPR shards "(${n} + ${PER_SHARD} - 1) / ${PER_SHARD}")
  if(shards LESS 1)
    set(shards 1)
  endif()
  set(text "")
  foreach(i RANGE 1 ${shards})
    math(EXPR index "${i} - 1")
    # Shards split the cases round-robin, so each holds about n / shards of them.
    math(EXPR cost "(${n} * ${WEIGHT}) / ${shards}")
    if(shards EQUAL 1)
      set(name "${TNAME}")
      set(env "DUO_BIN=${BIN}")
    else()
      set(name "${TNAME}/${i}of${shards}")
      set(env "DUO_BIN=${BIN};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
    endif()
    string(APPEND text
      "add_test([==[${name}]==] [==[${PROG}]==] --gtest_also_run_disabled_tests)\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
      " ENVIRONMENT [==[${env}]==] TIMEOUT ${TIMEOUT} COST ${cost})\n")
  endforeach()
  file(WRITE "${OUT}" "${text}")
  return()
endif()

option(DUO_TEST_PER_CASE "register one ctest test per test case (suite.case) in place of whole programs" OFF)
set(DUO_TEST_SHARD_CASES 4 CACHE STRING "cases per ctest test of a program whose cases start processes")
set(DUO_TEST_REGISTER ${CMAKE_CURRENT_LIST_FILE})
# A test's time-out in host time. Every program a case runs is bounded by the case's own
# bound of a run, and every wait on the fake clock by its bound of a lost wake-up, so this
# guards against a hang of the test program alone: it lies far beyond what a test takes on a
# loaded machine (a shard of four group takeovers took more than five minutes at the lowest
# priority beside busy loops), so that it never decides a case that is only slow.
set(DUO_TEST_TIMEOUT 1800)

# duo_register_test(<program> <folder>)
function(duo_register_test tname folder)
  set(env "DUO_BIN=${CMAKE_BINARY_DIR}/bin")
  if(DUO_TEST_PER_CASE)
    gtest_discover_tests(${tname}
      DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${DUO_TEST_TIMEOUT})
  elseif(folder MATCHES "^(e2e|sra|standin)$")
    # The cases are counted when the program is linked, as the framework's own discovery does.
    set(out ${CMAKE_BINARY_DIR}/${tname}_shards.cmake)
    set(inc ${CMAKE_BINARY_DIR}/${tname}_include.cmake)
    add_custom_command(TARGET ${tname} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -D PROG=$<TARGET_FILE:${tname}> -D TNAME=${tname} -D OUT=${out}
              -D PER_SHARD=${DUO_TEST_SHARD_CASES} -D WORKDIR=${CMAKE_BINARY_DIR}
              -D BIN=${CMAKE_BINARY_DIR}/bin -D TIMEOUT=${DUO_TEST_TIMEOUT} -D WEIGHT=10
              -P ${DUO_TEST_REGISTER}
      BYPRODUCTS ${out}
      VERBATIM)
    file(WRITE ${inc}
      "if(EXISTS [==[${out}]==])\n  include([==[${out}]==])\nelse()\n"
      "  add_test([==[${tname}_NOT_BUILT]==] [==[${tname}_NOT_BUILT]==])\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${inc})
  else()
    add_test(NAME ${tname} COMMAND ${tname} --gtest_also_run_disabled_tests
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${tname} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${DUO_TEST_TIMEOUT})
  endif()
endfunction()
