# vostra_seeded_fuzz(NAME SOURCE SEEDS LIBS...): a fuzz target over a folder
# of seeds. A libFuzzer binary where the compiler has libFuzzer, elsewhere
# the seeded driver with the target's kSeededFuzzMix. Run it longer with
# FUZZ_RUNS=<n> (driver) or -runs=<n> (libFuzzer).
include(${CMAKE_CURRENT_LIST_DIR}/have_libfuzzer.cmake)

function(vostra_seeded_fuzz name source seeds)
  if(VOSTRA_HAVE_LIBFUZZER)
    add_executable(${name} ${source})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${name} COMMAND ${name} -runs=3000 -seed=1 ${seeds})
  else()
    add_executable(${name} ${source} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/seeded_driver.cpp)
    target_compile_definitions(${name} PRIVATE VOSTRA_FUZZ_SEEDS="${seeds}")
    add_test(NAME ${name} COMMAND ${name})
  endif()
  target_link_libraries(${name} PRIVATE ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
