# Presentation states between the viewer and the shared Orthanc, through the real plug-in.
if(TEST tst_viewer_gsps_orthanc)
  set_tests_properties(tst_viewer_gsps_orthanc PROPERTIES FIXTURES_REQUIRED orthanc)
  set_property(TEST tst_viewer_gsps_orthanc APPEND PROPERTY ENVIRONMENT
    "VELMORA_ORTHANC_STATE=${CMAKE_BINARY_DIR}/orthanc_fixture/state.json")
endif()
