/*
 * Finds the byte count a server states in its reply to a download and compares it with what
 * arrived. The search walks the opening parentheses from right to left, tries each as a size
 * group, and passes over groups that belong to an echoed file name. Nothing is kept between calls,
 * and -1 stands for "no size" throughout.
 */
#include "ftp/announced_size.h"

#include <limits>

namespace zavli {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsWordBytes(std::string_view Text) {
  constexpr std::string_view kWord = "bytes";
  if (Text.size() != kWord.size()) return false;
  for (std::size_t i = 0; i < kWord.size(); ++i) {
    if ((Text[i] | 0x20) != kWord[i]) return false;
  }
  return true;
}

// The size in "(digits bytes)" starting at Open (the parenthesis), or -1.
int64_t SizeAt(std::string_view Reply, std::size_t Open) {
  std::size_t pos = Open + 1;
  int64_t value = 0;
  const std::size_t first = pos;
  for (; pos < Reply.size() && IsDigit(Reply[pos]); ++pos) {
    const int digit = Reply[pos] - '0';
    // Tested before multiplying, so value never overflows: 9223372036854775807 is still read,
    // while 9223372036854775808 gives -1.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return -1;
    value = value * 10 + digit;
  }
  if (pos == first || pos >= Reply.size() || Reply[pos] != ' ') return -1;
  const std::size_t word = pos + 1;
  const std::size_t close = Reply.find(')', word);
  if (close == std::string_view::npos || !IsWordBytes(Reply.substr(word, close - word))) return -1;
  return value;
}

// Whether Reply[First, Last] lies wholly inside some occurrence of Name.
bool InsideEcho(std::string_view Reply, std::size_t First, std::size_t Last, std::string_view Name) {
  if (Name.empty() || Name.size() < Last - First + 1) return false;
  // Occurrences may overlap, so the search moves on by one byte; one that starts after First
  // cannot hold the group.
  for (std::size_t at = Reply.find(Name); at != std::string_view::npos && at <= First; at = Reply.find(Name, at + 1)) {
    if (Last < at + Name.size()) return true;
  }
  return false;
}

}  // namespace

int64_t AnnouncedTransferSize(std::string_view Reply, std::string_view FileName) {
  // Servers echo the name as it was asked for, or only its last component.
  const std::size_t slash = FileName.rfind('/');
  const std::string_view baseName = slash == std::string_view::npos ? FileName : FileName.substr(slash + 1);
  for (std::size_t open = Reply.rfind('('); open != std::string_view::npos; open = Reply.rfind('(', open - 1)) {
    const int64_t size = SizeAt(Reply, open);
    if (size >= 0) {
      const std::size_t close = Reply.find(')', open);
      if (!InsideEcho(Reply, open, close, FileName) && !InsideEcho(Reply, open, close, baseName)) return size;
    }
    // At 0, open - 1 would wrap to npos and restart the search from the end of the reply.
    if (open == 0) break;
  }
  return -1;
}

bool IsAnnouncedSize(int64_t Announced, int64_t Received, int64_t ResumedAt) {
  if (Received == Announced) return true;
  // With 400 bytes there already and 600 received, an announced 1000 or 600 both count as whole.
  return ResumedAt > 0 && Received + ResumedAt == Announced;
}

}  // namespace zavli
