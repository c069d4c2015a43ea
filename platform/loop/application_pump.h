#pragma once

namespace zavli {

// The application's message processing, shared by the application object and
// by the components that wait inside a nested loop (the blocking FTP calls):
// it dispatches everything pending on the calling thread's loop without
// blocking, and a quit message it takes sets the application's terminated
// flag. It is the only pump that turns a quit message into that flag.
void ApplicationProcessMessages();
bool ApplicationTerminated();
void SetApplicationTerminated(bool terminated);

}  // namespace zavli
