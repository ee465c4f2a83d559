# The scanner module on SANE. The generic acquisition model TWAIN loads vyrigstw; the
# scanner families with a SANE backend answer under their own names too.
set(module vyrigstw)
set(aliases vyrigshp vyrigsfj vyrigsep vyrigsca vyrigsbr vyrigste)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SANE IMPORTED_TARGET sane-backends)
set(VYR_DEVICE_FOUND ${SANE_FOUND})
function(vyr_device_link target)
  target_link_libraries(${target} PRIVATE PkgConfig::SANE)
  # SANE stays started for the life of the process, so the module stays loaded.
  target_link_options(${target} PRIVATE -Wl,-z,nodelete)
endfunction()
