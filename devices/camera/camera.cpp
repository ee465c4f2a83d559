// The camera device module on GStreamer: one frame of a video source becomes an RGBA 24
// image.
//
// Option words (from the read's option text):
//   CAMDEV=/dev/videoN    a V4L2 camera (default: the first /dev/video device there is)
//   PIPELINE='SOURCE prop=value ...'
//                         any one GStreamer source element with its properties in place of
//                         the camera, e.g. 'videotestsrc pattern=ball'; quote it to keep its
//                         case. Only a source element is taken: no chain of elements, so the
//                         text cannot make the module write anywhere.
//   SIZE=WxH              the frame size asked of the source (default: the source's own)
//   TIMEOUT=seconds       how long to wait for the frame (default 10)
#include <ctype.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <initializer_list>
#include <stdio.h>
#include <sys/stat.h>

#include "device_image.h"

namespace {

// Logs the reason and hands back IMG_E_BADDEVICE, so a caller in capture can return it directly.
// source_from_text uses it for the message alone and signals failure with a null pointer.
int32_t no_picture(const char* why) {
  fm::log("%1zThe camera gives no picture: %s.", why);
  return IMG_E_BADDEVICE;
}

// GStreamer objects of one grab, released on every path out.
struct grab {
  // Both pointers start null, so a return at any stage releases just what exists by then.
  // GStreamer wants a pipeline brought to the NULL state before its last reference goes, which
  // also stops its streaming threads; unreferencing alone would not do.
  GstElement* pipeline = nullptr;
  GstSample* sample = nullptr;
  ~grab() {
    if (sample) gst_sample_unref(sample);
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
  }
};

// The first /dev/videoN that is a character device.
bool first_camera(char* path, size_t size) {
  // Tries numbers 0 to 63 in order, so the lowest one present wins, gaps included. The node is
  // only looked up with stat, not opened, so a camera that is busy is found here and fails later,
  // when the pipeline starts.
  for (int n = 0; n < 64; ++n) {
    snprintf(path, size, "/dev/video%d", n);
    struct stat st;
    if (stat(path, &st) == 0 && S_ISCHR(st.st_mode)) return true;
  }
  return false;
}

bool camera_path_ok(const char* p) {
  // The prefix is 10 characters long and at least one digit must follow, with nothing but digits
  // after it: /dev/video0 passes, while /dev/video and /dev/video0/x do not.
  if (strncmp(p, "/dev/video", 10) != 0 || !p[10]) return false;
  for (const char* q = p + 10; *q; ++q)
    if (!isdigit(static_cast<unsigned char>(*q))) return false;
  return true;
}

// Works in place. The cast to unsigned char is needed because tolower is undefined for negative
// values, which a plain char can hold.
void lower(char* s) {
  for (; *s; ++s) *s = static_cast<char>(tolower(static_cast<unsigned char>(*s)));
}

// One source element from "factory prop=value ...". Null (and a message) when the text is
// not one source element or a property does not take its value.
GstElement* source_from_text(char* text) {
  // The test covers the whole text, so an exclamation mark inside a property value is refused too.
  if (strchr(text, '!')) {
    no_picture("PIPELINE= takes one source element, not a chain of elements");
    return nullptr;
  }
  char* save = nullptr;
  // strtok_r cuts the caller's buffer in place, and factory_name keeps pointing into it for the
  // later messages. Words end at each blank or tab, so a property value cannot contain one.
  char* factory_name = strtok_r(text, " \t", &save);
  if (!factory_name) {
    no_picture("PIPELINE= names no element");
    return nullptr;
  }
  lower(factory_name);
  GstElementFactory* factory = gst_element_factory_find(factory_name);
  if (!factory) {
    fm::log("%1zThe camera gives no picture: GStreamer has no element %s.", factory_name);
    return nullptr;
  }
  // The class string belongs to the factory, so it is examined, and the element made, before the
  // factory reference is dropped. An element of another class is never created.
  const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
  const bool source = klass && strstr(klass, "Source");
  GstElement* e = source ? gst_element_factory_create(factory, nullptr) : nullptr;
  gst_object_unref(factory);
  if (!source) {
    fm::log("%1zThe camera gives no picture: %s is not a source element.", factory_name);
    return nullptr;
  }
  if (!e) {
    no_picture("the source element cannot be made");
    return nullptr;
  }
  // Properties are set in the order written, so a repeated one ends with its last value. Each
  // failure drops the half-configured element, since the caller gets null and could not release
  // it.
  for (char* word = strtok_r(nullptr, " \t", &save); word; word = strtok_r(nullptr, " \t", &save)) {
    char* eq = strchr(word, '=');
    // Both sides must be non-empty. The split is at the first equals sign, so a=b=c gives property
    // a the value b=c. The word is still uncut here, so the message shows it in full.
    if (!eq || eq == word || !eq[1]) {
      fm::log("%1zThe camera gives no picture: %s is not property=value.", word);
      gst_object_unref(e);
      return nullptr;
    }
    *eq = '\0';
    lower(word);
    GParamSpec* prop = g_object_class_find_property(G_OBJECT_GET_CLASS(e), word);
    if (!prop || !(prop->flags & G_PARAM_WRITABLE)) {
      fm::log("%1zThe camera gives no picture: %s has no property %s.", factory_name, word);
      gst_object_unref(e);
      return nullptr;
    }
    // Enumerations and booleans are named in lower case by GStreamer.
    if (G_IS_PARAM_SPEC_ENUM(prop) || G_IS_PARAM_SPEC_FLAGS(prop) ||
        G_IS_PARAM_SPEC_BOOLEAN(prop))
      lower(eq + 1);
    // The text is parsed into a value of the property's own type, so one path serves numbers,
    // booleans, enumerations and strings. The property is set only if parsing worked, and the
    // value is unset either way.
    GValue v = G_VALUE_INIT;
    g_value_init(&v, prop->value_type);
    const bool ok = gst_value_deserialize(&v, eq + 1);
    if (ok) g_object_set_property(G_OBJECT(e), word, &v);
    g_value_unset(&v);
    if (!ok) {
      fm::log("%1zThe camera gives no picture: %s=%s is not a value of that property.", word,
              eq + 1);
      gst_object_unref(e);
      return nullptr;
    }
  }
  return e;
}

// Leaves 0 by 0 when SIZE is absent, which capture takes as no size asked for. For 640x480 the
// first pattern stops at the small x after one number, and the second reads the text again from
// its start. %n then gives 7, the end of the text; with 640x480p a p would stand there and the
// size is refused.
int32_t parse_size(const char* options, int* w, int* h) {
  char text[32];
  *w = *h = 0;
  if (!fm::find_option(options, "SIZE", text, sizeof text)) return 0;
  int used = 0;
  if (sscanf(text, "%dX%d%n", w, h, &used) != 2 || text[used] || *w < 1 || *h < 1 ||
      *w > 32767 || *h > 32767) {
    if (sscanf(text, "%dx%d%n", w, h, &used) != 2 || text[used] || *w < 1 || *h < 1 ||
        *w > 32767 || *h > 32767) {
      fm::log("%1zSIZE=%s is not WIDTHxHEIGHT with each from 1 to 32767.", text);
      return IMG_E_BADVALUE;
    }
  }
  return 0;
}

// The reason the pipeline gave, if it posted an error.
void log_bus_error(GstElement* pipeline) {
  // The pop does not wait: it takes an error already posted, discarding other messages before it.
  // With none there, the failure is reported as a missing frame. The bus and the message are
  // references held here and must be released.
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* msg = bus ? gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR) : nullptr;
  if (msg) {
    GError* err = nullptr;
    gst_message_parse_error(msg, &err, nullptr);
    fm::log("%1zThe camera gives no picture: %s.", err ? err->message : "GStreamer failed");
    if (err) g_error_free(err);
    gst_message_unref(msg);
  } else {
    no_picture("no frame came in time");
  }
  if (bus) gst_object_unref(bus);
}

