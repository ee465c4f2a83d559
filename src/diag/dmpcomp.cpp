// igdmpcomp: reads a dump file and compares the image it holds with a given image.
#include "image/output.h"
#include "module/bridge.h"
#include "vyrimgu/vector.h"

extern "C" int32_t igdmpcomp(host_task* task, img_allocator* alloc, img_record* image,
                             img_record** diff_out, const char* name, int32_t* count_out,
                             int32_t quiet) {
  if (count_out) *count_out = -1;
  img_record* stored = nullptr;
  const int32_t rc = igdmpread(task, alloc, &stored, name);
  if (rc != 0) {
    host_log("%1z: Cannot open dump file %s ", name ? name : "");
    return rc;
  }
  const int32_t result = igcompare(alloc, image, stored, diff_out, count_out, quiet);
  igfree(alloc, stored);
  return result;
}
