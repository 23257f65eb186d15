# The shared Orthanc: started before the tests that need it, stopped by its
# process id after them. Its state file tells those tests where it listens.
set(VELMORA_ORTHANC_STATE "${CMAKE_BINARY_DIR}/orthanc_fixture/state.json")
add_executable(orthanc_fixture "${CMAKE_SOURCE_DIR}/tests/services/orthanc_fixture.cpp")
target_link_libraries(orthanc_fixture PRIVATE velmora_test_support)

add_test(NAME orthanc_fixture_start COMMAND orthanc_fixture start "${VELMORA_ORTHANC_STATE}")
add_test(NAME orthanc_fixture_stop COMMAND orthanc_fixture stop "${VELMORA_ORTHANC_STATE}")
set_tests_properties(orthanc_fixture_start PROPERTIES FIXTURES_SETUP orthanc TIMEOUT 120)
set_tests_properties(orthanc_fixture_stop PROPERTIES FIXTURES_CLEANUP orthanc TIMEOUT 60)

# Tests that talk to the shared Orthanc.
set(VELMORA_ORTHANC_TESTS tst_orthanc_service)
foreach(t IN LISTS VELMORA_ORTHANC_TESTS)
  if(TEST ${t})
    set_tests_properties(${t} PROPERTIES FIXTURES_REQUIRED orthanc)
    set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT "VELMORA_ORTHANC_STATE=${VELMORA_ORTHANC_STATE}")
  endif()
endforeach()
