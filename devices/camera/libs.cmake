# The camera module on GStreamer (model VFWCAPTURE). GStreamer cannot be unloaded and
# initialised again within a process, so the module stays loaded once it was loaded.
set(module vyrigcv1)
set(aliases)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GST IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0)
set(VYR_DEVICE_FOUND ${GST_FOUND})
function(vyr_device_link target)
  target_link_libraries(${target} PRIVATE PkgConfig::GST)
  target_link_options(${target} PRIVATE -Wl,-z,nodelete)
endfunction()
