# Run by CPack on the staged files before they are packed: what a Debian
# package carries besides the installed files. The manual page and the
# changelog compressed (gzip -n: no name or time stamp), the copyright file.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/quire")

function(gzip_into source target)
  execute_process(COMMAND gzip -9 -n -c "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${source}: ${status}")
  endif()
  file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

set(page "${root}/share/man/man1/quire.1")
if(NOT EXISTS "${page}")
  message(FATAL_ERROR "the manual page is not staged: ${page}")
endif()
gzip_into("${page}" "${page}.gz")
file(REMOVE "${page}")

# A native package: the changelog is changelog.gz.
gzip_into("${CPACK_QUIRE_PACKAGING_DIR}/changelog" "${doc}/changelog.gz")
file(COPY_FILE "${CPACK_QUIRE_PACKAGING_DIR}/copyright" "${doc}/copyright")
file(CHMOD "${doc}/copyright" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
