# Every whole-run case a second time under valgrind's memcheck, as
# memcheck.<case>: the program and the simulated library it loads, checked for
# invalid reads and writes, uses of uninitialised memory and leaks.
#
# -q keeps a clean run silent, so that the case's expected standard error
# still holds; an error both prints its report there and makes valgrind exit
# with zelm_memcheck_exit_code, and either fails the case. The simulator keeps
# its one simulator and trace file for the whole process on purpose, so only
# definite and possible leaks count, not memory still reachable at exit.
option(ZELM_MEMCHECK "Also run every whole-run case under valgrind memcheck" OFF)
if(NOT ZELM_MEMCHECK)
  return()
endif()

if(WIN32 OR CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "ZELM_MEMCHECK runs the programs under the host's valgrind: "
    "not for a Windows or cross build")
endif()
find_program(ZELM_VALGRIND valgrind REQUIRED)
set(zelm_memcheck_exit_code 99)
set(zelm_memcheck_command
  ${ZELM_VALGRIND} -q --tool=memcheck
  --error-exitcode=${zelm_memcheck_exit_code}
  --leak-check=full
  --show-leak-kinds=definite,possible
  --errors-for-leak-kinds=definite,possible
  --track-origins=yes)
list(JOIN zelm_memcheck_command " " zelm_memcheck_wrapper)

zelm_add_whole_run_tests(memcheck LABELS memcheck TIMEOUT 300
  RUNNER ${whole_run_dir}/run_case.py
  ARGS --bin-dir $<TARGET_FILE_DIR:zelm-exerciser> ${whole_run_args}
       --wrapper ${zelm_memcheck_wrapper})
