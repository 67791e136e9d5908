// The yardstick: the least work that sets EI_OSABI of every ELF object.
//
//   baseline OSABI FILE... (an argument @PATH names a file of paths, and
//   --files0-from=PATH a file of paths each ended by a zero byte)
//
// Positioned I/O only, no stdio on files. A regular-archive member costs one
// pread (member header + ELF header) and one pwrite; a nested reference one
// pread in the nested archive and one pwrite; a thin member file or a plain
// file open, pread, pwrite, close. Thin-archive headers are read in chunks.
// Checks are minimal: ELF magic, EI_VERSION 1, class 1 or 2. Errors only set
// the exit status.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { MEMBER_HEADER = 60, WINDOW = 124 };

static unsigned char osabi;
static int status;

// h holds got bytes read at offset at: the ELF header, if any.
static void edit_header(int fd, unsigned char *h, ssize_t got, off_t at)
{
  if (got < 16 || memcmp(h, "\177ELF", 4) != 0 || h[6] != 1) {
    status = 1;
    return;
  }
  ssize_t len = h[4] == 1 ? 52 : h[4] == 2 ? 64 : 0;
  if (len == 0 || got < len) {
    status = 1;
    return;
  }
  h[7] = osabi;
  if (pwrite(fd, h, (size_t)len, at) != len)
    status = 1;
}

static uint64_t decimal(const unsigned char *p, const unsigned char *end)
{
  uint64_t v = 0;
  while (p < end && *p == ' ')
    ++p;
  while (p < end && *p >= '0' && *p <= '9')
    v = v * 10 + (uint64_t)(*p++ - '0');
  return v;
}

static int is_special(const unsigned char *h)
{
  return h[0] == '/' && (h[1] == ' ' || h[1] == '/' || memcmp(h, "/SYM64/", 7) == 0);
}

static void walk_regular(int fd)
{
  unsigned char b[WINDOW];
  off_t off = 8;
  for (;;) {
    ssize_t n = pread(fd, b, sizeof b, off);
    if (n == 0)
      return;
    if (n < MEMBER_HEADER || b[58] != '`' || b[59] != '\n') {
      status = 1;
      return;
    }
    uint64_t size = decimal(b + 48, b + 58);
    if (!is_special(b))
      edit_header(fd, b + MEMBER_HEADER, n - MEMBER_HEADER, off + MEMBER_HEADER);
    off += MEMBER_HEADER + (off_t)(size + (size & 1));
  }
}

// Reads a thin archive's headers through one big buffer.
struct chunk {
  int fd;
  off_t base;
  size_t len;
  unsigned char buf[1 << 16];
};

static const unsigned char *chunk_at(struct chunk *c, off_t off, size_t need)
{
  if (off < c->base || (size_t)(off - c->base) + need > c->len) {
    ssize_t n = pread(c->fd, c->buf, sizeof c->buf, off);
    c->base = off;
    c->len = n < 0 ? 0 : (size_t)n;
    if (need > c->len)
      return NULL;
  }
  return c->buf + (off - c->base);
}

// dir of archive (with its '/') + member name, or the name alone.
static char *member_path(const char *archive, const char *name, size_t len)
{
  const char *slash = strrchr(archive, '/');
  size_t dir = name[0] == '/' || slash == NULL ? 0 : (size_t)(slash - archive) + 1;
  char *p = malloc(dir + len + 1);
  memcpy(p, archive, dir);
  memcpy(p + dir, name, len);
  p[dir + len] = 0;
  return p;
}

static struct chunk thin_chunk;

