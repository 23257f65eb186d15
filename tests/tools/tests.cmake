# The demo PACS test runs the seeding tool and preloads the loopback shim.
if(TEST tst_demo_pacs)
  add_dependencies(tst_demo_pacs velmora-demo-seed velmora-loopback-bind)
endif()
