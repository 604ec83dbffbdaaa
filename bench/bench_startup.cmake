# Start-up and idle memory of the program, beside a minimal Qt Quick window in the same run. Runs the
# real program under the X display it is given, with the tests' tray host and private desktop.
if(TARGET norvel AND TARGET norvel_fake_sni_watcher)
  add_executable(norvel_bench_minimal_window EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/startup/MinimalWindow.cpp)
  target_link_libraries(norvel_bench_minimal_window PRIVATE Qt6::Gui Qt6::Quick)

  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
  target_sources(bench_startup PRIVATE ${PROJECT_SOURCE_DIR}/tests/app/PrivateDesktop.cpp
                                       ${PROJECT_SOURCE_DIR}/tests/app/X11Windows.cpp)
  target_include_directories(bench_startup PRIVATE ${PROJECT_SOURCE_DIR}/tests/app)
  target_link_libraries(bench_startup PRIVATE Qt6::Core Qt6::DBus Qt6::Quick PkgConfig::XCB GTest::gtest)
  add_dependencies(bench_startup norvel norvel_fake_sni_watcher norvel_bench_minimal_window)
  target_compile_definitions(bench_startup PRIVATE
      NORVEL_EXECUTABLE="$<TARGET_FILE:norvel>"
      NORVEL_SNI_WATCHER="$<TARGET_FILE:norvel_fake_sni_watcher>"
      NORVEL_MINIMAL_WINDOW="$<TARGET_FILE:norvel_bench_minimal_window>"
      NORVEL_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
else()
  set_target_properties(bench_startup PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
