# Runs a test program, its output shown as it comes, and judges it by its
# exit status and by its own verdict line. Under wine the status alone says
# too little: a program that crashes after it has started a thread can exit
# with status 0. And ctest cannot ask for both itself: once a test has a
# PASS_REGULAR_EXPRESSION, its exit status is ignored.
#
#   cmake -DVERDICT=regex [-DREFUSED=regex] -DCOMMAND=PROGRAM|ARG|... -P verdict.cmake
#
# Passes when COMMAND (the emulator's words, if any, then the program and its
# arguments, joined by |) exits with 0, its output (stdout and stderr)
# matches VERDICT, and nothing in it matches REFUSED.
if(NOT DEFINED COMMAND OR NOT DEFINED VERDICT)
  message(FATAL_ERROR "usage: cmake -DVERDICT=regex [-DREFUSED=regex] -DCOMMAND=PROGRAM|ARG|... -P verdict.cmake")
endif()
string(REPLACE "|" ";" command "${COMMAND}")

execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out
                ECHO_OUTPUT_VARIABLE ECHO_ERROR_VARIABLE)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the program's exit status is ${status}")
endif()
if(NOT out MATCHES "${VERDICT}")
  message(FATAL_ERROR "the program exited with status 0 without its verdict line (${VERDICT})")
endif()
if(DEFINED REFUSED AND out MATCHES "${REFUSED}")
  message(FATAL_ERROR "the program's output says '${CMAKE_MATCH_0}'")
endif()
