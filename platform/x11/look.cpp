/*
 * Splits 0xRRGGBB into the toolkit's three channels; 0xD4D0C8 gives 212, 208, 200.
 */
#include "platform/x11/look.h"

#include <FL/Enumerations.H>

namespace zavli::look {

unsigned ToolkitColor(std::uint32_t rgb) {
  return fl_rgb_color(static_cast<uchar>(rgb >> 16), static_cast<uchar>(rgb >> 8), static_cast<uchar>(rgb));
}

}  // namespace zavli::look
