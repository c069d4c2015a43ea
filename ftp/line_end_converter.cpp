#include "ftp/line_end_converter.h"

namespace zavli {

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';

}  // namespace

void LineEndConverter::Start(Direction Way) {
  way_ = Way;
  afterCR_ = false;
}

char* LineEndConverter::Room(std::size_t Size) {
  if (out_.size() < Size) out_.resize(Size);
  return out_.data();
}

std::string_view LineEndConverter::Convert(const char* Data, std::size_t Size) {
  std::size_t n = 0;
  if (way_ == Direction::kToLocal) {
    // At most the held CR and every byte of the block.
    char* out = Room(Size + 1);
    for (std::size_t i = 0; i < Size; ++i) {
      const char c = Data[i];
      if (afterCR_) {
        afterCR_ = false;
        // The LF of a CR LF replaces the pair; anything else lets the lone
        // CR through before it.
        if (c == kLF) {
          out[n++] = kLF;
          continue;
        }
        out[n++] = kCR;
      }
      if (c == kCR) {
        afterCR_ = true;
      } else {
        out[n++] = c;
      }
    }
  } else {
    // At most a CR before every byte.
    char* out = Room(2 * Size);
    for (std::size_t i = 0; i < Size; ++i) {
      const char c = Data[i];
      if (c == kLF && !afterCR_) out[n++] = kCR;
      out[n++] = c;
      afterCR_ = c == kCR;
    }
  }
  return std::string_view(out_.data(), n);
}

std::string_view LineEndConverter::Finish() {
  if (way_ != Direction::kToLocal || !afterCR_) return {};
  afterCR_ = false;
  char* out = Room(1);
  out[0] = kCR;
  return std::string_view(out, 1);
}

}  // namespace zavli
