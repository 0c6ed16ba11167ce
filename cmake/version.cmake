# The release number (project()) and, when the sources are a git checkout,
# the commit they are at, for `quire --version`. Taken when cmake configures;
# a new commit makes the next build configure again. Without git, or outside
# a checkout, the commit is left empty.
set(QUIRE_COMMIT "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE QUIRE_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_status ERROR_QUIET)
  if(NOT git_status EQUAL 0)
    set(QUIRE_COMMIT "")
  endif()
  # HEAD and the branch it names (loose or packed): when they move, configure again.
  execute_process(COMMAND ${GIT_EXECUTABLE} symbolic-ref -q HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  foreach(ref HEAD packed-refs ${branch})
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path ${ref}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE ref_file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(ref_file AND EXISTS ${ref_file})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ref_file})
    endif()
  endforeach()
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/version.hpp.in ${CMAKE_BINARY_DIR}/generated/quire_version.hpp @ONLY)
# Run as a script (cmake -P, at build time and by the version test) it
# writes the header alone.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  target_include_directories(quire_cli PRIVATE ${CMAKE_BINARY_DIR}/generated)
endif()
