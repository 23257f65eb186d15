# The C-MOVE receiver listens on the fixed port 11113: tests that use it must
# not run at the same time as each other.
if(TEST tst_retrieve_operations)
  set_tests_properties(tst_retrieve_operations PROPERTIES RESOURCE_LOCK port_11113)
endif()
