# The core library's sources by layer, one list for the tool and its tests,
# the fuzzers (fuzz/CMakeLists.txt) and the state test: every .cc under src/
# but the program's main and its operator new. Also generates the header
# that gives the code the project's version.
# In: HEXQUILL_VERSION. Out: HEXQUILL_LAYERS, HEXQUILL_<layer>_SOURCES and
# HEXQUILL_<layer>_BELOW for each, HEXQUILL_CORE_SOURCES (all of them),
# HEXQUILL_GENERATED_DIR.
get_filename_component(hexquill_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# Lowest first; each layer may use only the layers named as below it.
set(HEXQUILL_LAYERS support cmdline elf archive edit report driver)
set(HEXQUILL_support_BELOW)
set(HEXQUILL_cmdline_BELOW support)
set(HEXQUILL_elf_BELOW support)
set(HEXQUILL_archive_BELOW support)
set(HEXQUILL_edit_BELOW archive elf support)
set(HEXQUILL_report_BELOW edit archive elf support)
set(HEXQUILL_driver_BELOW report edit archive elf cmdline support)

set(HEXQUILL_CORE_SOURCES)
foreach(layer ${HEXQUILL_LAYERS})
  file(GLOB HEXQUILL_${layer}_SOURCES CONFIGURE_DEPENDS ${hexquill_root}/src/${layer}/*.cc)
  list(FILTER HEXQUILL_${layer}_SOURCES EXCLUDE REGEX "/src/driver/(main|global_allocation)\\.cc$")
  list(SORT HEXQUILL_${layer}_SOURCES)
  list(APPEND HEXQUILL_CORE_SOURCES ${HEXQUILL_${layer}_SOURCES})
endforeach()
file(GLOB_RECURSE hexquill_all_sources CONFIGURE_DEPENDS ${hexquill_root}/src/*.cc)
list(FILTER hexquill_all_sources EXCLUDE REGEX "/src/driver/(main|global_allocation)\\.cc$")
list(REMOVE_ITEM hexquill_all_sources ${HEXQUILL_CORE_SOURCES})
if(hexquill_all_sources)
  message(FATAL_ERROR "sources outside the layers: ${hexquill_all_sources}")
endif()
list(SORT HEXQUILL_CORE_SOURCES)

set(HEXQUILL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/hexquill_version.h.in ${HEXQUILL_GENERATED_DIR}/hexquill_version.h @ONLY)
