/*
 * Measures the speed of a transfer and draws its state as one line of text fitted to a given
 * width. Samples of time and byte count go into a sliding window, whose two ends give the rate. A
 * negative number stands for an unknown rate, total or time left, and is drawn as a placeholder or
 * left out.
 */
#include "app/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>

namespace zavli {

// NowMs must not go backwards between calls: the differences are unsigned and would wrap to a huge
// age.
void TRateMeter::Add(uint64_t NowMs, int64_t Bytes) {
  FSamples.push_back({NowMs, Bytes});
  // The newest sample older than the window stays, so the rate always
  // spans the whole window once the transfer has run that long.
  while (FSamples.size() > 2 && NowMs - FSamples[1].Ms >= kWindowMs) FSamples.pop_front();
}

double TRateMeter::BytesPerSecond() const {
  if (FSamples.size() < 2) return -1;
  const Sample& first = FSamples.front();
  const Sample& last = FSamples.back();
  if (last.Ms - first.Ms < kShortestMs) return -1;
  return static_cast<double>(last.Bytes - first.Bytes) * 1000.0 / static_cast<double>(last.Ms - first.Ms);
}

std::string FormatByteSize(double Bytes) {
  if (Bytes < 1000) return std::to_string(static_cast<int64_t>(std::max(Bytes, 0.0))) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::size_t unit = 0;
  Bytes /= 1024;
  // The step comes at 1000, not 1024, to keep the figure short: 1,000,000 bytes give "976.6 KiB",
  // 1,024,000 give "1.0 MiB".
  while (Bytes >= 1000 && unit + 1 < std::size(kUnits)) {
    Bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", Bytes, kUnits[unit]);
  return text;
}

std::string FormatTimeLeft(double Seconds) {
  if (Seconds < 0 || !std::isfinite(Seconds) || Seconds >= 100 * 3600) return "--:--";
  // Rounded before the form is chosen, so 3599.6 seconds become "1:00:00" and not "60:00".
  const long whole = std::lround(Seconds);
  char text[32];
  if (whole < 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  }
  return text;
}

namespace {

// The widest bar worth drawing, and the narrowest that still tells anything.
constexpr int kWidestBar = 50;
constexpr int kNarrowestBar = 10;

std::string Joined(std::initializer_list<std::string> Parts, const char* Between) {
  std::string line;
  for (const std::string& part : Parts) {
    if (!line.empty()) line += Between;
    line += part;
  }
  return line;
}

std::string Bar(double Fraction, int Width) {
  // The clamp keeps both string lengths from going negative.
  const int filled = std::clamp(static_cast<int>(Fraction * Width), 0, Width);
  return "[" + std::string(filled, '#') + std::string(Width - filled, '.') + "]";
}

}  // namespace

std::string ProgressLine(int64_t Done, int64_t Total, double Rate, int Columns) {
  const std::size_t room = Columns > 1 ? static_cast<std::size_t>(Columns - 1) : 0;
  const std::string done = FormatByteSize(static_cast<double>(Done));
  const std::string rate = Rate < 0 ? "-- B/s" : FormatByteSize(Rate) + "/s";
  std::string line;
  if (Total < 0) {
    line = Joined({done, rate}, "  ");
    if (line.size() > room) line = done;
  } else {
    // An empty file counts as complete, which also avoids dividing by zero.
    const double fraction = Total > 0 ? std::min(1.0, static_cast<double>(Done) / static_cast<double>(Total)) : 1.0;
    char percent[8];
    // Rounded down, so 999 of 1000 bytes still show 99%.
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(std::floor(fraction * 100)));
    const std::string sizes = done + " / " + FormatByteSize(static_cast<double>(Total));
    const double seconds = Done >= Total ? 0 : Rate > 0 ? static_cast<double>(Total - Done) / Rate : -1;
    const std::string left = FormatTimeLeft(seconds) + " left";
    const std::string figures = Joined({sizes, rate, left}, "  ");
    // The bar takes what the figures leave, up to its widest.
    const int bar = static_cast<int>(std::min<std::size_t>(
        kWidestBar, room > figures.size() + 8 ? room - figures.size() - 8 : 0));
    // The 8 is the percentage (4), two spaces and two brackets: 80 columns with 40 characters of
    // figures leave 79 - 40 - 8 = 31 cells.
    if (bar >= kNarrowestBar) {
      line = std::string(percent) + " " + Bar(fraction, bar) + " " + figures;
    } else {
      // From longest to shortest, the first that fits wins; the empty string leaves the percentage
      // alone.
      for (const std::string& shorter : {figures, Joined({sizes, rate}, "  "), sizes, done, std::string()}) {
        line = shorter.empty() ? std::string(percent) : std::string(percent) + " " + shorter;
        if (line.size() <= room) break;
      }
    }
  }
  // Cuts what is still too long; with one column or fewer the line is empty.
  if (line.size() > room) line.resize(room);
  return line;
}

}  // namespace zavli
