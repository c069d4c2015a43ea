/*
 * Opens the X11 window system when a window is wanted, and falls back to the headless one
 * otherwise or if that yields null.
 */
#include "platform/forms/headless_window_system.h"
#include "platform/x11/x11_window_system.h"

namespace zavli {

std::unique_ptr<TWindowSystem> CreateWindowSystem(bool windowWanted) {
  if (windowWanted) {
    if (std::unique_ptr<TX11WindowSystem> x11 = TX11WindowSystem::Open()) return x11;
  }
  return std::make_unique<THeadlessWindowSystem>();
}

}  // namespace zavli
