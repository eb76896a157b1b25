option(STROVANE_WARNINGS_AS_ERRORS "Fail the build on any compiler warning (CI turns this on)" OFF)
option(STROVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer; any report ends the program" OFF)
option(STROVANE_FUZZ "Build the fuzzers with clang's libFuzzer (and the sanitizers), and only what they need" OFF)

# Settings every target of the project gets; kept per target rather than per directory.
# TEST: tests may write string literals as QStrings and join byte arrays with a plain +.
function(strovane_target_defaults target)
  cmake_parse_arguments(ARG "TEST" "" "" ${ARGN})
  if(NOT ARG_TEST)
    target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII QT_USE_QSTRINGBUILDER)
  endif()
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_TO_ASCII
    QT_NO_KEYWORDS
    QT_NO_CONTEXTLESS_CONNECT
    QT_NO_URL_CAST_FROM_STRING)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
  if(STROVANE_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(STROVANE_SANITIZE OR STROVANE_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(STROVANE_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
