# Fails when the settings module the build wrote differs from the committed one:
#   cmake -DGIT=git -DTREE=<checkout> -DMODULE=<path in the checkout> -P check_committed.cmake
# Outside a git checkout there is nothing to compare with.
execute_process(COMMAND "${GIT}" -C "${TREE}" rev-parse --is-inside-work-tree
                RESULT_VARIABLE in_tree OUTPUT_QUIET ERROR_QUIET)
if(NOT in_tree EQUAL 0)
  message(STATUS "not a git checkout: nothing to compare")
  return()
endif()
execute_process(COMMAND "${GIT}" -C "${TREE}" ls-files --error-unmatch -- "${MODULE}"
                RESULT_VARIABLE tracked OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND "${GIT}" -C "${TREE}" diff --quiet HEAD -- "${MODULE}"
                RESULT_VARIABLE changed)
if(NOT tracked EQUAL 0 OR NOT changed EQUAL 0)
  message(FATAL_ERROR
          "${MODULE} differs from the committed one: the record or command tables changed and "
          "the build rewrote it. Review it and commit it with the tables.")
endif()
