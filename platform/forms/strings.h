#pragma once

#include <deque>
#include <functional>
#include <string>

#include "platform/vcl/component.h"

namespace zavli {

// An ordered list of text lines (the lines of a memo).
class TStrings : public TObject {
 public:
  const char* ClassName() const noexcept override { return "TStrings"; }

  // At most this many lines are kept (0: no bound). When an Add finds the
  // list full, the oldest quarter of it goes at once, so that a view that
  // follows the list cuts its front once per many lines, not at every one.
  void SetMaxCount(int count);
  int MaxCount() const { return FMaxCount; }

  // Appends one line; an embedded line feed stays inside that line.
  void Add(const std::string& line);
  void Clear();
  int Count() const { return static_cast<int>(FLines.size()); }
  const std::string& operator[](int index) const { return FLines.at(static_cast<std::size_t>(index)); }

  // All lines, each followed by a line feed.
  std::string GetText() const;
  // Replaces every line: the text is split at line feeds (a CR before one is
  // dropped); a final line feed ends the last line and starts no new one.
  // Past MaxCount, only the last lines are kept.
  void SetText(const std::string& text);

  // Called after each Add with the line added; "assigned" when set.
  std::function<void(TObject* Sender, const std::string& Line)> OnAdded;

  // The owner's hook (a memo tells its window system): called after every
  // change with true for one line added at the end (the oldest lines may
  // have gone to make room for it), false otherwise.
  void SetOwnerHook(std::function<void(bool lineAdded)> hook) { FOwnerHook = std::move(hook); }

 private:
  void Notify(bool lineAdded);
  // Drops lines from the front until count fit.
  void KeepAtMost(std::size_t count);

  std::deque<std::string> FLines;
  int FMaxCount = 0;
  std::function<void(bool)> FOwnerHook;
};

}  // namespace zavli
