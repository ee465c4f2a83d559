find_package(GIF REQUIRED)
target_link_libraries(${module} PRIVATE GIF::GIF)
