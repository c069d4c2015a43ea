#include "platform/forms/strings.h"

namespace zavli {

void TStrings::Add(const std::string& line) {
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
    if (stop > start && text[stop - 1] == '\r') --stop;
    FLines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  Notify(false);
}

void TStrings::Notify(bool lineAdded) {
  if (FOwnerHook) FOwnerHook(lineAdded);
}

}  // namespace zavli
