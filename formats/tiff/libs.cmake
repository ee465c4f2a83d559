find_package(TIFF REQUIRED)
target_link_libraries(${module} PRIVATE TIFF::TIFF)
# Module names have eight characters: the host loads this one as VYRIGTIF.
set_target_properties(${module} PROPERTIES OUTPUT_NAME vyrigtif)
