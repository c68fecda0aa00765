// Path utilities: normalising, joining, splitting and comparing paths as
// UTF-8 byte strings. Both separators are accepted; slashes are produced.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zr {

// Slashes only (a UNC path keeps its two leading backslashes), no doubled
// slash, no "." component except a lone ".", no trailing slash, lower-case
// drive letter when longer than two bytes. A ".." never removes the root
// (the empty component of a leading "/" or a drive "x:"); it is dropped.
std::string NormalizePath(const std::string& path);
// The same for a path given away: one already normal is handed back, not copied.
std::string NormalizePath(std::string&& path);

// Empty parts are skipped; the first kept part keeps one leading '/', every
// other part loses its leading and trailing slashes; then NormalizePath.
std::string JoinPathParts(const std::vector<std::string>& parts);
std::string JoinPathParts(const std::string& a, const std::string& b);
std::string JoinPathParts(const std::string& a, const std::string& b, const std::string& c);

// Up to and including the last '\\', '/' or ':' at index 1 or later; "" if none.
std::string DirectoryPart(const std::string& path);


// Pure text test: longer than two bytes and a colon as the second byte.
bool HasDrivePrefix(const std::string& path);
// A file-system location rather than an asset name: drive prefix or leading '/'.
bool IsAbsolutePath(const std::string& path);

// Whole components, as the texts stand: `path` equals `root` or continues it
// with '/'. "a/b" begins with "a"; "ab" does not.
bool BeginsWithComponents(std::string_view path, std::string_view root);

// Whole components: the normalised path equals the normalised root or
// continues it with '/'. An empty normalised root (from "" or "/") holds
// every path.
bool IsWithinPath(const std::string& path, const std::string& root);
// Normalised path without the normalised root in front and one leading slash.
std::string RelativeToPath(const std::string& path, const std::string& root);

}  // namespace zr
