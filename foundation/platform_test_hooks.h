// What tests install in the platform seam: faults that make an open, a read
// or a write step fail as the system would, and on Windows stand-ins for the
// calls wine answers differently. platform_fault.cpp holds them; the seam's
// own files ask them. Nothing outside tests sets them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zr::platform {

// ---- Fault injection, for tests of what a failed write leads to ----

// The steps of writing into a folder that a test may fail.
enum class WriteStep {
  kCreate,      // CreateTemporary, CreateExclusive, OpenAppend, MakeChild
  kWrite,       // OutputFile::Write
  kSync,        // OutputFile::Sync
  kRename,      // Commit, Rename
  kRemove,      // Remove
  kFolderSync,  // Folder::Sync
};
// Asked before each step with the name it acts on (a folder's path for
// kFolderSync; for CreateTemporary first "" for an unnamed file, where a
// failure only makes it take a named one as on a file system without unnamed
// files, then ".zr-tmp" for a named one): a non-zero result fails that step
// with that error number, nothing done, as if the system had refused it
// (ENOSPC, EROFS, EIO, ...).
// An empty fault (the default) fails nothing. Set it only while no other
// thread writes files.
using WriteFault = std::function<int(WriteStep step, std::string_view name)>;
void SetWriteFault(WriteFault fault);
int InjectedWriteError(WriteStep step, std::string_view name);

// ---- Fault injection, for tests of what a failed open or read leads to ----

// Asked by every open for reading (OpenStream, File::Open) once the path is
// accepted: a non-zero result fails that open with that error number, as if
// the system had refused it. An empty fault (the default) fails nothing.
// Set it only while no other thread opens files.
using OpenFault = std::function<int(const std::string& path)>;
void SetOpenFault(OpenFault fault);
// The error number the current fault gives `path`; 0 without a fault.
int InjectedOpenError(const std::string& path);

// Asked by every positional read (File::ReadAt) before it reads: a non-zero
// result fails that read with that error number, nothing read, as if the
// system had failed it. Set it only while no other thread reads files.
using ReadFault = std::function<int(std::int64_t offset, std::size_t count)>;
void SetReadFault(ReadFault fault);
// The error number the current read fault gives; 0 without a fault.
int InjectedReadError(std::int64_t offset, std::size_t count);

#if defined(_WIN32)
// ---- Stand-ins for Windows calls, for what wine does differently ----

// Each member, when set, takes the place of the system call it is named for.
// Set them only while no other thread uses the seam.
struct WindowsStandIns {
  // The raw text FormatMessageW gives for a code (with its period and line end).
  std::function<std::u16string(std::uint32_t code)> format_message;
  // MoveFileExW: the error code it fails with, 0 for success, or no value to
  // make the system's call.
  std::function<std::optional<std::uint32_t>(const std::wstring& from, const std::wstring& to, std::uint32_t flags)>
      move_file;
  // DeleteFileW: the error code it fails with, 0 for success, or no value to
  // make the system's call.
  std::function<std::optional<std::uint32_t>(const std::wstring& path)> delete_file;
  // FindNextFileW's `call`-th call in a listing: the error code it fails with,
  // or no value to make the system's call.
  std::function<std::optional<std::uint32_t>(int call)> find_next_file;
  // The name the `call`-th entry of a listing is reported under, or no value
  // for the name the system found.
  std::function<std::optional<std::u16string>(int call)> found_name;
  // MessageBoxW, given the title and text as UTF-8.
  std::function<void(const std::string& title, const std::string& text)> message_box;
  // Whether the program is built for the windowed subsystem.
  std::optional<bool> windowed;
  // Whether it has a usable standard error (a windowed program started from
  // a desktop has none).
  std::optional<bool> standard_error;
};
void SetWindowsStandIns(WindowsStandIns stand_ins);
#endif

}  // namespace zr::platform
