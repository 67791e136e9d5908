// Response-file expansion and argument splitting on arbitrary file text.
// Parts separated by "#HQPART#": the argument vector (split at NUL bytes),
// then the texts of the response files r0 to r3; a directory "dir" exists
// too. The expansion is predicted step by step from the outside (with the
// same splitter, which is checked on its own first); inputs that would
// read a path outside the scratch directory are passed over unrun.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cmdline/response_files.h"
#include "fuzz_support.h"

using namespace hexquill;

namespace {

const char *const file_names[] = {"r0", "r1", "r2", "r3"};

bool is_space(unsigned char c)
{
  return c == ' ' || (c >= 9 && c <= 13);
}

std::vector<std::string> split(const std::string &text)
{
  argument_texts args = split_arguments(text.c_str());
  HQ_CHECK(args.count >= 1 && args.bytes.size() <= text.size() + 1);
  std::vector<std::string> out;
  size_t at = 0;
  for (int k = 0; k < args.count; ++k) {
    HQ_CHECK(at < args.bytes.size());
    out.emplace_back(args.bytes.data() + at);
    at += out.back().size() + 1;
  }
  HQ_CHECK(at <= args.bytes.size());
  return out;
}

// Properties of the splitter alone: at least one argument; quoting each
// argument back (every byte escaped) splits into the same list; text
// without quotes or backslashes splits at whitespace only.
void check_split(const std::string &text)
{
  std::vector<std::string> args = split(text);
  HQ_CHECK(!args.empty());
  std::string quoted;
  for (const std::string &a : args) {
    if (!quoted.empty())
      quoted += ' ';
    if (a.empty())
      quoted += "''";
    for (char ch : a) {
      quoted += '\\';
      quoted += ch;
    }
  }
  HQ_CHECK(split(quoted) == args);
  if (text.find_first_of("'\"\\") == std::string::npos) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (unsigned char ch : text) {
      if (is_space(ch)) {
        if (in_word)
          words.push_back(word);
        word.clear();
        in_word = false;
      } else {
        word += static_cast<char>(ch);
        in_word = true;
      }
    }
    if (in_word || words.empty())
      words.push_back(word);
    HQ_CHECK(words == args);
  }
}

enum class outcome { expanded, too_many, directory, outside };

// The expansion as it must happen: elements beginning with '@' are
// counted, replaced by their file's arguments when the file can be read,
// and examined again from the first inserted one. *replaced tells whether
// any element was.
outcome predict(std::vector<std::string> &v, const std::vector<std::string> &texts, bool *replaced)
{
  *replaced = false;
  int remaining = 2000;
  size_t i = 1;
  while (i < v.size()) {
    if (v[i].empty() || v[i][0] != '@') {
      ++i;
      continue;
    }
    if (--remaining == 0)
      return outcome::too_many;
    std::string path = v[i].substr(1);
    if (!path.empty() && (path[0] == '/' || path.find("..") != std::string::npos))
      return outcome::outside;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      ++i;
      continue;
    }
    if (S_ISDIR(st.st_mode))
      return outcome::directory;
    std::string text;
    bool known = false;
    for (size_t f = 0; f < 4; ++f)
      if (path == file_names[f] || path == std::string("./") + file_names[f]) {
        text = texts[f];
        known = true;
      }
    if (!known)
      return outcome::outside;  // some other entry of the scratch directory
    std::vector<std::string> args;
    size_t k = 0;
    while (k < text.size() && is_space(static_cast<unsigned char>(text[k])))
      ++k;
    if (k < text.size())
      args = split(text);
    *replaced = true;
    v.erase(v.begin() + static_cast<long>(i));
    v.insert(v.begin() + static_cast<long>(i), args.begin(), args.end());
  }
  return outcome::expanded;
}

}  // namespace

int hqfuzz_response_files(const uint8_t *data, size_t size)
{
  std::vector<hqfuzz::bytes> parts = hqfuzz::split_parts(data, size);
  std::vector<std::string> texts;
  for (size_t f = 0; f < 4; ++f) {
    texts.emplace_back();
    if (f + 1 < parts.size())
      texts.back().assign(parts[f + 1].begin(), parts[f + 1].end());
    // The file's text ends at its first NUL byte.
    texts.back() = texts.back().c_str();
  }
  for (const std::string &t : texts)
    check_split(t);

  std::vector<std::string> elements{"hexquill"};
  std::string element;
  for (unsigned char ch : parts[0]) {
    if (ch == 0) {
      elements.push_back(element);
      element.clear();
    } else {
      element += static_cast<char>(ch);
    }
  }
  if (!element.empty())
    elements.push_back(element);

  hqfuzz::enter_scratch("response_files");
  hqfuzz::clear_scratch();
  mkdir("dir", 0700);
  for (size_t f = 0; f < 4; ++f)
    if (f + 1 < parts.size())
      hqfuzz::write_bytes(file_names[f], parts[f + 1].data(), parts[f + 1].size());

  std::vector<std::string> predicted = elements;
  bool replaced = false;
  outcome expected = predict(predicted, texts, &replaced);
  if (expected == outcome::outside) {
    hqfuzz::leave_scratch();
    return 0;
  }

  std::vector<char *> start;
  for (std::string &e : elements)
    start.push_back(e.data());
  start.push_back(nullptr);
  const std::vector<char *> start_copy = start;
  const std::vector<std::string> elements_copy = elements;

  {
    argument_vector arguments(static_cast<int>(elements.size()), start.data());
    hqfuzz::message_sink sink;
    status result = expand_response_files(arguments, sink);
    if (expected != outcome::expanded) {
      // Fatal: a failure and the one message, prefixed with element 0.
      HQ_CHECK(result == status::failed);
      HQ_CHECK(sink.count == 1 && sink.plain_count == 1);
      HQ_CHECK(sink.last == (expected == outcome::too_many
                                 ? "hexquill: error: too many @-files encountered\n"
                                 : "hexquill: error: @-file refers to a directory\n"));
    } else {
      HQ_CHECK(result == status::ok && sink.count == 0);
      HQ_CHECK(arguments.owns_copy() == replaced);
      HQ_CHECK(arguments.argc() == static_cast<int>(predicted.size()));
      HQ_CHECK(arguments.argv()[arguments.argc()] == nullptr);
      for (int k = 0; k < arguments.argc(); ++k)
        HQ_CHECK(predicted[static_cast<size_t>(k)] == arguments.argv()[k]);
      // No element left names a response file that could be read.
      for (int k = 1; k < arguments.argc(); ++k) {
        if (arguments.argv()[k][0] != '@')
          continue;
        FILE *f = fopen(arguments.argv()[k] + 1, "r");
        HQ_CHECK(f == nullptr);
      }
    }
    // The vector the process started with is never touched.
    HQ_CHECK(start == start_copy && elements == elements_copy);
  }
  // Nor by the expansion's own end.
  HQ_CHECK(start == start_copy && elements == elements_copy);

  hqfuzz::leave_scratch();
  return 0;
}

HQ_FUZZ_ENTRY(response_files)
