// Replays every seed and every committed regression input of the fuzz
// targets (fuzz/corpus/<target>, fuzz/regressions/<target>) through the
// same target code, built with the normal compiler. A broken invariant
// aborts with its place; the input being replayed is named just before.
// The targets are those of the build's list (cmake/FuzzTargets.cmake).
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_support.h"

namespace {

using target_fn = int (*)(const uint8_t *, size_t);

struct fuzz_target {
  const char *name;
  target_fn run;
};

#define HQ_FUZZ_TARGET(name) {#name, hqfuzz_##name},
const fuzz_target targets[] = {
#include "fuzz_targets.inc"
};
#undef HQ_FUZZ_TARGET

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

class FuzzReplay : public testing::TestWithParam<fuzz_target> {};

TEST_P(FuzzReplay, replays_seeds_and_regressions) { replay(GetParam().name, GetParam().run); }

INSTANTIATE_TEST_SUITE_P(targets, FuzzReplay, testing::ValuesIn(targets),
                         [](const testing::TestParamInfo<fuzz_target> &info) { return std::string(info.param.name); });

}  // namespace
