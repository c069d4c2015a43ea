#pragma once

#include <string>

namespace zavli {

// The program's parameters, set once from main's argv before anything reads
// them. Arguments that are empty are skipped, as the class library's
// command-line splitter skips a pair of quotes with nothing between them: an
// empty parameter cannot be passed and the ones after it move up by one. Any
// other argument is taken as it stands, with no length limit.
void SetCommandLine(int argc, char** argv);

// The number of parameters, parameter 0 not counted.
int ParamCount();

// Parameter `index`; ParamStr(0) is the real path of the executable (from
// /proc/self/exe, falling back on argv[0]). "" for an index out of range.
std::string ParamStr(int index);

// Overwrites the bytes of parameter `index` in the process's own argv, so
// that /proc/<pid>/cmdline and ps no longer show it; ParamStr keeps returning
// the text read before. For secrets such as a password.
void HideParamInProcessList(int index);

}  // namespace zavli
