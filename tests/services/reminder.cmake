# A reminder in a process of its own, for the tests that move its wall clock with libfaketime.
add_executable(norvel_reminder_probe ${CMAKE_CURRENT_SOURCE_DIR}/reminder/ReminderProbe.cpp)
target_link_libraries(norvel_reminder_probe PRIVATE norvel_services Qt6::Gui Qt6::DBus)
target_include_directories(norvel_reminder_probe PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_dependencies(norvel_services_tests norvel_reminder_probe)
target_compile_definitions(norvel_services_tests PRIVATE
    NORVEL_REMINDER_PROBE="$<TARGET_FILE:norvel_reminder_probe>"
    NORVEL_LIBFAKETIME="/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/faketime/libfaketime.so.1")
