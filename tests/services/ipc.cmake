# A second process for the single-instance tests: forwards a launch's request, or runs a primary
# that reports every request it receives on standard output.
add_executable(norvel_ipc_probe ${CMAKE_CURRENT_SOURCE_DIR}/ipc/IpcProbe.cpp)
target_link_libraries(norvel_ipc_probe PRIVATE norvel_services Qt6::Core Qt6::Network)
target_include_directories(norvel_ipc_probe PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_dependencies(norvel_services_tests norvel_ipc_probe)
target_compile_definitions(norvel_services_tests PRIVATE NORVEL_IPC_PROBE="$<TARGET_FILE:norvel_ipc_probe>")
