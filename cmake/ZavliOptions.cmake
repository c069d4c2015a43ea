# Warnings for the project's own targets, linked privately by each of them.
add_library(zavli_warnings INTERFACE)
target_compile_options(zavli_warnings INTERFACE -Wall -Wextra)

if(ZAVLI_SANITIZE)
  # The whole build, tests and third-party glue included, so that a fault is
  # caught wherever it happens.
  set(ZAVLI_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${ZAVLI_SANITIZE_FLAGS})
  add_link_options(${ZAVLI_SANITIZE_FLAGS})
endif()
