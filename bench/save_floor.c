/* The floor of zr.save.write: a durable whole-file replace in plain C with no
   checks, no walk and no Lua. COUNT times: a temporary in FOLDER, SIZE bytes
   written, fsync, renamed over FOLDER/slot, the folder fsynced. Prints
   "start" before the first write and "result n=COUNT" after the last, so the
   caller times the same span it times for the Lua runtimes. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: zr-bench-save-floor FOLDER SIZE COUNT\n");
    return 2;
  }
  const char* folder = argv[1];
  const size_t size = (size_t)strtoull(argv[2], NULL, 10);
  const long count = strtol(argv[3], NULL, 10);
  char* data = malloc(size);
  if (data == NULL) return 1;
  memset(data, 'x', size);
  const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    perror(folder);
    return 1;
  }
  printf("start\n");
  fflush(stdout);
  for (long i = 0; i < count; ++i) {
    const int fd = openat(dir, ".slot.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, data, size) != (ssize_t)size || fsync(fd) != 0 || close(fd) != 0 ||
        renameat(dir, ".slot.tmp", dir, "slot") != 0 || fsync(dir) != 0) {
      perror("write");
      return 1;
    }
  }
  printf("result n=%ld\n", count);
  fflush(stdout);
  close(dir);
  free(data);
  return 0;
}
