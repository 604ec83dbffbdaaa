target_link_libraries(${name} PRIVATE norvel_exchange_clients)
