if(TRELVANE_SANITIZE)
  string(REPLACE "," ";" _trelvane_sanitizers "${TRELVANE_SANITIZE}")
  set(_flags -fsanitize=${TRELVANE_SANITIZE} -fno-omit-frame-pointer)
  if("undefined" IN_LIST _trelvane_sanitizers)
    # Undefined behaviour fails the test instead of printing and going on.
    list(APPEND _flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_flags})
  add_link_options(-fsanitize=${TRELVANE_SANITIZE})
  # The version script would hide the sanitizer runtime's interceptors.
  set(TRELVANE_SANITIZED ON)
endif()
