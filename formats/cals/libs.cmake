find_package(TIFF REQUIRED)
target_link_libraries(${module} PRIVATE TIFF::TIFF)
# Module names have eight characters (VYRIGCAL is the catalog link module): this one is VYRIGCLS.
set_target_properties(${module} PROPERTIES OUTPUT_NAME vyrigcls)
