option(STROVANE_WARNINGS_AS_ERRORS "Fail the build on any compiler warning (CI turns this on)" OFF)
option(STROVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer; any report ends the program" OFF)
option(STROVANE_FUZZ "Build the fuzzers too, with clang's libFuzzer (and the sanitizers); the code they reach is built with
  the fuzzers' coverage instrumentation, which the tests of the same tree run with as well" OFF)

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
    # What a test measures of its own memory means little under AddressSanitizer, which keeps freed memory back.
    target_compile_definitions(${target} PRIVATE STROVANE_SANITIZED)
  endif()
  if(STROVANE_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE ${STROVANE_MOC})
  # A test is compiled to run its cases, not to be fast: less optimisation and line tables only build it in half the
  # time. The sanitizer tree is built so throughout, as the sanitizers' own advice has it; its tests and fuzzers, whose
  # own code only drives and waits, without optimisation or line tables at all, which builds them in half the time (a
  # sanitizer's report still names their functions, and a failed check its file and line).
  if(ARG_TEST AND (STROVANE_SANITIZE OR STROVANE_FUZZ))
    target_compile_options(${target} PRIVATE -O0 -g0)
  elseif(ARG_TEST OR STROVANE_SANITIZE OR STROVANE_FUZZ)
    target_compile_options(${target} PRIVATE -O1 -g1)
  endif()
  # A library's sources are compiled together, so that the headers they share are read once.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
  endif()
endfunction()

# The Qt and standard headers most sources of a kind of target include (tests, widget tests, benchmarks), compiled
# once into a target of the same flags and reused by every target of that kind (strovane_use_precompiled_headers).
# Defined in the folder of the targets that use it, which share the macros Qt's test library defines per folder.
#   strovane_precompiled_headers(NAME [TEST] LIBS ... HEADERS ...)
function(strovane_precompiled_headers name)
  cmake_parse_arguments(ARG "TEST" "" "LIBS;HEADERS" ${ARGN})
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp)
  if(ARG_TEST)
    strovane_target_defaults(${name} TEST)
  else()
    strovane_target_defaults(${name})
  endif()
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

function(strovane_use_precompiled_headers target from)
  if(TARGET ${from})
    target_precompile_headers(${target} REUSE_FROM ${from})
    # The moc file list of a test is empty (its class is moc'ed into the test's own source); loading the headers for
    # it cost more than a second a target.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
                                TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()
