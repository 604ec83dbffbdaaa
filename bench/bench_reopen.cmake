# Reopening the running program's windows, beside a minimal Qt Quick window's first frame in the same run.
# The minimal window is made by the start benchmark, under the same condition.
if(TARGET norvel AND TARGET norvel_fake_sni_watcher)
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
  target_sources(bench_reopen PRIVATE ${PROJECT_SOURCE_DIR}/tests/app/PrivateDesktop.cpp
                                      ${PROJECT_SOURCE_DIR}/tests/app/X11Windows.cpp)
  target_include_directories(bench_reopen PRIVATE ${PROJECT_SOURCE_DIR}/tests/app)
  target_link_libraries(bench_reopen PRIVATE Qt6::Core Qt6::DBus Qt6::Network Qt6::Quick PkgConfig::XCB GTest::gtest)
  add_dependencies(bench_reopen norvel norvel_bench_minimal_window)
  target_compile_definitions(bench_reopen PRIVATE
      NORVEL_EXECUTABLE="$<TARGET_FILE:norvel>"
      NORVEL_MINIMAL_WINDOW="$<TARGET_FILE:norvel_bench_minimal_window>"
      NORVEL_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
else()
  set_target_properties(bench_reopen PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
