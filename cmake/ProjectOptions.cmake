# The reports must be identical to the last bit on every machine: no
# contraction into FMA, no fast-math, no host-specific instruction set. These
# flags travel with the code: every core library links them PUBLIC (the
# header-only quadrature as an interface), so whatever compiles its headers
# or inline functors gets them too.
add_library(polychoric_fp_strict INTERFACE)
add_library(polychoric::fp_strict ALIAS polychoric_fp_strict)
target_compile_options(polychoric_fp_strict INTERFACE $<$<CXX_COMPILER_ID:GNU,Clang>:-ffp-contract=off -fno-fast-math>)

# Flags every target links PRIVATE: the strict floating point again, and the warnings.
add_library(polychoric_options INTERFACE)
add_library(polychoric::options ALIAS polychoric_options)
target_link_libraries(polychoric_options INTERFACE polychoric_fp_strict)
target_compile_options(polychoric_options INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic>
  # GCC 12 warns wrongly about std::string concatenation (bug 105329).
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)

# Sanitizer builds: -DPOLYCHORIC_SANITIZE=address,undefined or =thread.
set(POLYCHORIC_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined or thread)")
if(POLYCHORIC_SANITIZE)
  target_compile_options(polychoric_options INTERFACE
    -fsanitize=${POLYCHORIC_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(polychoric_options INTERFACE -fsanitize=${POLYCHORIC_SANITIZE})
endif()

# Fuzzing with libFuzzer (clang): the libraries are instrumented, the fuzz
# targets link the fuzzer's main.
option(POLYCHORIC_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(POLYCHORIC_FUZZ)
  target_compile_options(polychoric_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(polychoric_options INTERFACE -fsanitize=address,undefined)
endif()

# A test's timeout is about ten times what it takes in a release build; the
# sanitizers' builds run up to ten times slower. Labels say what a test needs
# or exercises: threaded (its code runs on several threads: ThreadSanitizer
# runs these), mpi, gui, root (runs differently as root) and slow.
if(POLYCHORIC_SANITIZE)
  set(POLYCHORIC_TIMEOUT_SCALE 10)
else()
  set(POLYCHORIC_TIMEOUT_SCALE 1)
endif()
function(polychoric_test_properties test)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS" ${ARGN})
  math(EXPR timeout "${T_TIMEOUT} * ${POLYCHORIC_TIMEOUT_SCALE}")
  set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout})
  if(T_LABELS)
    set_tests_properties(${test} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# The Python interpreter of the module, its tests and the test scripts that
# write files with pandas: Debian's, whose packages scripts/setup installs,
# unless -DPOLYCHORIC_PYTHON names another (scripts/test reads it from here).
if(EXISTS /usr/bin/python3)
  set(python_default /usr/bin/python3)
else()
  find_program(python_default NAMES python3 python)
endif()
set(POLYCHORIC_PYTHON "${python_default}" CACHE FILEPATH "Python interpreter of the module and the tests")
