# The tests' patience (src/testing/patience.h): TARNWICK_TEST_PATIENCE, a whole number that a
# small or busy machine raises, 1 when unset. Read at configure time for what the build waits
# for (listing a test program's tests), and by CTest when it starts, through the scripts that
# `tarnwick_test_timeout` leaves, for every test's time limit.
set(TARNWICK_TEST_PATIENCE "$ENV{TARNWICK_TEST_PATIENCE}")
if(TARNWICK_TEST_PATIENCE STREQUAL "")
  set(TARNWICK_TEST_PATIENCE 1)
elseif(NOT TARNWICK_TEST_PATIENCE MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "TARNWICK_TEST_PATIENCE must be a whole number of at least 1, not \"${TARNWICK_TEST_PATIENCE}\"")
endif()
