# Compiler warnings for our own code. They are errors only where we choose
# them: `make test` and CI configure with QUIRE_WERROR=ON; a plain cmake
# build of any CMAKE_BUILD_TYPE reports warnings and carries on, so that a
# newer or older compiler's new opinions do not stop a packager.
option(QUIRE_WERROR "Treat compiler warnings in our own code as errors" OFF)

# QUIRE_COMMON_WARNINGS: for every compiler of our code (the host's, the
# real-mode g++, Emscripten's clang). QUIRE_WARNINGS: the host compiler's,
# those and the compiler's own exceptions.
set(QUIRE_COMMON_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(QUIRE_WERROR)
  list(APPEND QUIRE_COMMON_WARNINGS -Werror)
endif()
set(QUIRE_WARNINGS ${QUIRE_COMMON_WARNINGS})
# GCC 12 reports false array-bounds and stringop warnings inside the
# standard library's vector code at -O2; ASan checks those accesses for real.
# Its false restrict warning on "literal" + std::string at -O3 is kept on:
# such strings are built by appending instead.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QUIRE_WARNINGS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()
