/* A libjpeg look-alike that lacks jpeg_mem_src: the binding must refuse it. */
void jpeg_std_error(void) {}
void jpeg_CreateCompress(void) {}
void jpeg_stdio_dest(void) {}
void jpeg_set_defaults(void) {}
void jpeg_set_quality(void) {}
void jpeg_start_compress(void) {}
void jpeg_write_scanlines(void) {}
void jpeg_finish_compress(void) {}
void jpeg_destroy_compress(void) {}
void jpeg_CreateDecompress(void) {}
void jpeg_stdio_src(void) {}
void jpeg_read_header(void) {}
void jpeg_start_decompress(void) {}
void jpeg_read_scanlines(void) {}
void jpeg_finish_decompress(void) {}
void jpeg_destroy_decompress(void) {}
/* dlsym finds a symbol by its name alone, so empty bodies without parameters are enough for a
   lookup; none of these entries does any work if it is called. */
void jpeg_mem_dest(void) {}
