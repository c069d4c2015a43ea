/*
 * Keeps the lines in a deque, so that old ones leave cheaply at the front while new ones join at
 * the back. Each public change finishes its trimming before it calls Notify, so the owner's hook
 * sees the final list.
 */
#include "platform/forms/strings.h"

namespace zavli {

void TStrings::SetMaxCount(int count) {
  FMaxCount = count < 0 ? 0 : count;
  if (FMaxCount == 0 || FLines.size() <= static_cast<std::size_t>(FMaxCount)) return;
  KeepAtMost(static_cast<std::size_t>(FMaxCount));
  Notify(false);
}

void TStrings::KeepAtMost(std::size_t count) {
  while (FLines.size() > count) FLines.pop_front();
}

void TStrings::Add(const std::string& line) {
  if (FMaxCount > 0 && FLines.size() >= static_cast<std::size_t>(FMaxCount)) {
    // With a bound of 100, a full list drops to 75 and the new line makes 76; with a bound of 3
    // the quarter rounds to 0, so one line goes.
    const std::size_t room = static_cast<std::size_t>(FMaxCount) / 4;
    KeepAtMost(static_cast<std::size_t>(FMaxCount) - (room > 0 ? room : 1));
  }
  FLines.push_back(line);
  Notify(true);
  if (OnAdded) OnAdded(this, line);
}

void TStrings::Clear() {
  FLines.clear();
  Notify(false);
}

std::string TStrings::GetText() const {
  std::string text;
  for (const std::string& line : FLines) {
    text += line;
    text += '\n';
  }
  return text;
}

void TStrings::SetText(const std::string& text) {
  FLines.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    // "a\r\n\nb" gives "a", "" and "b"; empty text gives no lines.
    if (stop > start && text[stop - 1] == '\r') --stop;
    FLines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  if (FMaxCount > 0) KeepAtMost(static_cast<std::size_t>(FMaxCount));
  Notify(false);
}

void TStrings::Notify(bool lineAdded) {
  if (FOwnerHook) FOwnerHook(lineAdded);
}

}  // namespace zavli
