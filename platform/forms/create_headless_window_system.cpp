#include "platform/forms/headless_window_system.h"

namespace zavli {

// The build without a display system (ZAVLI_WINDOW off): every run is
// headless, whatever it wanted.
std::unique_ptr<TWindowSystem> CreateWindowSystem(bool) { return std::make_unique<THeadlessWindowSystem>(); }

}  // namespace zavli
