#pragma once

#include <string>
#include <string_view>

namespace zavli {

// The files embedded into the program at build time (form descriptions,
// icons), by name. The build's generated sources register them while static
// objects are constructed, before main runs; the bytes live for the whole
// program.
void RegisterResource(const std::string& name, std::string_view bytes);

// The bytes of the resource, or an empty view while none of that name exists.
std::string_view FindResource(const std::string& name);

// Whether a resource of that name exists (an empty one included).
bool HasResource(const std::string& name);

}  // namespace zavli
