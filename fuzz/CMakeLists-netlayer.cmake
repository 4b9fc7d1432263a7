# The netlayer message decoder and the layer's handling of a peer's frames. Included by
# fuzz/CMakeLists.txt in a clang build; seeds in fuzz/corpus/netlayer_messages.
add_executable(netlayer_messages_fuzz "${CMAKE_CURRENT_LIST_DIR}/netlayer_messages_fuzz.cpp")
target_link_libraries(netlayer_messages_fuzz PRIVATE tetrad_netlayer)
target_compile_options(netlayer_messages_fuzz PRIVATE -fsanitize=fuzzer,address)
target_link_options(netlayer_messages_fuzz PRIVATE -fsanitize=fuzzer,address)
tetrad_warnings(netlayer_messages_fuzz)
