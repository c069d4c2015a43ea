#pragma once

namespace zavli {

// Whether Fd is a terminal (a tty or a pseudo-terminal), not a file, a pipe
// or /dev/null.
bool IsTerminal(int Fd);

// The width in columns of the terminal on Fd, asked anew on every call so
// that a resized window is followed; 0 when Fd is no terminal or the
// terminal does not say.
int TerminalColumns(int Fd);

}  // namespace zavli
