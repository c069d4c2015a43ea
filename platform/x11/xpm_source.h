#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zavli {

// The rows of an XPM image written as C source (a header line, colours, then
// pixel rows, each a string literal), as the image toolkits want them. Only
// what lies between double quotes counts; comments are skipped. Returns an
// empty list when the text holds no complete image (the header's counts say
// how many strings an image needs). Callable from anywhere.
std::vector<std::string> ParseXpmSource(std::string_view text);

}  // namespace zavli
