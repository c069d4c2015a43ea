/*
 * Splits text for display in one pass without copying: each piece is a view into the chunk, valid
 * only as long as the chunk's bytes are.
 */
#include "ftp/display_lines.h"

namespace zavli {

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

void ForEachDisplayLine(std::string_view Chunk, const std::function<void(std::string_view)>& Piece) {
  std::size_t at = 0;
  while (at < Chunk.size()) {
    std::size_t end = at;
    while (end < Chunk.size() && !IsLineEnd(Chunk[end])) ++end;
    Piece(Chunk.substr(at, end - at));
    while (end < Chunk.size() && IsLineEnd(Chunk[end])) ++end;
    at = end;
  }
}

}  // namespace zavli
