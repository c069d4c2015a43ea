# zavli_embed_resource(<target> NAME <resource name> FILE <file>)
# Turns the file into a C++ array at build time and adds a source to <target>
# that registers it under the name (platform/vcl/resources.h), so that the
# executable carries its own resources. <target> should be an OBJECT library
# or an executable: the registration runs from a static object, which a
# static archive would drop when nothing refers to it.
set(_zavli_embed_script ${CMAKE_CURRENT_LIST_DIR}/embed_resource.cmake)

function(zavli_embed_resource target)
  cmake_parse_arguments(ARG "" "NAME;FILE" "" ${ARGN})
  get_filename_component(input ${ARG_FILE} ABSOLUTE)
  string(MAKE_C_IDENTIFIER "${ARG_NAME}" symbol)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAME=${ARG_NAME} -P ${_zavli_embed_script}
    DEPENDS ${input} ${_zavli_embed_script}
    COMMENT "Embedding ${ARG_FILE} as resource ${ARG_NAME}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
