#pragma once

namespace zavli {

// `zavli_ftp --version` and `zavli_ftp --help`, the one parameter each: the
// answer goes to standard output and Status becomes the exit status (0, or 1
// when standard output could not take it). Returns false, touching nothing,
// for any other command line. From main, before anything else is done.
bool AnswerVersionOrHelp(int& Status);

}  // namespace zavli
