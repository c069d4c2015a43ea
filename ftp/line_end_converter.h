#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zavli {

// The line ends of an ASCII transfer, converted as a stream of blocks: the
// network's CR LF becomes the local LF on the way in, and a local LF becomes
// CR LF on the way out, also where a block boundary falls between the CR and
// the LF. A lone CR stays as it is both ways, and a CR LF that is already
// there goes out as one CR LF, never CR CR LF. It does no I/O.
class LineEndConverter {
 public:
  enum class Direction { kToLocal, kToNetwork };

  // A new stream in the given direction (whatever the last one left held).
  void Start(Direction Way);
  // The converted bytes of the next block; valid until the next call. The
  // storage grows to the largest block once and is kept, so a stream of
  // blocks of one size allocates nothing after its first.
  std::string_view Convert(const char* Data, std::size_t Size);
  // What the end of the stream still releases: a CR that ended the last
  // block on the way in, whose LF never came.
  std::string_view Finish();

 private:
  char* Room(std::size_t Size);

  Direction way_ = Direction::kToLocal;
  // On the way in: the last block ended with a CR that waits for its LF.
  // On the way out: the last byte sent was a CR, so an LF that opens the
  // next block already has its CR.
  bool afterCR_ = false;
  std::string out_;
};

}  // namespace zavli
