# The libFuzzer harnesses (tests/fuzz/*_fuzz.cpp), built only in the fuzz configuration
# (scripts/build fuzz, with clang): one program per harness, run by scripts/fuzz.
if(VESMARIN_FUZZ)
  file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS tests/fuzz/*_fuzz.cpp)
  foreach(source ${FUZZ_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" name ${name})
    add_executable(fuzz-${name} ${source})
    target_link_libraries(fuzz-${name} PRIVATE suvo-app)
    target_link_options(fuzz-${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(fuzz-${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endforeach()
endif()
