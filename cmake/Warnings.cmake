# Warnings for our own code; -Werror only where asked, so a new compiler
# cannot break a user's build.
option(TRELVANE_WERROR "Treat warnings as errors" OFF)
add_compile_options(-Wall -Wextra)
if(TRELVANE_WERROR)
  add_compile_options(-Werror)
endif()
