#pragma once

#include <string>
#include <string_view>

namespace zavli {

// The hidden name an upload is stored under until it is whole and checked:
// ".NAME.zavli-TAG" in the remote folder of Name ("in/.sales.csv.zavli-TAG"
// for "in/sales.csv"), so that a poller that takes every file of the folder
// skips it and a rename within the folder puts it in place.
std::string TemporaryRemoteName(std::string_view Name, std::string_view Tag);

// Six random letters and digits, so that runs that upload the same name at
// once never share a temporary file.
std::string RandomTemporaryTag();

}  // namespace zavli
