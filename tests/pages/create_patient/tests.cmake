# The create-patient page against the real plug-in and the shared Orthanc.
if(TEST tst_create_patient_e2e)
  set_tests_properties(tst_create_patient_e2e PROPERTIES FIXTURES_REQUIRED orthanc)
  set_property(TEST tst_create_patient_e2e APPEND PROPERTY ENVIRONMENT
    "VELMORA_ORTHANC_STATE=${CMAKE_BINARY_DIR}/orthanc_fixture/state.json")
endif()
