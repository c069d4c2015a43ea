#pragma once

#include <string>
#include <vector>

namespace zavli {

// The folders a remote path goes through, for entering it one level at a
// time and making each one that is missing: "/" first for an absolute path,
// then each name ("/in/2024/03" gives "/", "in", "2024", "03"; "in/2024"
// gives "in", "2024"). Empty names (a doubled or a trailing slash) and "."
// go; ".." stays, to be entered but never made. Pure.
std::vector<std::string> RemoteFolderLevels(const std::string& Path);

// Whether a level of RemoteFolderLevels is one a server could be asked to
// make: not "/" and not "..".
bool MayMakeFolder(const std::string& Level);

}  // namespace zavli
