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

# Tags that do not apply to this package, each with the reason beside it.
set(overrides "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(READ "${CPACK_HEXQUILL_PACKAGING_DIR}/lintian-overrides" text)
if(CPACK_HEXQUILL_STATIC)
  string(APPEND text "# Static on purpose (bench/README.md in the sources, \"Static or dynamic\"): half the start-up of a
# dynamic build and under 2 MiB of peak memory on archives of 20,000
# members, where a dynamic build needs 2.3 to 2.6 MiB. The price: a fix to
# the C library reaches the tool only when this package is rebuilt.
hexquill: statically-linked-binary [usr/bin/hexquill]
")
endif()
file(WRITE "${overrides}/${CPACK_PACKAGE_NAME}" "${text}")
