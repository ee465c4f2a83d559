find_package(PNG REQUIRED)
# libdeflate (libdeflate-dev) decodes the image data of plain files in one piece.
target_link_libraries(${module} PRIVATE PNG::PNG deflate)
