# The core library's sources, one list for the tool and its tests, the
# fuzzers (fuzz/CMakeLists.txt) and the state test: every .cc under src/
# but the program's main and its operator new. Also generates the header
# that gives the code the project's version.
# In: HEXQUILL_VERSION. Out: HEXQUILL_CORE_SOURCES, HEXQUILL_GENERATED_DIR.
get_filename_component(hexquill_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
file(GLOB_RECURSE HEXQUILL_CORE_SOURCES CONFIGURE_DEPENDS ${hexquill_root}/src/*.cc)
list(FILTER HEXQUILL_CORE_SOURCES EXCLUDE REGEX "/src/driver/(main|global_allocation)\\.cc$")
list(SORT HEXQUILL_CORE_SOURCES)

set(HEXQUILL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/hexquill_version.h.in ${HEXQUILL_GENERATED_DIR}/hexquill_version.h @ONLY)
