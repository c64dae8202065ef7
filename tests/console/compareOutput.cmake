# Runs PROGRAM (through RUNNER when set) with ARGUMENTS ("|"-separated) and compares its standard
# output with the file EXPECTED. Carriage returns are not compared: Windows writes CR LF.
string(REPLACE "|" ";" arguments "${ARGUMENTS}")
set(ENV{QUOR_SIM_STATE} none)  # the simulator's state of this run only, whatever the user keeps
if(RUNNER)
  set(command ${RUNNER} ${PROGRAM} ${arguments})
else()
  set(command ${PROGRAM} ${arguments})
endif()
execute_process(COMMAND ${command} OUTPUT_VARIABLE actual RESULT_VARIABLE status)
string(REPLACE "\r" "" actual "${actual}")
file(READ ${EXPECTED} expected)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "quorctl ${arguments} exited with ${status}")
endif()
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "quorctl ${arguments} printed\n${actual}\nexpected (${EXPECTED})\n${expected}")
endif()
