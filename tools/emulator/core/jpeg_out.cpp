/*
 * Encodes RGB images as JPEG in memory through libjpeg, and cuts the entropy-coded data out of a
 * finished stream. A libjpeg error jumps back to the setjmp frame in compress_rows, which destroys
 * the compressor and returns false. encode_jpeg stands outside that frame: it owns the buffers and
 * turns the saved message into the caller's error text. The stream cutter uses no libjpeg and
 * walks the marker segments itself.
 */
#include "jpeg_out.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace qvemu {
namespace {

const uint8_t kStdY[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uint8_t kStdC[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                           24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

struct ErrorMgr {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr c) {
  ErrorMgr* e = reinterpret_cast<ErrorMgr*>(c->err);
  (*c->err->format_message)(c, e->message);
  // libjpeg requires that error_exit never returns; its default handler would end the whole
  // process.
  std::longjmp(e->jump, 1);
}

void on_message(j_common_ptr, int) {}

void to_quantval(const uint8_t* natural, unsigned int* out) {
  // Zero is not a valid quantizer step, so it becomes 1.
  for (int k = 0; k < 64; ++k) out[k] = natural[k] ? natural[k] : 1;
}

}  // namespace

void default_quant_tables(uint8_t y[64], uint8_t c[64]) {
  // Quality 80: scale 40 %.
  for (int k = 0; k < 64; ++k) {
    // Adding 50 rounds to nearest: 16 gives 690 / 100 = 6, and 99 gives 4010 / 100 = 40.
    int ny = (kStdY[k] * 40 + 50) / 100, nc = (kStdC[k] * 40 + 50) / 100;
    y[k] = uint8_t(ny < 1 ? 1 : ny > 255 ? 255 : ny);
    c[k] = uint8_t(nc < 1 ? 1 : nc > 255 ? 255 : nc);
  }
}

namespace {

// The libjpeg calls of one encoding, into *mem. false after a libjpeg error
// (its text in jerr->message). Only plain values live in this setjmp frame;
// the caller owns the row buffer and builds the error text.
bool compress_rows(jpeg_compress_struct* cinfo, ErrorMgr* jerr, const RgbImage& img, const JpegSettings& s,
                   Bytes* row, unsigned char** mem, unsigned long* mem_size) {
  cinfo->err = jpeg_std_error(&jerr->pub);
  jerr->pub.error_exit = on_error;
  jerr->pub.emit_message = on_message;
  // Set before jpeg_create_compress, since that call can already raise an error.
  if (setjmp(jerr->jump)) {
    jpeg_destroy_compress(cinfo);
    return false;
  }
  jpeg_create_compress(cinfo);
  jpeg_mem_dest(cinfo, mem, mem_size);
  cinfo->image_width = img.width;
  cinfo->image_height = img.height;
  cinfo->input_components = s.gray ? 1 : 3;
  cinfo->in_color_space = s.gray ? JCS_GRAYSCALE : JCS_RGB;
  // Reads in_color_space and overwrites sampling, tables and restart interval, so the settings
  // below must come after it.
  jpeg_set_defaults(cinfo);
  if (!s.gray) {
    cinfo->comp_info[0].h_samp_factor = s.h_samp;
    cinfo->comp_info[0].v_samp_factor = s.v_samp;
  }
  uint8_t dy[64], dc[64];
  default_quant_tables(dy, dc);
  unsigned int ny[64], nc[64];
  to_quantval(s.quant_y ? s.quant_y : dy, ny);
  to_quantval(s.quant_c ? s.quant_c : dc, nc);
  // Scale 100 keeps the values as given; TRUE caps them at 255, the baseline limit. A gray image
  // has one component and uses slot 0 only.
  jpeg_add_quant_table(cinfo, 0, ny, 100, TRUE);
  jpeg_add_quant_table(cinfo, 1, nc, 100, TRUE);
  cinfo->restart_interval = s.restart_interval;
  jpeg_start_compress(cinfo, TRUE);
  // Sized for colour; a gray row fills just the first third.
  row->resize(size_t(img.width) * 3);
  while (cinfo->next_scanline < cinfo->image_height) {
    const uint8_t* in = &img.rgb[size_t(cinfo->next_scanline) * img.width * 3];
    if (s.gray) {
      // The weights add up to 1000 and 500 rounds: pure red gives (76245 + 500) / 1000 = 76, white
      // stays 255.
      for (uint32_t x = 0; x < img.width; ++x)
        (*row)[x] = uint8_t((in[x * 3] * 299 + in[x * 3 + 1] * 587 + in[x * 3 + 2] * 114 + 500) / 1000);
    } else {
      std::memcpy(row->data(), in, row->size());
    }
    JSAMPROW r = row->data();
    jpeg_write_scanlines(cinfo, &r, 1);
  }
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return true;
}

}  // namespace

bool encode_jpeg(const RgbImage& img, const JpegSettings& s, Bytes* out, std::string* err) {
  jpeg_compress_struct cinfo;
  ErrorMgr jerr;
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  Bytes row;
  const bool ok = compress_rows(&cinfo, &jerr, img, s, &row, &mem, &mem_size);
  if (ok)
    out->assign(mem, mem + mem_size);
  else
    *err = std::string("libjpeg: ") + jerr.message;
  std::free(mem);
  return ok;
}

bool entropy_data(const Bytes& jpeg, Bytes* out) {
  size_t pos = 2;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
  while (pos + 4 <= jpeg.size()) {
    if (jpeg[pos] != 0xFF) return false;
    const uint8_t marker = jpeg[pos + 1];
    const size_t length = size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
    if (length < 2 || pos + 2 + length > jpeg.size()) return false;
    // The length counts its own two bytes but not the marker: a segment of length 67 moves pos by
    // 69.
    pos += 2 + length;
    if (marker == 0xDA) {
      size_t end = jpeg.size();
      // The size test keeps the last bytes of the scan header from being taken for an end marker
      // when no data follows.
      if (end >= pos + 2 && jpeg[end - 2] == 0xFF && jpeg[end - 1] == 0xD9) end -= 2;
      out->assign(jpeg.begin() + long(pos), jpeg.begin() + long(end));
      return true;
    }
  }
  return false;
}

}  // namespace qvemu
