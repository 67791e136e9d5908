// Makes many real member files cheaply: copies a handful of compiled objects
// under distinct names, one process instead of one `cp` per file.
//
//   clone_objects OUTDIR COUNT SRC.o...
//
// File i is a copy of SRC[i % nsrc]. Every third name is short (fits the
// 16-byte ar name field); the rest are long, so an archive built from them
// needs a long-name table. The names are printed, one a line, in order.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void die(const char *what, const char *path)
{
  fprintf(stderr, "clone_objects: %s %s\n", what, path);
  exit(1);
}

int main(int argc, char **argv)
{
  if (argc < 4) {
    fprintf(stderr, "usage: clone_objects OUTDIR COUNT SRC.o...\n");
    return 2;
  }
  const char *outdir = argv[1];
  long count = strtol(argv[2], NULL, 10);
  int nsrc = argc - 3;
  char **data = calloc((size_t)nsrc, sizeof *data);
  size_t *size = calloc((size_t)nsrc, sizeof *size);
  for (int s = 0; s < nsrc; ++s) {
    int fd = open(argv[3 + s], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
      die("cannot open", argv[3 + s]);
    size[s] = (size_t)st.st_size;
    data[s] = malloc(size[s]);
    if (read(fd, data[s], size[s]) != (ssize_t)size[s])
      die("cannot read", argv[3 + s]);
    close(fd);
  }
  char path[4096], name[256];
  for (long i = 0; i < count; ++i) {
    if (i % 3 == 0)
      snprintf(name, sizeof name, "m%06ld.o", i);
    else
      snprintf(name, sizeof name, "member_with_a_rather_long_name_%06ld.o", i);
    snprintf(path, sizeof path, "%s/%s", outdir, name);
    int s = (int)(i % nsrc);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, data[s], size[s]) != (ssize_t)size[s] || close(fd) != 0)
      die("cannot write", path);
    puts(name);
  }
  return 0;
}
