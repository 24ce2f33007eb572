# The warning set of the project's own targets, per compiler. Third-party code
# (system headers, Google Test, the libraries) keeps its own; only the flags
# that the whole tree compiles clean under are here, so a new warning is news.

set(cmtjoin_warning_flags
  -Wall -Wextra -Wpedantic
  -Wconversion
  -Wnon-virtual-dtor -Woverloaded-virtual -Wsuggest-override
  -Wnull-dereference
  -Wdouble-promotion -Wfloat-equal
  -Wcast-align
  -Wimplicit-fallthrough -Wmisleading-indentation
  -Wextra-semi -Wzero-as-null-pointer-constant -Wredundant-decls
  -Wundef
  # The console layer re-encodes each format before printing it, so its
  # formats reach printf through a variable by design.
  -Wformat=2 -Wno-format-nonliteral)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND cmtjoin_warning_flags
    -Wduplicated-cond -Wduplicated-branches -Wlogical-op -Wdeprecated-copy-dtor)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Clang's -Wconversion takes -Wsign-conversion along, which the
  # benchmarks' iteration counts do not pass yet; GCC keeps them apart.
  list(APPEND cmtjoin_warning_flags -Wno-sign-conversion
    -Wcomma -Wunreachable-code -Wloop-analysis -Wconditional-uninitialized
    -Wextra-semi-stmt -Wmissing-variable-declarations -Wdeprecated
    -Winconsistent-missing-destructor-override)
endif()
if(CMTJOIN_WERROR)
  list(APPEND cmtjoin_warning_flags -Werror)
endif()

# Gives `target` the project's warning set.
function(cmtjoin_warnings target)
  target_compile_options(${target} PRIVATE ${cmtjoin_warning_flags})
endfunction()
