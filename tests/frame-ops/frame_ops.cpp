// qv-frame-ops OP IN.pnm OUT.pnm [ARGS...]: runs one of the backend's page operations.
//   rotate90 | rotate180 | rotate270 | mirror | invert | colortogray | graytobw T |
//   dropout MODE | bwtogray | border N R G B | resolution FROM TO
// Bilevel pages: PBM's 1 = black becomes the backend's set bit = white and back.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NorvexFrameFormat.h"
#include "NorvexImageOps.h"
#include "PnmImage.h"

namespace {

// Returns 2, so main can end with it directly; a failed operation or file ends with 1 instead.
int usage() {
  std::fprintf(stderr,
               "usage: qv-frame-ops OP IN.pnm OUT.pnm [ARGS]\n"
               "  rotate90|rotate180|rotate270|mirror|invert|colortogray|graytobw T|dropout MODE|bwtogray|"
               "border N R G B|resolution FROM TO\n");
  return 2;
}

// A page in the backend's form: the bytes and the record that describes them. The operations
// rewrite info in place, so the two must be read together after each one.
struct Frame {
  std::vector<unsigned char> data;
  Image_Info info{};
};

Frame toFrame(const qvpnm::Image &img) {
  Frame f;
  f.info.Width = DWORD(img.width);
  f.info.Height = DWORD(img.height);
  f.info.BitsPerPixel = WORD(img.bits == 1 ? 1 : 8 * img.channels);
  f.info.BytesPerLine = DWORD(img.stride());
  // A placeholder that only the resolution operation replaces, with its FROM value.
  f.info.Resolution = 300;
  f.data = img.data;
  if (img.bits == 1) {
    // Inverts the padding bits along with the pixels; fromFrame clears them on the way out.
    InvertImage(f.data.data(), f.data.size());
  }
  return f;
}

qvpnm::Image fromFrame(const Frame &f) {
  const int bits = f.info.BitsPerPixel;
  // Size and depth come from the record, not from the input page, since an operation may have
  // turned, widened or converted it.
  qvpnm::Image img = qvpnm::Make(int(f.info.Width), int(f.info.Height), bits == 24 ? 3 : 1, bits == 1 ? 1 : 8);
  for (int y = 0; y < img.height; ++y) {
    // Copied row by row because the backend's BytesPerLine may differ from the image's own stride.
    std::memcpy(img.row(y), f.data.data() + size_t(y) * f.info.BytesPerLine, img.stride());
    if (bits == 1) {
      InvertImage(img.row(y), img.stride());
      // Clears the bits past the last pixel. For a width of 13, five bits of the last byte count
      // and the mask is 0xF8.
      if (img.width & 7) img.row(y)[img.stride() - 1] &= uint8_t(0xFF00u >> (img.width & 7));
    }
  }
  return img;
}

// Ends the program with status 2 when the argument is absent. Text that is not a number reads as
// 0.
int intArg(int argc, char **argv, int i) {
  if (i >= argc) {
    std::fprintf(stderr, "qv-frame-ops: missing argument\n");
    std::exit(2);
  }
  return std::atoi(argv[i]);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) return usage();
  const std::string op = argv[1];
  qvpnm::Image in;
  std::string err;
  if (!qvpnm::Read(argv[2], &in, &err)) {
    std::fprintf(stderr, "qv-frame-ops: %s: %s\n", argv[2], err.c_str());
    return 1;
  }
  Frame f = toFrame(in);
  long ret = 0;
  if (op == "rotate90") {
    ret = RotateCW90Image(f.data.data(), &f.info);
  } else if (op == "rotate270") {
    ret = RotateCCW90Image(f.data.data(), &f.info);
  } else if (op == "rotate180") {
    ret = Rotate180Image(f.data.data(), &f.info);
  } else if (op == "mirror") {
    ret = MirrorImage(f.data.data(), &f.info);
  } else if (op == "invert") {
    // Has no result to check, so ret stays 0.
    InvertImage(f.data.data(), uint64_t(f.info.Height) * f.info.BytesPerLine);
  } else if (op == "colortogray") {
    ret = ColorToGray(f.data.data(), &f.info);
  } else if (op == "graytobw") {
    ret = GrayToBW(f.data.data(), &f.info, intArg(argc, argv, 4));
  } else if (op == "dropout") {
    ret = DropColorToGray(f.data.data(), &f.info, intArg(argc, argv, 4));
  } else if (op == "bwtogray") {
    // BWToGray takes 16-bit sizes; a larger page is refused here, as the casts below would cut its
    // size short.
    if (f.info.Width > 0xFFFF || f.info.Height > 0xFFFF) return 1;
    std::vector<unsigned char> gray(size_t(f.info.Width) * f.info.Height);
    ret = BWToGray(gray.data(), f.data.data(), uint16_t(f.info.Width), uint16_t(f.info.Height));
    // The gray page has one byte per pixel and no padding, so the record is rewritten by hand to
    // match the new buffer.
    f.data.swap(gray);
    f.info.BitsPerPixel = 8;
    f.info.BytesPerLine = f.info.Width;
  } else if (op == "border") {
    unsigned char *out = nullptr;
    // The command line gives the width first and then the colour, while the call takes the colour
    // first: hence indexes 5, 6, 7 and then 4.
    ret = EdgeExtend(f.data.data(), &out, &f.info, uint8_t(intArg(argc, argv, 5)), uint8_t(intArg(argc, argv, 6)),
                     uint8_t(intArg(argc, argv, 7)), uint16_t(intArg(argc, argv, 4)));
    if (ret == 0) {
      // The size is read from info after the call, so it is that of the bordered page. The new
      // buffer is copied and then released with free.
      f.data.assign(out, out + uint64_t(f.info.Height) * f.info.BytesPerLine);
      std::free(out);
    }
  } else if (op == "resolution") {
    const int from = intArg(argc, argv, 4), to = intArg(argc, argv, 5);
    // Rules out a division by zero and values that would not fit the 16-bit Resolution field.
    if (from <= 0 || from > 0xFFFF || to <= 0 || to > 0xFFFF) return usage();
    f.info.Resolution = WORD(from);
    // Sizes round down: 23 pixels from 200 to 300 dpi give 34.
    const uint64_t w2 = uint64_t(to) * f.info.Width / uint64_t(from), h2 = uint64_t(to) * f.info.Height / uint64_t(from);
    // Leaves room for eight more pixels in each row than the result needs, and the buffer is made
    // no smaller than the input.
    const uint64_t need = h2 * PackedRowBytes(w2 + 8, f.info.BitsPerPixel);
    std::vector<unsigned char> out(std::max<uint64_t>(need, f.data.size()));
    AlterImageResolution(f.data.data(), out.data(), &f.info, to);
    f.data.swap(out);
  } else {
    // An unknown operation is noticed only here, after the input has been read.
    return usage();
  }
  if (ret != 0) {
    std::fprintf(stderr, "qv-frame-ops: %s failed: %ld\n", op.c_str(), ret);
    return 1;
  }
  return qvpnm::Write(argv[3], fromFrame(f)) ? 0 : 1;
}
