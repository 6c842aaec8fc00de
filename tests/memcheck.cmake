# Every whole-run case a second time under valgrind's memcheck, as
# memcheck.<case> with the label memcheck, wherever valgrind is found: the
# program and the simulated library it loads, checked for invalid reads and
# writes, uses of uninitialised memory and leaks. They take minutes, so the
# ordinary test preset leaves the label out and `test-memcheck` runs it.
#
# -q keeps a clean run silent, so that the case's expected standard error
# still holds; an error both prints its report there and makes valgrind exit
# with zelm_memcheck_exit_code, and either fails the case. The simulator keeps
# its one simulator and trace file for the whole process on purpose, so only
# definite and possible leaks count, not memory still reachable at exit.
#
# Not in a Windows or cross build, whose programs the host's valgrind cannot
# run, nor under the sanitizers, whose runtimes valgrind does not stand.
if(WIN32 OR CMAKE_CROSSCOMPILING OR ZELM_SANITIZE)
  return()
endif()
find_program(ZELM_VALGRIND valgrind)
if(NOT ZELM_VALGRIND)
  message(STATUS "valgrind not found: no memcheck.<case> tests")
  return()
endif()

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
