find_package(JPEG REQUIRED)
target_link_libraries(${module} PRIVATE JPEG::JPEG)
# Module names have eight characters: the host loads this one as VYRIGJPG.
set_target_properties(${module} PROPERTIES OUTPUT_NAME vyrigjpg)
