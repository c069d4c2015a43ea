#pragma once

#include <memory>
#include <string>

namespace zavli {

class TMessageBoxWidget;

// The platform's standard error box: a modal window with the caption, a stop
// icon, the text and one OK button (Return, Escape and the close box close it
// too). It only shows and closes; whoever opened it pumps the loop meanwhile.
// On the loop's thread, with the display open.
class TMessageBoxWindow {
 public:
  TMessageBoxWindow(const std::string& caption, const std::string& text);
  ~TMessageBoxWindow();
  TMessageBoxWindow(const TMessageBoxWindow&) = delete;
  TMessageBoxWindow& operator=(const TMessageBoxWindow&) = delete;

  void Show();
  bool IsOpen() const;
  void Close();

 private:
  std::unique_ptr<TMessageBoxWidget> FWindow;
};

}  // namespace zavli
