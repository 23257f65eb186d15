# The PACS browser against the real plug-in and the shared Orthanc.
if(TEST tst_gallery_orthanc)
  set_tests_properties(tst_gallery_orthanc PROPERTIES FIXTURES_REQUIRED orthanc)
  set_property(TEST tst_gallery_orthanc APPEND PROPERTY ENVIRONMENT
    "VELMORA_ORTHANC_STATE=${CMAKE_BINARY_DIR}/orthanc_fixture/state.json")
endif()
# Sending and importing local files against the real plug-in and the shared Orthanc.
if(TEST tst_gallery_import_orthanc)
  set_tests_properties(tst_gallery_import_orthanc PROPERTIES FIXTURES_REQUIRED orthanc)
  set_property(TEST tst_gallery_import_orthanc APPEND PROPERTY ENVIRONMENT
    "VELMORA_ORTHANC_STATE=${CMAKE_BINARY_DIR}/orthanc_fixture/state.json")
endif()
# Viewing and saving series against Orthancs of its own; the C-MOVE way
# receives on the fixed port 11113.
if(TEST tst_gallery_series_orthanc)
  set_tests_properties(tst_gallery_series_orthanc PROPERTIES RESOURCE_LOCK port_11113)
endif()
# Against a hierarchical dcmqrscp; its C-MOVE way receives on 11113 too.
if(TEST tst_strict_archive)
  set_tests_properties(tst_strict_archive PROPERTIES RESOURCE_LOCK port_11113)
endif()