// Checks the options first, then builds source, videoconvert, videoscale, capsfilter and appsink,
// pulls one sample and copies it into a new image. GStreamer's initialisation may be repeated, so
// each read can call it.
int32_t capture(img_record** out, img_allocator* a, loc_handle* h) {
  GError* err = nullptr;
  if (!gst_init_check(nullptr, nullptr, &err)) {
    fm::log("%1zThe camera gives no picture: GStreamer cannot start (%s).",
            err ? err->message : "no reason given");
    if (err) g_error_free(err);
    return IMG_E_BADDEVICE;
  }
  int want_w = 0, want_h = 0;
  if (const int32_t rc = parse_size(h->options, &want_w, &want_h)) return rc;
  long timeout = 10;
  if (!dev::int_option(h->options, "TIMEOUT", 1, 3600, 10, &timeout)) return IMG_E_BADVALUE;

  grab g;
  // Until it is added to the pipeline, src is not covered by the grab's cleanup, so an early
  // return in between has to release it by hand.
  GstElement* src = nullptr;
  char text[1024];
  // PIPELINE takes precedence: when it is given, CAMDEV is not looked at.
  if (fm::find_option(h->options, "PIPELINE", text, sizeof text)) {
    src = source_from_text(text);
    if (!src) return IMG_E_BADDEVICE;
  } else {
    char path[64];
    if (fm::find_option(h->options, "CAMDEV", path, sizeof path)) {
      if (!camera_path_ok(path)) {
        fm::log("%1zCAMDEV=%s is not a camera device (/dev/videoN).", path);
        return IMG_E_BADVALUE;
      }
    } else if (!first_camera(path, sizeof path)) {
      return no_picture("there is no camera (no /dev/video device)");
    }
    src = gst_element_factory_make("v4l2src", nullptr);
    if (!src) return no_picture("GStreamer has no V4L2 source (gstreamer1.0-plugins-good)");
    g_object_set(src, "device", path, nullptr);
  }

  g.pipeline = gst_pipeline_new(nullptr);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* scale = gst_element_factory_make("videoscale", nullptr);
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (!g.pipeline || !convert || !scale || !filter || !sink) {
    for (GstElement* e : {src, convert, scale, filter, sink})
      if (e) gst_object_unref(e);
    return no_picture("GStreamer's video elements are missing (gstreamer1.0-plugins-base)");
  }
  // From here the pipeline owns the five elements, and the later error paths leave their release
  // to the grab.
  gst_bin_add_many(GST_BIN(g.pipeline), src, convert, scale, filter, sink, nullptr);
  // The fixed RGB format makes videoconvert deliver three bytes a pixel, which the row copy relies
  // on. With a SIZE, videoscale brings other source sizes to it; without one, the source's size
  // passes through.
  GstCaps* caps = want_w > 0 ? gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB",
                                                   "width", G_TYPE_INT, want_w, "height",
                                                   G_TYPE_INT, want_h, nullptr)
                             : gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB",
                                                   nullptr);
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  // With sync off the frame is handed over at once instead of waiting for its time on the clock.
  // The queue holds a single buffer, as just one frame is pulled.
  g_object_set(sink, "max-buffers", 1, "sync", FALSE, nullptr);
  if (!gst_element_link_many(src, convert, scale, filter, sink, nullptr))
    return no_picture("the source cannot give a frame of that form");

  // Only an outright failure ends the grab here. The change of state may still be in progress, and
  // the pull below waits for the frame.
  if (gst_element_set_state(g.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    log_bus_error(g.pipeline);
    return IMG_E_BADDEVICE;
  }
  // The timeout is widened to 64 bits before the multiplication, because GST_SECOND counts
  // nanoseconds: 10 seconds are already 10,000,000,000. A null sample can also mean that the
  // stream ended, so the bus is asked for a cause.
  g.sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink),
                                          static_cast<GstClockTime>(timeout) * GST_SECOND);
  if (!g.sample) {
    log_bus_error(g.pipeline);
    return IMG_E_BADDEVICE;
  }
  // Size and row stride are taken from the caps of the delivered frame, as the size is not known
  // beforehand without SIZE. Caps and buffer are borrowed from the sample and must not be
  // unreferenced.
  GstVideoInfo info;
  GstCaps* got = gst_sample_get_caps(g.sample);
  GstBuffer* buffer = gst_sample_get_buffer(g.sample);
  if (!got || !buffer || !gst_video_info_from_caps(&info, got) ||
      GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_RGB)
    return no_picture("the frame is not in the form asked for");
  const int64_t width = GST_VIDEO_INFO_WIDTH(&info);
  const int64_t height = GST_VIDEO_INFO_HEIGHT(&info);
  const int64_t stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);

  dev::new_image image(a);
  // Refuses a size the record cannot hold. From here on an error return frees the unfinished image
  // through its destructor. A dpi of 0 leaves the resolution fields unset.
  if (const int32_t rc = image.make(width, height, IMG_RGBA, 24, h->device, 0)) return rc;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return no_picture("the frame cannot be read");
  // The last row need not have its padding. With width 5, stride 16 and height 2, 16 + 15 = 31
  // bytes are enough, though two full strides would be 32.
  const bool whole = stride >= 3 * width && static_cast<int64_t>(map.size) >=
                                                (height - 1) * stride + 3 * width;
  if (whole) {
    // Rows are copied one by one because the frame and the record may pad their lines differently.
    for (int64_t y = 0; y < height; ++y)
      memcpy(image.row(static_cast<int32_t>(y)), map.data + y * stride,
             static_cast<size_t>(3 * width));
  }
  // The buffer is unmapped before the result is judged, so the error return does not leave it
  // mapped.
  gst_buffer_unmap(buffer, &map);
  if (!whole) return no_picture("the frame is shorter than its size");
  image.give(out);
  return 0;
}

// Clears the result first, so a failed read leaves a null pointer with the caller, not an old one.
int32_t camera_read(img_record** out, img_allocator* a, loc_handle* h, host_task*) {
  if (!out || !a || !h) return IMG_E_BADARG;
  *out = nullptr;
  return capture(out, a, h);
}

}  // namespace

VYR_FORMAT_MODULE_ATTACH();

// Fills the host's table with the read function alone; the null entries offer neither a query nor
// writing.
extern "C" __attribute__((visibility("default"))) void vyr_module_entry(module_table* t) {
  t->query = nullptr;
  t->read.device = camera_read;
  t->write.device = nullptr;
}
