// Fuzzes the reply reader: an arbitrary byte stream, cut into arbitrary
// pieces, goes through the same fixed buffer the client reads into. The
// reader must never overrun the buffer, never keep it full, and hand every
// line to the classifier and the readers of codes, numbers and names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ftp/command_line.h"
#include "ftp/reply_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte chooses the line-end rule and the seed of the piece sizes.
  const bool acceptLF = (data[0] & 1) != 0;
  uint32_t seed = data[0] | (static_cast<uint32_t>(data[1]) << 8);
  data += 2;
  size -= 2;

  char buffer[zavli::kMaxReplyLine + 1];
  std::size_t len = 0;
  bool dropping = false;
  std::string line;
  std::size_t at = 0;
  while (at < size) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t room = zavli::kMaxReplyLine - len;
    if (room == 0) std::abort();  // a full buffer must always have been cut
    std::size_t piece = 1 + (seed >> 16) % 600;
    if (piece > room) piece = room;
    if (piece > size - at) piece = size - at;
    for (std::size_t i = 0; i < piece; ++i) buffer[len + i] = static_cast<char>(data[at + i]);
    len += piece;
    at += piece;
    buffer[len] = '\0';
    while (zavli::CutReplyLine(buffer, len, acceptLF, dropping, line) == zavli::ReplyCut::kLine) {
      if (line.size() > zavli::kMaxReplyLine) std::abort();
      const bool final = zavli::IsFinalReplyLine(line);
      const int32_t code = zavli::LeadingReplyCode(line);
      if (final && code < 0) std::abort();
      int64_t value = 0;
      const std::size_t pos = zavli::ReplyCodeFromText(line, value);
      std::string name;
      if (zavli::QuotedNameFromText(line, name, pos) > line.size()) std::abort();
      if (zavli::SkipBlanks(line, pos) > line.size()) std::abort();
      if (zavli::CommandForDisplay(line).size() > line.size() + 9) std::abort();
    }
    if (len > zavli::kMaxReplyLine) std::abort();
  }
  return 0;
}
