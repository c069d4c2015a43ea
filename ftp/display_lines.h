#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace zavli {

// Cuts one received chunk into the pieces that line-by-line display hands on:
// the bytes up to the next CR or LF (or the end of the chunk), then every CR
// and LF that follows is skipped. A chunk that starts with CR or LF yields an
// empty first piece; a blank line inside a chunk yields nothing; a line split
// over two chunks arrives as two pieces, because chunks are cut alone.
void ForEachDisplayLine(std::string_view Chunk, const std::function<void(std::string_view)>& Piece);

}  // namespace zavli
