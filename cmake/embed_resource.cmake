# Run as a script by zavli_embed_resource: writes OUTPUT, a C++ source that
# holds the bytes of INPUT and registers them as resource NAME.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes to a line keeps the generated file readable in an editor.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.
#include <string_view>

#include \"platform/vcl/resources.h\"

namespace {

// One byte more than the file, so that an empty file still gives an array.
const unsigned char kBytes[] = {
  ${bytes}0x00};

[[maybe_unused]] const bool kRegistered = (zavli::RegisterResource(
    \"${NAME}\", std::string_view(reinterpret_cast<const char*>(kBytes), ${size})), true);

}  // namespace
")
