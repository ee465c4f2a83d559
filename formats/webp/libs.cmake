find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
target_link_libraries(${module} PRIVATE PkgConfig::WEBP)
# Module names have eight characters: the host loads this one as VYRIGWBP.
set_target_properties(${module} PROPERTIES OUTPUT_NAME vyrigwbp)
