# Compiler warnings for our own code. They are errors only where we choose
# them: `make test` and CI configure with QUIRE_WERROR=ON; a plain cmake
# build of any CMAKE_BUILD_TYPE reports warnings and carries on, so that a
# newer or older compiler's new opinions do not stop a packager.
option(QUIRE_WERROR "Treat compiler warnings in our own code as errors" OFF)

# GCC 12 reports false array-bounds and stringop warnings inside the
# standard library's vector code at -O2; ASan checks those accesses for real.
# Its false restrict warning on "literal" + std::string at -O3 is kept on:
# such strings are built by appending instead.
set(QUIRE_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QUIRE_WARNINGS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()
if(QUIRE_WERROR)
  list(APPEND QUIRE_WARNINGS -Werror)
endif()
