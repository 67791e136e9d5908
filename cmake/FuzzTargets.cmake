# The fuzz targets, one name a line: fuzz/<name>_fuzz.cc defines
# hqfuzz_<name>. Read by fuzz/CMakeLists.txt (one executable each), by
# tests/CMakeLists.txt (the replay test) and by the Makefile (`make fuzz`),
# which takes the indented lines below.
set(HEXQUILL_FUZZ_TARGETS
  elf_header
  x86_feature
  program_property
  stack_mark
  archive_walk
  options
  response_files
  object_edit
  hardening
)
