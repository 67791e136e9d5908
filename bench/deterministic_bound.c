// The lower bound of --deterministic on a regular archive: one positioned
// read of each member header and, where the header is not already what
// ar D writes, one positioned write of its date, owner, group and mode.
// Nothing is checked; a damaged archive gives garbage.
//
//   deterministic_bound ARCHIVE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
  if (argc != 2)
    return 2;
  int fd = open(argv[1], O_RDWR);
  if (fd < 0)
    return 1;
  static const char member[] = "0           0     0     644     ";
  static const char index[] = "0           0     0     0       ";
  char header[60];
  off_t at = 8;
  while (pread(fd, header, sizeof header, at) == (ssize_t)sizeof header) {
    const char *want = header[0] == '/' && (header[1] == ' ' || header[1] == 'S') ? index : member;
    // The long-name table's fields are blank and stay so.
    if (!(header[0] == '/' && header[1] == '/') && memcmp(header + 16, want, 32) != 0 &&
        pwrite(fd, want, 32, at + 16) != 32)
      return 1;
    long long size = strtoll(header + 48, NULL, 10);
    at += 60 + size + (size & 1);
  }
  return close(fd) != 0;
}
