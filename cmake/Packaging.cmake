# Debian package built by `cpack -G DEB` in the build directory (or `make package`).
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "hexquill")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The hexquill developers")
set(CPACK_PACKAGE_CONTACT "The hexquill developers <bugs@hexquill.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "edit ELF header fields, program properties and the executable stack mark")
# Debian shows the extended description as is: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "hexquill edits, in place, the fields of the ELF file header (machine,
type, OSABI, ABI version), the program-property marks through which an
object tells the linker, the loader and the kernel what its code needs
and keeps, and the executable stack mark. The marks are the x86 ISA level
and the CET (IBT, SHSTK) and LAM bits of i386 and x86-64 objects, the
BTI, PAC and GCS bits of AArch64 objects, and, on every machine, the flag
of PT_GNU_STACK or .note.GNU-stack that asks for an executable stack. It
works on objects, executables, shared libraries, members of regular
archives and thin-archive members, under input conditions. With
--deterministic it makes static libraries reproducible: it sets the date,
owner, group and mode of every archive member header to what the
archivers' deterministic mode writes.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_HEXQUILL_PACKAGING_DIR "${CMAKE_SOURCE_DIR}/packaging")
set(CPACK_HEXQUILL_STATIC ${HEXQUILL_STATIC})
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/DebianFiles.cmake"
  "${CMAKE_CURRENT_LIST_DIR}/NormalizeStaging.cmake")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debian revision 1 of upstream 2.40: the package is not native, so its
# changelog is changelog.Debian.gz.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://hexquill.invalid/")
# A dynamic build depends on the C library package; dpkg-shlibdeps finds it.
if(NOT HEXQUILL_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# Time stamps in the package: SOURCE_DATE_EPOCH when the caller sets it,
# otherwise the time of the commit being packaged, looked up when cpack runs.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake")
file(WRITE "${CPACK_PROJECT_CONFIG_FILE}" "
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C \"${CMAKE_SOURCE_DIR}\" log -1 --format=%ct
    OUTPUT_VARIABLE hexquill_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE hexquill_git_status ERROR_QUIET)
  if(NOT hexquill_git_status EQUAL 0 OR NOT hexquill_epoch MATCHES \"^[0-9]+$\")
    set(hexquill_epoch 1767225600)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} \"\${hexquill_epoch}\")
endif()
")

include(CPack)

# The RPM's build recipe, for cmake/build-rpm.sh (`make rpm`).
configure_file(${CMAKE_SOURCE_DIR}/packaging/hexquill-rpm.in ${CMAKE_BINARY_DIR}/hexquill-rpm @ONLY)
