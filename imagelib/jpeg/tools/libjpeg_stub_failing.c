/* The system libjpeg with its scanline calls failing from line 16 on, the way
 * a library built for other structure sizes fails. The file links libjpeg, so
 * a caller that looks the entry points up in this file finds the two below
 * and libjpeg's own for the rest. */
#include <dlfcn.h>
#include <stdio.h>

#include <jpeglib.h>

#define STUB_FAIL_AT 16
#define STUB_CODE 21 /* structure size mismatch */

/* Keeps libjpeg a needed library of this file. */
struct jpeg_error_mgr *(*const stub_keep_libjpeg)(struct jpeg_error_mgr *) = jpeg_std_error;

typedef JDIMENSION (*ReadFn)(j_decompress_ptr, JSAMPARRAY, JDIMENSION);
typedef JDIMENSION (*WriteFn)(j_compress_ptr, JSAMPARRAY, JDIMENSION);

static void *real(const char *name) {
  static void *lib;
  if (!lib) lib = dlopen("libjpeg.so.62", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (!lib) lib = dlopen("libjpeg.so.62", RTLD_LAZY | RTLD_LOCAL);
  return lib ? dlsym(lib, name) : NULL;
}

static void fail(j_common_ptr cinfo) {
  cinfo->err->msg_code = STUB_CODE;
  cinfo->err->msg_parm.i[0] = 0;
  cinfo->err->msg_parm.i[1] = 0;
  (*cinfo->err->error_exit)(cinfo);
}

JDIMENSION jpeg_read_scanlines(j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines) {
  if (cinfo->output_scanline >= STUB_FAIL_AT) fail((j_common_ptr)cinfo);
  return ((ReadFn)real("jpeg_read_scanlines"))(cinfo, scanlines, max_lines);
}

JDIMENSION jpeg_write_scanlines(j_compress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION num_lines) {
  if (cinfo->next_scanline >= STUB_FAIL_AT) fail((j_common_ptr)cinfo);
  return ((WriteFn)real("jpeg_write_scanlines"))(cinfo, scanlines, num_lines);
}
