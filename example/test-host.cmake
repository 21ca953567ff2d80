# The example host's command line, case by case: what it accepts (both forms
# of closes file, the same figures from each), what it refuses and with which
# words, what it warns of. Each case: the arguments, the exit status, a
# pattern its standard output must match and one its standard error must
# match (empty: anything). The host runs in WORK, through the target's
# emulator (wine, qemu) if it has one, with small files of its own there.
#
# With SCRIPT, scripts/run-example.sh's own answers to -h and to mistakes.
#
#   cmake -DHOST=... -DLIBRARY=... -DDATA=example/data -DWORK=... [-DEMULATOR=a|b|c]
#         [-DSCRIPT=scripts/run-example.sh] -P test-host.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable HOST LIBRARY DATA WORK)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "test-host.cmake needs -D${variable}=...")
  endif()
endforeach()
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${DATA}/closes.txt ${DATA}/closes.csv DESTINATION ${WORK})
file(WRITE ${WORK}/no-close.csv "date,open\n2025-01-02,1.5\n")
file(WRITE ${WORK}/empty-close.csv "date,close\n2025-01-02,1.5\n2025-01-03,\n")
file(WRITE ${WORK}/words.txt "1.5\n1.6 apples\n")

# The sample's figures, as the example test has them for closes.txt.
set(figures "300 closes, period 14, rsPeriod 9, multiplier 2\n.*\n +150 +77\\.7300 +77\\.5860 +76\\.8670\r?\n.*\n +299 +86\\.1600 +83\\.2378 +85\\.4839")
set(format "one close a line.*or comma-separated values under a first line naming the columns, one of them close")
set(one_file "one closes file at a time, not both closes.txt and closes.csv")
# name | arguments (comma-separated) | status | stdout | stderr (no semicolon in any:
# a CMake list would split there)
set(cases
  "the CSV sample|closes.csv|0|closes.csv: ${figures}|"
  "help|-h|0|^usage: quendral-host .*closes-file +default data/closes.txt. .*${format}|"
  "two files|closes.txt,closes.csv|2|^$|${one_file}"
  "period 0|-p,0,closes.txt|0|period 0, rsPeriod 9|warning: period 0 gives the average a base weight of 2.*README"
  "rsPeriod 0|-r,0,closes.txt|0|period 14, rsPeriod 0|warning: rsPeriod 0 gives the move averages a weight of 2.*README"
  "NaN multiplier|-m,nan,closes.txt|2|^$|multiplier must be a number, not NaN"
  "beyond float|-m,-1e39,closes.txt|2|^$|multiplier -1e39 is beyond the single-precision range"
  "an infinite multiplier|-m,inf,-e,1000,closes.txt|0|multiplier inf|"
  "no close column|no-close.csv|1|^$|no-close.csv:1: no column named close.*${format}"
  "an empty close|empty-close.csv|1|^$|empty-close.csv:3: not a number in the close column.*${format}"
  "a word in a close|words.txt|1|^$|words.txt:2: not a number: 1.6 apples.*${format}"
  "a period not whole|-p,14.5,closes.txt|2|^$|bad value for -p: 14.5")

set(failures)
function(check name status stdout stderr)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  set(wrong)
  if(NOT result STREQUAL status)
    list(APPEND wrong "exit ${result}, not ${status}")
  endif()
  if(NOT out MATCHES "${stdout}")
    list(APPEND wrong "standard output does not match '${stdout}'")
  endif()
  if(NOT err MATCHES "${stderr}")
    list(APPEND wrong "standard error does not match '${stderr}'")
  endif()
  if(wrong)
    list(JOIN wrong "; " wrong)
    set(failures ${failures} "${name}: ${wrong}\n  stdout: ${out}\n  stderr: ${err}" PARENT_SCOPE)
  else()
    message(STATUS "${name}: ok")
  endif()
endfunction()

foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 arguments)
  list(GET fields 2 status)
  list(GET fields 3 stdout)
  list(GET fields 4 stderr)
  string(REPLACE "," ";" arguments "${arguments}")
  check("${name}" ${status} "${stdout}" "${stderr}" ${emulator} ${HOST} -l ${LIBRARY} ${arguments})
endforeach()

# scripts/run-example.sh reads its arguments before it builds anything: these
# answer without a build.
if(SCRIPT)
  set(script_usage "usage: scripts/run-example.sh \\[-h\\]")
  check("run-example.sh -h" 0 "^${script_usage}.*one close a line.*one of them[ \n]+close" "^$" ${SCRIPT} -h)
  check("run-example.sh, two files" 2 "^$" "${one_file}\n${script_usage}" ${SCRIPT} closes.txt closes.csv)
  check("run-example.sh, an unknown option" 2 "^$" "unknown option -x\n${script_usage}" ${SCRIPT} -x)
endif()

if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${failures}")
endif()
