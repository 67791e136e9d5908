// Replays every seed and every committed regression input of the fuzz
// targets (fuzz/corpus/<target>, fuzz/regressions/<target>) through the
// same target code, built with the normal compiler. A broken invariant
// aborts with its place; the input being replayed is named just before.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_support.h"

namespace {

using target_fn = int (*)(const uint8_t *, size_t);

std::vector<std::string> inputs_of(const std::string &target)
{
  std::vector<std::string> files;
  for (const char *kind : {"corpus", "regressions"}) {
    std::string dir = std::string(HQ_FUZZ_DIR) + "/" + kind + "/" + target;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
      continue;
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.')
        files.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

void replay(const std::string &target, target_fn fn)
{
  std::vector<std::string> files = inputs_of(target);
  ASSERT_FALSE(files.empty()) << "no seeds for " << target;
  for (const std::string &file : files) {
    hqfuzz::bytes data = hqfuzz::read_bytes(file.c_str());
    fprintf(stderr, "replaying %s\n", file.c_str());
    EXPECT_EQ(fn(data.data(), data.size()), 0) << file;
  }
}

}  // namespace

TEST(FuzzReplay, ElfHeader) { replay("elf_header", hqfuzz_elf_header); }
TEST(FuzzReplay, X86Feature) { replay("x86_feature", hqfuzz_x86_feature); }
TEST(FuzzReplay, ProgramProperty) { replay("program_property", hqfuzz_program_property); }
TEST(FuzzReplay, StackMark) { replay("stack_mark", hqfuzz_stack_mark); }
TEST(FuzzReplay, ArchiveWalk) { replay("archive_walk", hqfuzz_archive_walk); }
TEST(FuzzReplay, Options) { replay("options", hqfuzz_options); }
TEST(FuzzReplay, ResponseFiles) { replay("response_files", hqfuzz_response_files); }