static void walk_thin(int fd, const char *archive)
{
  struct chunk *c = &thin_chunk;
  c->fd = fd;
  c->base = 0;
  c->len = 0;
  char *names = NULL;
  uint64_t names_size = 0;
  char *nested_path = NULL;
  int nested_fd = -1;
  off_t off = 8;
  for (;;) {
    const unsigned char *h = chunk_at(c, off, MEMBER_HEADER);
    if (h == NULL) {
      if (c->len != 0)
        status = 1;
      break;
    }
    if (h[58] != '`' || h[59] != '\n') {
      status = 1;
      break;
    }
    uint64_t size = decimal(h + 48, h + 58);
    if (h[0] == '/' && h[1] == '/' && names == NULL) {
      names = malloc(size + 1);
      if (pread(fd, names, size, off + MEMBER_HEADER) != (ssize_t)size) {
        status = 1;
        break;
      }
      names[size] = 0;
      names_size = size;
      off += MEMBER_HEADER + (off_t)(size + (size & 1));
      continue;
    }
    if (is_special(h)) {
      off += MEMBER_HEADER + (off_t)(size + (size & 1));
      continue;
    }
    const char *name;
    size_t len;
    uint64_t origin = 0;
    if (h[0] != '/') {
      name = (const char *)h;
      len = 0;
      while (len < 16 && h[len] != '/')
        ++len;
    } else {
      const unsigned char *p = h + 1, *end = h + 58;
      uint64_t index = 0;
      while (p < end && *p >= '0' && *p <= '9')
        index = index * 10 + (uint64_t)(*p++ - '0');
      if (p < end && *p == ':')
        origin = decimal(p + 1, end);
      if (names == NULL || index >= names_size) {
        status = 1;
        break;
      }
      name = names + index;
      len = 0;
      while (index + len < names_size && name[len] != '\n' && name[len] != 0)
        ++len;
      if (len > 0 && name[len - 1] == '/')
        --len;
    }
    char *path = member_path(archive, name, len);
    if (origin != 0) {
      if (nested_path == NULL || strcmp(nested_path, path) != 0) {
        if (nested_fd >= 0)
          close(nested_fd);
        free(nested_path);
        nested_path = path;
        nested_fd = open(path, O_RDWR | O_CLOEXEC);
      } else {
        free(path);
      }
      unsigned char b[WINDOW];
      ssize_t n = nested_fd < 0 ? -1 : pread(nested_fd, b, sizeof b, (off_t)origin);
      if (n < MEMBER_HEADER || b[58] != '`' || b[59] != '\n')
        status = 1;
      else
        edit_header(nested_fd, b + MEMBER_HEADER, n - MEMBER_HEADER,
                    (off_t)origin + MEMBER_HEADER);
    } else {
      int mfd = open(path, O_RDWR | O_CLOEXEC);
      free(path);
      if (mfd < 0) {
        status = 1;
        break;
      }
      unsigned char b[64];
      edit_header(mfd, b, pread(mfd, b, sizeof b, 0), 0);
      close(mfd);
    }
    off += MEMBER_HEADER;
  }
  if (nested_fd >= 0)
    close(nested_fd);
  free(nested_path);
  free(names);
}

static void edit_path(const char *path);

static void edit_response_file(const char *path)
{
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    status = 1;
    return;
  }
  char *text = malloc((size_t)st.st_size + 1);
  ssize_t n = read(fd, text, (size_t)st.st_size);
  close(fd);
  text[n < 0 ? 0 : n] = 0;
  for (char *p = text; *p;) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
      ++p;
    if (*p == 0)
      break;
    char *start = p;
    while (*p && !(*p == ' ' || (*p >= '\t' && *p <= '\r')))
      ++p;
    if (*p)
      *p++ = 0;
    edit_path(start);
  }
  free(text);
}

// Names ended by zero bytes, read 64 KiB at a time; a name cut by the end
// of a read is moved to the front of the buffer.
static void edit_list(const char *path)
{
  enum { CHUNK = 64 * 1024, MAX_NAME = 4096 };
  static char buffer[MAX_NAME + CHUNK + 1];
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    status = 1;
    return;
  }
  size_t kept = 0;
  for (;;) {
    ssize_t got = read(fd, buffer + kept, CHUNK);
    if (got < 0) {
      status = 1;
      break;
    }
    size_t end = kept + (size_t)got;
    if (got == 0) {
      if (kept != 0) {
        buffer[kept] = 0;
        edit_path(buffer);
      }
      break;
    }
    char *start = buffer;
    char *zero;
    while ((zero = memchr(start, 0, (size_t)(buffer + end - start))) != NULL) {
      edit_path(start);
      start = zero + 1;
    }
    kept = (size_t)(buffer + end - start);
    if (kept > MAX_NAME) {
      status = 1;
      break;
    }
    memmove(buffer, start, kept);
  }
  close(fd);
}

static void edit_path(const char *path)
{
  if (strncmp(path, "--files0-from=", 14) == 0) {
    edit_list(path + 14);
    return;
  }
  if (path[0] == '@') {
    edit_response_file(path + 1);
    return;
  }
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    status = 1;
    return;
  }
  unsigned char b[64];
  ssize_t n = pread(fd, b, sizeof b, 0);
  if (n >= 8 && memcmp(b, "!<arch>\n", 8) == 0)
    walk_regular(fd);
  else if (n >= 8 && memcmp(b, "!<thin>\n", 8) == 0)
    walk_thin(fd, path);
  else
    edit_header(fd, b, n, 0);
  close(fd);
}

int main(int argc, char **argv)
{
  if (argc < 3)
    return 2;
  osabi = (unsigned char)atoi(argv[1]);
  for (int i = 2; i < argc; ++i)
    edit_path(argv[i]);
  return status;
}
