#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/raster_canvas.h"

namespace zavli::testing {

// The canvas region as rows of characters, one per pixel, so that a test can
// state a small picture literally. Colours missing from the legend show '?'.
inline std::vector<std::string> Art(const TRasterCanvas& canvas, const std::map<TColor, char>& legend, int left = 0,
                                    int top = 0, int width = -1, int height = -1) {
  if (width < 0) width = canvas.Width() - left;
  if (height < 0) height = canvas.Height() - top;
  std::vector<std::string> rows;
  for (int y = top; y < top + height; ++y) {
    std::string row;
    for (int x = left; x < left + width; ++x) {
      auto it = legend.find(canvas.Pixel(x, y));
      row.push_back(it == legend.end() ? '?' : it->second);
    }
    rows.push_back(row);
  }
  return rows;
}

// The positions of every pixel of one colour.
inline std::set<std::pair<int, int>> PixelsOf(const TRasterCanvas& canvas, TColor color) {
  std::set<std::pair<int, int>> pixels;
  for (int y = 0; y < canvas.Height(); ++y) {
    for (int x = 0; x < canvas.Width(); ++x) {
      if (canvas.Pixel(x, y) == color) pixels.insert({x, y});
    }
  }
  return pixels;
}

// One row from x to x + count - 1 as runs of equal colours.
inline std::vector<std::pair<TColor, int>> Runs(const TRasterCanvas& canvas, int y, int x, int count) {
  std::vector<std::pair<TColor, int>> runs;
  for (int i = x; i < x + count; ++i) {
    const TColor color = canvas.Pixel(i, y);
    if (!runs.empty() && runs.back().first == color) {
      ++runs.back().second;
    } else {
      runs.push_back({color, 1});
    }
  }
  return runs;
}

}  // namespace zavli::testing
