#include "fuzz_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hqfuzz {

const char part_separator[] = "#HQPART#";

namespace {

// Empty until the first enter_scratch, which uses that to run the one-time setup.
std::string scratch_root;
pid_t scratch_owner = 0;
std::string current_dir;
int saved_cwd = -1;

// Returning 0 keeps nftw going even when one entry can't be removed.
int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
  remove(path);
  return 0;
}

void remove_root()
{
  // A forked child must not take the directory with it.
  if (!scratch_root.empty() && getpid() == scratch_owner)
    nftw(scratch_root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// The result is free of links, which the prefix comparison in scratch_opener::open_file depends
// on, as realpath resolves the other side too.
std::string resolved(const char *path)
{
  char *real = realpath(path, nullptr);
  if (real == nullptr)
    fail(__FILE__, __LINE__, "resolve the scratch directory");
  std::string out = real;
  free(real);
  return out;
}

// Compares whole components: "a/../b" and ".." match, "..a" and "a..b" don't. strchrnul stops at
// the terminator, so the last component is tested as well.
bool has_dot_dot_component(const char *path)
{
  for (const char *p = path; *p != '\0';) {
    const char *end = strchrnul(p, '/');
    if (end - p == 2 && p[0] == '.' && p[1] == '.')
      return true;
    p = *end == '/' ? end + 1 : end;
  }
  return false;
}

}  // namespace

void message_sink::add(const char *text, size_t length)
{
  ++count;
  last.assign(text, length);
  all.append(text, length);
  if (getenv("HQFUZZ_VERBOSE") != nullptr)
    fwrite(text, 1, length, stderr);
}

void message_sink::tool_message(const char *text, size_t length)
{
  ++tool_count;
  add(text, length);
}

void message_sink::plain_message(const char *text, size_t length)
{
  ++plain_count;
  add(text, length);
}

void message_sink::reset()
{
  count = tool_count = plain_count = 0;
  last.clear();
  all.clear();
}

hexquill::expected<int, int> scratch_opener::open_file(const char *path, hexquill::file_access access) const
{
  if (path[0] == '/' || has_dot_dot_component(path))
    return hexquill::unexpected<int>{EACCES};
  // Links are followed here, before the open, so that none can lead out.
  char *real = realpath(path, nullptr);
  if (real == nullptr)
    return hexquill::unexpected<int>{errno};
  // The character after the prefix must end a component: with directory "/tmp/r/t",
  // "/tmp/r/tx/a.o" shares the prefix but is refused for its 'x'. A matching prefix also proves
  // that real is long enough to index there.
  bool inside = strncmp(real, directory_.c_str(), directory_.size()) == 0 &&
                (real[directory_.size()] == '/' || real[directory_.size()] == '\0');
  free(real);
  if (!inside)
    return hexquill::unexpected<int>{EACCES};
  int fd = open(path, (access == hexquill::file_access::read_write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0)
    return hexquill::unexpected<int>{errno};
  return fd;
}

hexquill::expected<size_t, int> scratch_opener::write_at(int fd, const unsigned char *bytes, size_t size,
                                                         int64_t offset) const
{
  int n = ++writes_;
  if (cut_.at != 0 && n == cut_.at)
    return hexquill::system_write_at(fd, bytes, size < cut_.count ? size : cut_.count, offset);
  if (cut_.at != 0 && n > cut_.at && n <= cut_.at + cut_.refused)
    return hexquill::unexpected<int>{EFBIG};
  return hexquill::system_write_at(fd, bytes, size, offset);
}

void fail(const char *file, int line, const char *what)
{
  fprintf(stderr, "\n%s:%d: invariant broken: %s\n", file, line, what);
  // abort skips atexit handlers, so remove_root doesn't run and the scratch files stay on disk.
  abort();
}

void enter_scratch(const char *target)
{
  if (scratch_root.empty()) {
    char pattern[] = "/tmp/hqfuzz.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
      fail(__FILE__, __LINE__, "mkdtemp");
    scratch_root = resolved(pattern);
    scratch_owner = getpid();
    atexit(remove_root);
  }
  current_dir = scratch_root + "/" + target;
  // The result is ignored because the directory exists on later entries; chdir below catches a
  // real failure.
  mkdir(current_dir.c_str(), 0700);
  if (saved_cwd < 0)
    saved_cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (chdir(current_dir.c_str()) != 0)
    fail(__FILE__, __LINE__, "chdir into the scratch directory");
}

void leave_scratch()
{
  if (saved_cwd >= 0 && fchdir(saved_cwd) != 0)
    fail(__FILE__, __LINE__, "fchdir back");
}

const std::string &scratch_directory()
{
  return current_dir;
}

const std::string &scratch_root_directory()
{
  return scratch_root;
}

void clear_scratch()
{
  // Only ever below the root made by mkdtemp.
  if (scratch_root.empty() || current_dir.compare(0, scratch_root.size() + 1, scratch_root + "/") != 0)
    fail(__FILE__, __LINE__, "clear_scratch outside the scratch root");
  // FTW_DEPTH empties a directory before removing it, and the walk ends by removing current_dir
  // itself, so it must be made and entered again.
  nftw(current_dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  mkdir(current_dir.c_str(), 0700);
  if (chdir(current_dir.c_str()) != 0)
    fail(__FILE__, __LINE__, "chdir into the scratch directory");
}

void write_bytes(const char *path, const unsigned char *data, size_t size)
{
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    fail(__FILE__, __LINE__, "create a scratch file");
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from done.
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0)
      fail(__FILE__, __LINE__, "write a scratch file");
    done += static_cast<size_t>(n);
  }
  close(fd);
}

bytes enter_with_file(const char *target, const char *path, const unsigned char *data, size_t size)
{
  enter_scratch(target);
  write_bytes(path, data, size);
  return bytes(data, data + size);
}

namespace {

hexquill::file_stream opened(hexquill::stream_registry &registry, const char *path)
{
  hexquill::file_stream stream = hexquill::file_stream::open(registry, path).value();
  HQ_CHECK(stream.is_open());
  return stream;
}

}  // namespace

namespace {

hexquill::edit_request digested(hexquill::edit_request request)
{
  hexquill::digest_request(request);
  return request;
}

}  // namespace

object_edit::object_edit(const hexquill::edit_request &given, const char *path)
    : opener(scratch_directory()), request(digested(given)), context{request, sink, opener}, registry(opener),
      stream(opened(registry, path))
{
}

void free_bytes::operator()(unsigned char *p) const
{
  free(p);
}

malloc_bytes exact_copy(const bytes &image, size_t size)
{
  // malloc(0) may return null, which the check below would take for a failure.
  malloc_bytes copy(static_cast<unsigned char *>(malloc(size == 0 ? 1 : size)));
  HQ_CHECK(copy != nullptr);
  if (size != 0)
    memcpy(copy.get(), image.data(), size);
  return copy;
}

// A file that can't be opened reads as empty, so an archive part that was never written compares
// equal before and after.
bytes read_bytes(const char *path)
{
  bytes out;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return out;
  unsigned char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    out.insert(out.end(), buffer, buffer + n);
  close(fd);
  return out;
}

std::vector<bytes> split_parts(const uint8_t *data, size_t size)
{
  // Starts with one part, so parts[0] exists even for empty input; "ab#HQPART#" gives "ab" and an
  // empty part.
  std::vector<bytes> parts(1);
  size_t separator_length = strlen(part_separator);
  for (size_t i = 0; i < size;) {
    if (size - i >= separator_length && memcmp(data + i, part_separator, separator_length) == 0) {
      parts.emplace_back();
      i += separator_length;
    } else {
      parts.back().push_back(data[i++]);
    }
  }
  return parts;
}

}  // namespace hqfuzz
