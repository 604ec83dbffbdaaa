if(TARGET norvel_library)
  target_link_libraries(${name} PRIVATE norvel_library)
  # An import's planning, beside the edits.
  if(TARGET norvel_exchange)
    target_link_libraries(${name} PRIVATE norvel_exchange)
  endif()
else()
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
