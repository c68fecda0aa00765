// What Windows itself finds of a program's icon: the count ExtractIconExW
// gives (what Explorer shows), and whether the group GLFW's window class
// loads by name is there. Prints "icons <n>" and "GLFW_ICON <yes|no>".
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr || count != 2) {
    std::fprintf(stderr, "usage: icon_probe PROGRAM\n");
    return 2;
  }
  const UINT icons = ExtractIconExW(argv[1], -1, nullptr, nullptr, 0);
  std::printf("icons %u\n", icons);
  HMODULE module = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  HANDLE icon = module ? LoadImageW(module, L"GLFW_ICON", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE) : nullptr;
  std::printf("GLFW_ICON %s\n", icon != nullptr ? "yes" : "no");
  return 0;
}
