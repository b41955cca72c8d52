// Directory listing, the portable stand-in for the Windows file search
// (FindFirstFileA / FindNextFileA / FindClose).
#pragma once

#include <string>
#include <vector>

namespace platform {

// Names (not paths) of the entries of `folder`, files and sub-folders alike,
// whose names match `pattern`. An empty folder is the working directory.
// The pattern takes '*' (any run of characters) and '?' (one character) and
// compares ASCII letters without regard to case, as the Windows search does.
// "." and ".." are never listed. Names come sorted byte-wise, so the order does
// not depend on the file system. A folder that cannot be read gives an empty
// list.
std::vector<std::string> listFolder(const std::string &folder, const std::string &pattern = "*");

// The pattern rule of listFolder for one name.
bool wildcardMatch(const std::string &pattern, const std::string &name);

}  // namespace platform
