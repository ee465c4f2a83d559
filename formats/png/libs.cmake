find_package(PNG REQUIRED)
target_link_libraries(${module} PRIVATE PNG::PNG)
