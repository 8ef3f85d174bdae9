# One CTest entry per test source file, for test programs that run under an
# emulator. Discovering every test by running the program costs one start of
# the emulator per test (wine takes a good part of a second each); one run
# per file keeps the Windows suite to a few dozen starts.
#
# The suites a file defines are read from its TEST/TEST_F/TEST_P/TYPED_TEST
# lines and turned into a --gtest_filter. A last entry runs whatever no file
# filter caught (tests made by helper macros), so nothing is left out.

function(orvo_add_tests_per_file target)
  set(all_patterns "")
  foreach(source IN LISTS ARGN)
    file(STRINGS "${source}" lines
      REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\(")
    set(patterns "")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^[ \t]*([A-Z_]+)[ \t]*\\([ \t]*([A-Za-z_][A-Za-z0-9_]*)")
        continue()
      endif()
      set(macro "${CMAKE_MATCH_1}")
      set(suite "${CMAKE_MATCH_2}")
      if(macro STREQUAL "TEST_P")
        # Value-parameterized: Prefix/Suite.Name/N, or Suite.Name/N when
        # instantiated without a prefix.
        list(APPEND patterns "${suite}.*" "*/${suite}.*")
      elseif(macro STREQUAL "TYPED_TEST")
        list(APPEND patterns "${suite}/*")
      elseif(macro STREQUAL "TYPED_TEST_P")
        list(APPEND patterns "*/${suite}/*")
      else()
        list(APPEND patterns "${suite}.*")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES patterns)
    if(NOT patterns)
      continue()
    endif()
    list(APPEND all_patterns ${patterns})
    get_filename_component(name "${source}" NAME_WE)
    list(JOIN patterns ":" filter)
    add_test(NAME ${name}
      COMMAND ${target} --gtest_filter=${filter} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  endforeach()
  list(REMOVE_DUPLICATES all_patterns)
  list(JOIN all_patterns ":" caught)
  add_test(NAME unlisted_tests
    COMMAND ${target} --gtest_filter=*-${caught} --gtest_color=no)
  set_tests_properties(unlisted_tests PROPERTIES TIMEOUT 600)
endfunction()
