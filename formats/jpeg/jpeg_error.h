// libjpeg's errors return to the caller's setjmp instead of ending the process; the message
// goes to the host log. Data that end early (the file, or a scan's data before the next
// marker) are an error for the reader: libjpeg would fill the rest with grey; other
// warnings are logged as warnings.
#pragma once
#include <setjmp.h>
#include <stdio.h>

#include <jpeglib.h>
#include <jerror.h>

#include "format_module.h"

namespace jpg {

struct error_mgr {
  jpeg_error_mgr pub;
  jmp_buf jump;
  bool quiet;  // the failure was already reported (a host stream failure)
};

inline void error_exit(j_common_ptr c) {
  auto* e = reinterpret_cast<error_mgr*>(c->err);
  if (!e->quiet) {
    char text[JMSG_LENGTH_MAX];
    c->err->format_message(c, text);
    fm::log("%1zThe JPEG data cannot be processed: %s.", text);
  }
  longjmp(e->jump, 1);
}

inline void emit_message(j_common_ptr c, int level) {
  if (level >= 0) return;  // trace messages
  if (c->err->msg_code == JWRN_JPEG_EOF || c->err->msg_code == JWRN_HIT_MARKER) {
    error_exit(c);
    return;
  }
  char text[JMSG_LENGTH_MAX];
  c->err->format_message(c, text);
  fm::log("%2zThe JPEG data are damaged: %s.", text);
}

inline jpeg_error_mgr* install(error_mgr* e) {
  jpeg_std_error(&e->pub);
  e->pub.error_exit = error_exit;
  e->pub.emit_message = emit_message;
  e->quiet = false;
  return &e->pub;
}

}  // namespace jpg
