# libFuzzer targets of the transport and the relay (clang 14): included from fuzz/CMakeLists.txt.
#   build/<fuzz>/fuzz/transport_frames_fuzz -max_total_time=60
foreach(_fuzz transport_frames_fuzz relay_frames_fuzz)
  add_executable(${_fuzz} "${CMAKE_CURRENT_LIST_DIR}/${_fuzz}.cpp")
  tetrad_warnings(${_fuzz})
  target_compile_options(${_fuzz} PRIVATE -fsanitize=fuzzer,address)
  target_link_options(${_fuzz} PRIVATE -fsanitize=fuzzer,address)
endforeach()
target_link_libraries(transport_frames_fuzz PRIVATE tetrad_transport)
target_link_libraries(relay_frames_fuzz PRIVATE tetrad_transport tetrad_relay_token)
# A short run of each in the test suite of a fuzzing build; longer runs by hand as above.
foreach(_fuzz transport_frames_fuzz relay_frames_fuzz)
  add_test(NAME ${_fuzz}_brief COMMAND ${_fuzz} -max_total_time=10)
endforeach()
