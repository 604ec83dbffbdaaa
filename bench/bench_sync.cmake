# The first pass after a start also runs as the program runs it, on the journal library with its
# pictures on disk: that needs the Qt layers. Without them the benchmark keeps its in-memory runs.
if(TARGET norvel_library AND TARGET norvel_transport)
  target_link_libraries(${name} PRIVATE norvel_library norvel_transport)
  target_compile_definitions(${name} PRIVATE NORVEL_BENCH_LIBRARY=1)
endif()
