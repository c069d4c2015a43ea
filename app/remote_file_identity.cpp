#include "app/remote_file_identity.h"

namespace zavli {

bool SameRemoteFile(const TRemoteFileIdentity& First, const TRemoteFileIdentity& Now) {
  if (First.Size >= 0 && Now.Size != First.Size) return false;
  if (!First.Modified.empty() && Now.Modified != First.Modified) return false;
  return true;
}

bool AnnouncedAgrees(int64_t First, int64_t Announced, int64_t Offset) {
  if (First < 0 || Announced < 0) return true;
  return Announced == First || Announced + Offset == First;
}

std::string MdtmTime(std::string_view Reply) {
  if (Reply.size() < 5 || Reply.substr(0, 4) != "213 ") return {};
  std::string_view time = Reply.substr(4);
  while (!time.empty() && (time.back() == ' ' || time.back() == '\t')) time.remove_suffix(1);
  return std::string(time);
}

}  // namespace zavli
