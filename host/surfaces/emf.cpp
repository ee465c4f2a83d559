// EMF printer output through libEMF: the page's pixels as an enhanced metafile whose frame
// is the page size, one pixel record for each pixel that is not paper white.
#include <libEMF/emf.h>
#include <stdio.h>

#include <string>

#include "surfaces/emf.h"

int32_t vh_emf_encode(const uint32_t* pixels, int width, int height, int stride_words, int dpi_x,
                      int dpi_y, std::string* out, std::string* why) {
  FILE* fp = tmpfile();
  if (!fp) {
    *why = "no temporary file for the metafile";
    return -1;
  }
  // The frame in hundredths of a millimetre.
  RECT frame;
  frame.left = 0;
  frame.top = 0;
  frame.right = static_cast<LONG>(width * 2540.0 / dpi_x + 0.5);
  frame.bottom = static_cast<LONG>(height * 2540.0 / dpi_y + 0.5);
  HDC dc = CreateEnhMetaFileWithFILEA(0, fp, &frame, "vyrimg\0page\0");
  if (!dc) {
    fclose(fp);
    *why = "libEMF could not begin a metafile";
    return -1;
  }
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = pixels + static_cast<size_t>(y) * stride_words;
    for (int x = 0; x < width; ++x) {
      const uint32_t p = row[x] & 0xFFFFFFu;
      if (p == 0xFFFFFFu) continue;  // the paper shows through
      SetPixel(dc, x, y, RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
    }
  }
  HENHMETAFILE mf = CloseEnhMetaFileWithFILE(dc);
  if (mf) DeleteEnhMetaFile(mf);
  bool ok = mf != 0 && fflush(fp) == 0 && fseek(fp, 0, SEEK_END) == 0;
  const long size = ok ? ftell(fp) : -1;
  ok = ok && size >= 0 && fseek(fp, 0, SEEK_SET) == 0;
  if (ok) {
    out->assign(static_cast<size_t>(size), '\0');
    ok = fread(&(*out)[0], 1, out->size(), fp) == out->size();
  }
  fclose(fp);
  if (!ok) {
    *why = "libEMF could not finish the metafile";
    return -1;
  }
  return 0;
}
