// Deep folder trees made and removed one component at a time.
#include "tests/support/deep_tree.h"

#if defined(_WIN32)
#include <windows.h>

#include "tests/support/temp_dir.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <vector>

namespace zr::testing {

#if !defined(_WIN32)

namespace {

// The folder at `path` (reached from "/" one component at a time), or -1.
int OpenFolderByComponents(const std::string& path) {
  // The path must be absolute: the walk starts at "/" and the scan at index 1, so the first
  // character is skipped unread.
  int folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t start = 1;
  while (folder >= 0 && start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    // A doubled or trailing slash gives an empty component, as in "/tmp//a". The dup stays in the
    // same folder and still yields a new descriptor, so the close below is right in both cases.
    const int next =
        component.empty() ? dup(folder) : openat(folder, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The parent is closed whether or not the step worked. A failed step leaves -1 in folder,
    // which ends the loop and becomes the result.
    close(folder);
    folder = next;
    start = end + 1;
  }
  return folder;
}

// Removes the files (not the folders) directly in `folder`.
void RemoveFiles(int folder) {
  // closedir also closes the descriptor the listing was made from, so it gets a duplicate and the
  // caller's stays open. Both share one read position, so `folder` should be freshly opened, as it
  // is in RemoveDeepTree.
  const int listing = dup(folder);
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (listing >= 0) close(listing);
    return;
  }
  // The names are copied before anything is deleted, because readdir may reuse its entry and
  // deleting during a listing can disturb it.
  std::vector<std::string> files;
  while (const dirent* entry = readdir(dir)) {
    // A file system may report DT_UNKNOWN even for a folder. Such a name is collected too, but
    // unlinkat without AT_REMOVEDIR refuses to remove a folder.
    if (entry->d_type != DT_DIR) files.emplace_back(entry->d_name);
  }
  closedir(dir);
  for (const std::string& file : files) unlinkat(folder, file.c_str(), 0);
}

}  // namespace

std::string MakeDeepTree(const std::string& root, const std::string& component, int depth, const std::string& leaf,
                         const std::string& bytes) {
  int folder = OpenFolderByComponents(root);
  std::string path = root;
  for (int i = 0; i < depth && folder >= 0; ++i) {
    // The result is not checked: a folder that already exists is fine, and any other failure shows
    // up when the openat below fails.
    mkdirat(folder, component.c_str(), 0755);
    const int next = openat(folder, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(folder);
    folder = next;
    // The path is only text for the caller and is never opened here. With "d" at 2,100 levels it
    // grows by 4,200 bytes, past the 4,096 limit.
    path += "/" + component;
  }
  if (folder < 0) return std::string();
  bool written = true;
  if (!leaf.empty()) {
    const int file = openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A short write counts as failure, so the caller gets "" and not a path to a cut-off file. The
    // folders stay in place either way.
    written = file >= 0 && write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (file >= 0) close(file);
  }
  close(folder);
  return written ? path : std::string();
}

void RemoveDeepTree(const std::string& root, const std::string& component, int depth) {
  // Down to the innermost folder, then back up through "..", emptying each
  // level on the way: only one folder is open at a time.
  int folder = OpenFolderByComponents(root);
  int reached = 0;
  while (folder >= 0 && reached < depth) {
    const int next = openat(folder, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A tree that was only partly made ends here, with `folder` still open on the deepest level
    // found and `reached` counting the levels to undo.
    if (next < 0) break;
    close(folder);
    folder = next;
    ++reached;
  }
  // Each round empties one level, steps to its parent and removes the level from there. At zero
  // `folder` is the root, which is neither emptied nor removed.
  for (; folder >= 0 && reached > 0; --reached) {
    RemoveFiles(folder);
    const int parent = openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(folder);
    folder = parent;
    if (folder >= 0) unlinkat(folder, component.c_str(), AT_REMOVEDIR);
  }
  if (folder >= 0) close(folder);
}

// fchdir takes a descriptor, so the length of the path does not matter. The token is an open
// descriptor of the previous folder, and it stays open until RestoreWorkingDirectory closes it, so
// each token is good for one call.
int EnterDeepFolder(const std::string& path) {
  const int saved = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int folder = OpenFolderByComponents(path);
  const bool entered = saved >= 0 && folder >= 0 && fchdir(folder) == 0;
  if (folder >= 0) close(folder);
  if (!entered && saved >= 0) close(saved);
  return entered ? saved : -1;
}

void RestoreWorkingDirectory(int token) {
  if (token < 0) return;
  [[maybe_unused]] const int ignored = fchdir(token);
  close(token);
}

#else

namespace {

// `path` in the literal form no length limit applies to: "\\?\" and
// backslashes. Test paths are absolute, normal and UTF-8.
std::wstring Literal(const std::string& path) {
  // The literal form turns off the system's own conversion of "/", so the separators must be
  // backslashes already.
  std::wstring wide = FsPath(path).make_preferred().wstring();
  return wide.rfind(L"\\\\?\\", 0) == 0 ? wide : L"\\\\?\\" + wide;
}

// The working directories EnterDeepFolder left, by token.
std::vector<std::wstring>& SavedFolders() {
  // Entries are never removed, so a token stays a valid index into the list.
  static std::vector<std::wstring> saved;
  return saved;
}

}  // namespace

std::string MakeDeepTree(const std::string& root, const std::string& component, int depth, const std::string& leaf,
                         const std::string& bytes) {
  std::string path = root;
  std::wstring folder = Literal(root);
  const std::wstring step = FsPath(component).wstring();
  for (int i = 0; i < depth; ++i) {
    folder += L"\\" + step;
    path += "/" + component;
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
  }
  if (!leaf.empty()) {
    const std::wstring file = folder + L"\\" + FsPath(leaf).wstring();
    const HANDLE handle =
        CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::string();
    DWORD written = 0;
    const bool whole = WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                       written == bytes.size();
    CloseHandle(handle);
    if (!whole) return std::string();
  }
  return path;
}

void RemoveDeepTree(const std::string& root, const std::string& component, int depth) {
  std::vector<std::wstring> folders;
  std::wstring folder = Literal(root);
  // += returns the grown string, and push_back stores a copy of it: root\d, then root\d\d, and so
  // on.
  for (int i = 0; i < depth; ++i) folders.push_back(folder += L"\\" + FsPath(component).wstring());
  // Innermost first, each emptied of its files on the way up.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    WIN32_FIND_DATAW data{};
    const HANDLE search = FindFirstFileW((*it + L"\\*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        // The "*" search also returns "." and "..", which carry the directory attribute and are
        // skipped here.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          DeleteFileW((*it + L"\\" + data.cFileName).c_str());
        }
      } while (FindNextFileW(search, &data));
      // Closed before RemoveDirectoryW, since an open search can keep the folder from being
      // removed.
      FindClose(search);
    }
    RemoveDirectoryW(it->c_str());
  }
}

int EnterDeepFolder(const std::string& path) {
  std::vector<wchar_t> current(32768);
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
  // When the buffer is too small, the call returns the size it needs, hence the upper check. The
  // old folder is saved only after the change has worked.
  if (length == 0 || length >= current.size() || !SetCurrentDirectoryW(Literal(path).c_str())) return -1;
  SavedFolders().emplace_back(current.data(), length);
  return static_cast<int>(SavedFolders().size() - 1);
}

void RestoreWorkingDirectory(int token) {
  if (token < 0 || static_cast<std::size_t>(token) >= SavedFolders().size()) return;
  SetCurrentDirectoryW(SavedFolders()[static_cast<std::size_t>(token)].c_str());
}

#endif

}  // namespace zr::testing
