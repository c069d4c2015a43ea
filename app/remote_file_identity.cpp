#include "app/remote_file_identity.h"

namespace zavli {

namespace {

// What a 213 reply says after its code, without trailing blanks; empty for
// any other reply.
std::string_view TextOf213(std::string_view Reply) {
  if (Reply.size() < 5 || Reply.substr(0, 4) != "213 ") return {};
  std::string_view text = Reply.substr(4);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool SameRemoteFile(const TRemoteFileIdentity& First, const TRemoteFileIdentity& Now) {
  if (First.Size >= 0 && Now.Size != First.Size) return false;
  if (!First.Modified.empty() && Now.Modified != First.Modified) return false;
  return true;
}

bool AnnouncedAgrees(int64_t First, int64_t Announced, int64_t Offset) {
  if (First < 0 || Announced < 0) return true;
  return Announced == First || Announced + Offset == First;
}

int64_t SizeInReply(std::string_view Reply) {
  const std::string_view digits = TextOf213(Reply);
  // Up to 18 digits: no file is larger, and the number cannot overflow.
  if (digits.empty() || digits.size() > 18) return -1;
  int64_t size = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    size = size * 10 + (c - '0');
  }
  return size;
}

std::string MdtmTime(std::string_view Reply) { return std::string(TextOf213(Reply)); }

}  // namespace zavli
