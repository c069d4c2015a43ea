#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/component.h"

namespace zavli {

// An ordered list of text lines (the lines of a memo).
class TStrings : public TObject {
 public:
  const char* ClassName() const noexcept override { return "TStrings"; }

  // Appends one line; an embedded line feed stays inside that line.
  void Add(const std::string& line);
  void Clear();
  int Count() const { return static_cast<int>(FLines.size()); }
  const std::string& operator[](int index) const { return FLines.at(static_cast<std::size_t>(index)); }

  // All lines, each followed by a line feed.
  std::string GetText() const;
  // Replaces every line: the text is split at line feeds (a CR before one is
  // dropped); a final line feed ends the last line and starts no new one.
  void SetText(const std::string& text);

  // Called after each Add with the line added; "assigned" when set.
  std::function<void(TObject* Sender, const std::string& Line)> OnAdded;

  // The owner's hook (a memo tells its window system): called after every
  // change with true for one line added at the end, false otherwise.
  void SetOwnerHook(std::function<void(bool lineAdded)> hook) { FOwnerHook = std::move(hook); }

 private:
  void Notify(bool lineAdded);

  std::vector<std::string> FLines;
  std::function<void(bool)> FOwnerHook;
};

}  // namespace zavli
