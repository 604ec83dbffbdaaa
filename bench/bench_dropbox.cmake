# The Dropbox listing runs against the tests' Dropbox stand-in: both are Qt code. Without them (a
# configuration without Qt or tests) the benchmark builds empty.
if(TARGET norvel_transport AND TARGET norvel_test_support_qt)
  target_link_libraries(${name} PRIVATE norvel_transport norvel_test_support_qt)
  target_compile_definitions(${name} PRIVATE NORVEL_BENCH_DROPBOX=1)
endif()
