/* A stand-in for libSDL2-2.0.so.0 placed beside a copy of the launcher, which
   finds it first through its RUNPATH $ORIGIN: each message box the launcher
   asks for is appended to the file named by ZR_SDL_RECORD, as the title, 0x1F,
   the text and 0x1E, and returns at once as if its button had been pressed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

__attribute__((visibility("default"))) int SDL_ShowSimpleMessageBox(unsigned flags, const char* title,
                                                                    const char* message, void* window) {
  (void)window;
  const char* path = getenv("ZR_SDL_RECORD");
  if (path == NULL) return 0;
  FILE* out = fopen(path, "ab");
  if (out == NULL) return -1;
  fprintf(out, "%u\x1f%s\x1f%s\x1e", flags, title, message);
  fclose(out);
  return 0;
}
