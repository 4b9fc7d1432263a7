# The netlayer message decoder and the layer's handling of a peer's frames. Included by
# fuzz/CMakeLists.txt in a clang build. Seeds live in fuzz/corpus/netlayer_messages; the fuzzer
# writes what it finds into the build tree only, so the seeds stay as committed.
add_executable(netlayer_messages_fuzz "${CMAKE_CURRENT_LIST_DIR}/netlayer_messages_fuzz.cpp")
target_link_libraries(netlayer_messages_fuzz PRIVATE tetrad_netlayer)
target_compile_options(netlayer_messages_fuzz PRIVATE -fsanitize=fuzzer,address)
target_link_options(netlayer_messages_fuzz PRIVATE -fsanitize=fuzzer,address)
tetrad_warnings(netlayer_messages_fuzz)

set(NETLAYER_FUZZ_SECONDS 10 CACHE STRING "How long the test command fuzzes the netlayer messages")
set(_netlayer_found "${CMAKE_CURRENT_BINARY_DIR}/corpus/netlayer_messages")
file(MAKE_DIRECTORY "${_netlayer_found}")
add_test(NAME netlayer_messages_fuzz
  COMMAND netlayer_messages_fuzz "${_netlayer_found}"
    "${CMAKE_CURRENT_LIST_DIR}/corpus/netlayer_messages"
    -max_total_time=${NETLAYER_FUZZ_SECONDS} -max_len=4096 -timeout=10)
