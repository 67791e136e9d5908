# Run by CPack on the staged install tree before it is packed: the files a
# Debian package carries besides the install rules' own (copyright, Debian
# changelog). Only the package gets them; `make install` does not.
set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_HEXQUILL_PACKAGING_DIR}/copyright" "${doc}/copyright")
# Compressed without name or time stamp, so the package stays reproducible.
execute_process(COMMAND gzip -9 -n -c "${CPACK_HEXQUILL_PACKAGING_DIR}/changelog.Debian"
  OUTPUT_FILE "${doc}/changelog.Debian.gz" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip of changelog.Debian failed")
endif()
