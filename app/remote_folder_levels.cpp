#include "app/remote_folder_levels.h"

namespace zavli {

std::vector<std::string> RemoteFolderLevels(const std::string& Path) {
  std::vector<std::string> levels;
  if (!Path.empty() && Path.front() == '/') levels.emplace_back("/");
  std::size_t start = 0;
  while (start <= Path.size()) {
    std::size_t end = Path.find('/', start);
    if (end == std::string::npos) end = Path.size();
    const std::string name = Path.substr(start, end - start);
    if (!name.empty() && name != ".") levels.push_back(name);
    start = end + 1;
  }
  return levels;
}

bool MayMakeFolder(const std::string& Level) { return Level != "/" && Level != ".."; }

}  // namespace zavli
