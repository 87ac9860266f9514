// JPEG: pages encoded (plain and with EXIF text), streams of an outside
// encoder (libjpeg through the emulator's encoder) decoded whole, header
// only and in strips, and cropped from JPEG in one pass or fed and handed out.
#include <cstring>
#include <map>
#include <tuple>

#include "ExportHashes.h"
#include "jpeg_out.h"

namespace exporthashes {
namespace {

using EncodeFn = long (*)(void *, void **, NIDATA *, unsigned long *, long *);
using EncodeExifFn = long (*)(void *, void **, NIDATA *, void *, unsigned long *, long *);
using JpegCropFn = long (*)(void *, void **, NIDATA *, unsigned long *, long *, unsigned long, long *);
using CropExFn = long (*)(void *, void **, NIDATA *, DOCUMENTINFO *, unsigned long *, long *, unsigned long, long *);
using ContFn = long (*)(void *, void **, NIDATA *, unsigned long *, long *, unsigned long, void *, unsigned long, long,
                        long *);
using ContExFn = long (*)(void *, void **, NIDATA *, DOCUMENTINFO *, unsigned long *, long *, unsigned long, void *,
                          unsigned long, long, long *);

// With kMostStrips at 64, a strip decode covers at most 64 * 64 = 4096 lines of a page; lines past
// that are not asked for.
constexpr uint16_t kStripLines = 64;
// Bounds the loops that wait for the library to say it is done, so a status that keeps asking for
// more cannot hang the run.
constexpr int kMostStrips = 64;
// Size of one text field. The block handed over holds two of them back to back, so the second text
// starts at byte 256 and each must fit with its terminator.
constexpr size_t kExifText = 256;  // Software, then Artist

// JPEG bytes a call left in *des: size bytes, then the block is released.
void TakeJpeg(Run &run, void **des, unsigned long size, Extra &extra) {
  // The size goes in before the null test, so a call that reports a size but hands out no block
  // still leaves its mark in the hash.
  extra.Long(long(size));
  if (!*des) return;
  extra.Bytes(*des, size);
  // The block came from the library, so it goes back through run.Free after the bytes are hashed.
  // The pointer is then cleared, because strip loops pass the same des to the next call.
  run.Free(*des);
  *des = nullptr;
}

// Builds one encoder case. The returned lambda captures by value, since it runs later, when the
// arguments here are gone. Gray and Color get the same compression and quality, so one case serves
// gray and colour pages alike.
Options Encode(const std::string &name, uint8_t quality, uint16_t extraMode = 0) {
  return {name, [=](NIDATA &ni) {
            // The 0x80 is added, not ORed, so ScanMode must not carry that bit yet or the sum
            // would spill into 0x100. extraMode is ORed in afterwards.
            ni.OutImage.OutMode = uint16_t(ni.InImage.ScanMode + 0x80) | extraMode;
            ni.OutImage.Gray.Compression = ni.OutImage.Color.Compression = 2;
            ni.OutImage.Gray.JPEGQuality = ni.OutImage.Color.JPEGQuality = quality;
          }};
}

// Each export is looked up first and its sweep is left out when the lookup gives nothing, so one
// missing export does not stop the other.
void Encoders(Run &run) {
  const std::vector<Options> base = {Encode("q10", 0x0A)};
  // The quality byte is varied in two ways against the base 0x0A: the low half changes in 0x00 and
  // 0x0F, while 0x1A and 0x2A keep the low half and set 1 or 2 in the high half.
  const std::vector<Options> variants = {Encode("q0", 0x00), Encode("q15", 0x0F), Encode("q10_s1", 0x1A),
                                         Encode("q10_s2", 0x2A), Encode("q10_compact", 0x0A, 0x2000)};
  // This deduces to an initializer_list of string literals, whose backing array lives as long as
  // the variable, so both sweeps may use it.
  const auto kinds = {"text_gray", "colour_doc", "bilevel_text"};
  if (auto enc = run.Export<EncodeFn>("JpegEncoder"))
    Sweep(run, "JpegEncoder", kinds, base, variants,
          [&run, enc](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &extra) {
            // Starts at zero for every call, so a call that fails before setting it records 0 and
            // not a leftover.
            unsigned long size = 0;
            const long msg = enc(src.data(), des, &ni, &size, status);
            TakeJpeg(run, des, size, extra);
            return msg;
          });
  if (auto enc = run.Export<EncodeExifFn>("JpegEncoderEXIF"))
    Sweep(run, "JpegEncoderEXIF", kinds, base, {},
          [&run, enc](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &extra) {
            // Zeroed in full, so the bytes behind both terminators are the same on every run,
            // whatever part of the 512 the encoder reads.
            char info[2 * kExifText] = {};
            strcpy(info, "pm_export_hashes");
            strcpy(info + kExifText, "Scanner Desk 4");
            unsigned long size = 0;
            const long msg = enc(src.data(), des, &ni, info, &size, status);
            TakeJpeg(run, des, size, extra);
            return msg;
          });
}

// The page as an outside encoder writes it, made once per page.
const std::vector<uint8_t> &Stream(const std::vector<uint8_t> &src, const NIINIMAGE &in) {
  // Static, so a stream made for one sweep serves the later ones. A std::map keeps its elements in
  // place when others are added, which keeps the returned references valid.
  static std::map<std::tuple<uint32_t, uint32_t, uint8_t, uint16_t>, std::vector<uint8_t>> made;
  std::vector<uint8_t> &jpeg = made[{in.Pixel, in.Line, in.BitsPerPixel, in.XRes}];
  // The lookup above creates an empty vector for a new key, so emptiness marks a stream that still
  // has to be encoded.
  if (!jpeg.empty()) return jpeg;
  qvemu::RgbImage img;
  img.width = in.Pixel;
  img.height = in.Line;
  // The product is taken in 64 bits, since Pixel and Line are 32-bit and three times their product
  // could wrap.
  img.rgb.resize(uint64_t(in.Pixel) * in.Line * 3);
  // Bytes per source pixel: 8 bits give 1 and 24 bits give 3. Bilevel pages would give 0 and must
  // not be passed in.
  const int c = in.BitsPerPixel / 8;
  // Gray is spread over three equal components. Pixel 2 reads src[2] three times when c is 1, and
  // src[6], src[7], src[8] when c is 3. The lines are read as packed, without looking at
  // BytesPerLine.
  for (uint64_t i = 0; i < uint64_t(in.Pixel) * in.Line; ++i)
    for (int k = 0; k < 3; ++k) img.rgb[i * 3 + size_t(k)] = src[i * size_t(c) + size_t(c == 3 ? k : 0)];
  qvemu::JpegSettings settings;
  settings.gray = c == 1;
  std::string err;
  // A failed encode is reported on stderr and the run goes on with whatever the vector holds.
  if (!qvemu::encode_jpeg(img, settings, &jpeg, &err)) fprintf(stderr, "encoding a page: %s\n", err.c_str());
  return jpeg;
}

// Builds one decoder case; lines of 0 asks DecodeAll for the whole page, other values for strips
// of that height.
Options Decode(const std::string &name, uint16_t outMode, uint16_t lines) {
  return {name, [=](NIDATA &ni) {
            // The whole output record is cleared first, so InternalUse starts at zero and nothing
            // else from the prepared record reaches the decoder.
            std::memset(&ni.OutImage, 0, sizeof ni.OutImage);
            ni.OutImage.OutMode = outMode;
            ni.OutImage.Jpeg.JPEGDecodeLines = lines;
          }};
}

// Whole (JPEGDecodeLines 0), header only (pDes NULL) or strip by strip.
long DecodeAll(Run &run, std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &extra,
               EncodeFn decode, bool headerOnly) {
  // Works on a copy, because the decoder takes a non-const pointer and the cached stream has to
  // stay as it is for later cases.
  std::vector<uint8_t> jpeg = Stream(src, ni.InImage);
  unsigned long size = jpeg.size();
  // With no output pointer there is no block to hash or free; the outcome is carried by the return
  // value, status and ni alone.
  if (headerOnly) return decode(jpeg.data(), nullptr, &ni, &size, status);
  const uint16_t lines = ni.OutImage.Jpeg.JPEGDecodeLines;
  if (!lines) {
    // The decode's size is in InImage (a gray stream stays gray whatever OutMode asks).
    const long msg = decode(jpeg.data(), des, &ni, &size, status);
    if (*des) {
      extra.Bytes(*des, uint64_t(ni.InImage.BytesPerLine) * ni.InImage.Line);
      run.Free(*des);
      *des = nullptr;
    }
    return msg;
  }
  long msg = 0;
  // Read before the first call, because the decoder writes its own size into InImage and the loop
  // bound must not move with it.
  const uint32_t height = ni.InImage.Line;
  // A page of 150 lines in strips of 64 starts at 0, 64 and 128, which makes three calls.
  for (uint32_t y = 0, k = 0; y < height && k < kMostStrips; y += lines, ++k) {
    ni.OutImage.Jpeg.JPEGDecodePosY = uint16_t(y);
    void *strip = nullptr;
    msg = decode(jpeg.data(), &strip, &ni, &size, status);
    extra.Long(msg);
    extra.Long(*status);
    // Records just whether a slot is held after this strip, since the number itself says nothing
    // about the decoded page.
    extra.Long(ni.OutImage.InternalUse != 0);
    if (strip) {
      // The last strip may be short: at y 128 of 150 lines, 22 are hashed and not 64, so nothing
      // past the page's end is read.
      const uint64_t n = height - y < lines ? height - y : lines;
      extra.Bytes(strip, n * ni.InImage.BytesPerLine);
      run.Free(strip);
    }
    if (msg < 0) break;
  }
  // Done after the loop, because between strips the field must go back to the library exactly as
  // it left it.
  ni.OutImage.InternalUse = ni.OutImage.InternalUse != 0;  // the slot number is the library's business
  return msg;
}

void Decoders(Run &run) {
  const std::vector<Options> base = {Decode("whole", 0, 0)};
  const std::vector<Options> variants = {Decode("strips", 0, kStripLines), Decode("rgba", NI_MODE_RGBA, 0),
                                         Decode("argb_strips", NI_MODE_ARGB, kStripLines)};
  const auto kinds = {"text_gray", "colour_doc"};
  if (auto decode = run.Export<EncodeFn>("JpegDecoder")) {
    Sweep(run, "JpegDecoder", kinds, base, variants,
          [&run, decode](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &extra) {
            return DecodeAll(run, src, des, ni, status, extra, decode, false);
          });
    // This pass calls CallEach directly and not through Sweep, so the selection by name is tested
    // here.
    if (run.Selected("JpegDecoder"))
      for (const TestPage *p : Pages(run, kinds, PM_VARIANT_RESOLUTIONS))
        CallEach(run, "JpegDecoder", *p, {Decode("header_only", 0, 0)},
                 [&run, decode](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &extra) {
                   return DecodeAll(run, src, des, ni, status, extra, decode, true);
                 });
  }
  if (auto decode = run.Export<EncodeExifFn>("JpegDecoderEXIF"))
    Sweep(run, "JpegDecoderEXIF", kinds, base, {},
          [&run, decode](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &extra) {
            std::vector<uint8_t> jpeg = Stream(src, ni.InImage);
            unsigned long size = jpeg.size();
            // All 512 bytes are hashed below, so they are zeroed to keep the ones the decoder does
            // not write from varying.
            char info[2 * kExifText] = {};
            const long msg = decode(jpeg.data(), des, &ni, info, &size, status);
            extra.Bytes(info, sizeof info);
            if (*des) {
              extra.Bytes(*des, uint64_t(ni.InImage.BytesPerLine) * ni.InImage.Line);
              run.Free(*des);
              *des = nullptr;
            }
            return msg;
          });
}

// The backend's JpegCrop record: JPEG source, crop and deskew or not, JPEG
// or raw output.
Options JpegCrop(const std::string &name, bool crop, int rotate, bool jpegOut) {
  // The rotate value counts only when crop is true; otherwise AutoCrop, Rotate and the background
  // colours stay at the zeros set here.
  return {name, [=](NIDATA &ni) {
            NIOUTIMAGE &out = ni.OutImage;
            std::memset(&out, 0, sizeof out);
            // Must come before JPEGACCESS is ORed into ScanMode. Taken afterwards, the flag would
            // slip into OutMode and the raw cases would ask for JPEG too.
            out.OutMode = ni.InImage.ScanMode;
            ni.InImage.ScanMode |= JPEGACCESS;
            if (jpegOut) {
              out.OutMode |= JPEGACCESS;
              out.Gray.Compression = out.Color.Compression = 2;
              out.Gray.JPEGQuality = out.Color.JPEGQuality = 0x0A;
            }
            if (crop) {
              out.AutoCrop = 0x01;
              out.Rotate = uint8_t(rotate);
              out.BW.BackgroundColor = out.Gray.BackgroundColor = 255;
              out.Color.BackgroundColorR = out.Color.BackgroundColorG = out.Color.BackgroundColorB = 255;
            }
          }};
}

// What a crop call handed out: JPEG bytes, or raw lines of the strip height.
void TakeCrop(Run &run, void **des, const NIDATA &ni, unsigned long size, long height, Extra &extra) {
  // Height and the whole record are hashed before anything else, so a call that hands out no block
  // is still told apart by what it wrote there.
  extra.Long(height);
  extra.Bytes(&ni, sizeof ni);
  if (ni.OutImage.OutMode & JPEGACCESS) return TakeJpeg(run, des, size, extra);
  if (!*des) return;
  // A copy, since the next strip call gets ni back and must not see the mode and height altered
  // for the size calculation.
  NIDATA strip = ni;
  strip.OutImage.OutMode &= NI_MODE_MASK;
  // A positive height replaces ImageHeight, so OutputBytes counts this strip and not the whole
  // page; with zero or less the record's own height stands.
  if (height > 0) strip.OutImage.ImageHeight = uint32_t(height);
  extra.Bytes(*des, OutputBytes(strip));
  run.Free(*des);
  *des = nullptr;
}

void Crops(Run &run) {
  const std::vector<Options> base = {JpegCrop("deskew_jpeg", true, 1, true)};
  const std::vector<Options> variants = {JpegCrop("deskew_raw", true, 1, false), JpegCrop("crop_only", true, 0, true),
                                         JpegCrop("no_crop", false, 0, true), JpegCrop("orient", true, 2, true)};
  const auto kinds = {"tilted_gray", "tilted_rgb"};
  // A page in one pass: strips handed out until the last.
  auto onePass = [&run](auto call) {
    // Gives exports with different signatures one call shape. The call is captured by copy,
    // because the returned lambda outlives this one.
    return [&run, call](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &extra) {
      // Declared outside the loop, as every round passes the same stream pointer and length again.
      std::vector<uint8_t> jpeg = Stream(src, ni.InImage);
      long msg = 0;
      for (int k = 0; k < kMostStrips; ++k) {
        unsigned long size = 0;
        long height = 0;
        msg = call(jpeg.data(), des, &ni, &size, status, jpeg.size(), &height);
        extra.Long(msg);
        extra.Long(*status);
        // Taken before the test below, so the block of the last or of a failing call is hashed and
        // freed too.
        TakeCrop(run, des, ni, size, height, extra);
        if (msg < 0 || *status != SS_MORESTRIPS) break;
      }
      return msg;
    };
  };
  if (auto crop = run.Export<JpegCropFn>("JpegCrop"))
    Sweep(run, "JpegCrop", kinds, base, variants,
          onePass([crop](void *s, void **d, NIDATA *ni, unsigned long *size, long *st, unsigned long n, long *h) {
            return crop(s, d, ni, size, st, n, h);
          }));
  if (auto crop = run.Export<CropExFn>("JpegCropEx"))
    Sweep(run, "JpegCropEx", kinds, base, {},
          onePass([crop](void *s, void **d, NIDATA *ni, unsigned long *size, long *st, unsigned long n, long *h) {
            // A zeroed record for each call, dropped afterwards, so nothing the library writes
            // into it enters the hash.
            DOCUMENTINFO info{};
            const long msg = crop(s, d, ni, &info, size, st, n, h);
            return msg;
          }));
  // Fed in one piece, then handed out strip by strip.
  auto fedThenOut = [&run](auto call) {
    return [&run, call](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &extra) {
      std::vector<uint8_t> jpeg = Stream(src, ni.InImage);
      unsigned long size = 0;
      long height = 0;
      // The feeding call gets no output pointer, so its height is recorded here and there is no
      // block to take. A negative result skips the loop below.
      long msg = call(jpeg.data(), nullptr, &ni, &size, status, jpeg.size(), &height);
      extra.Long(msg);
      extra.Long(*status);
      extra.Long(height);
      for (int k = 0; k < kMostStrips && msg >= 0; ++k) {
        size = 0, height = 0;
        // A null source of length 0 marks a round that feeds nothing and just collects the next
        // strip.
        msg = call(nullptr, des, &ni, &size, status, 0, &height);
        extra.Long(msg);
        extra.Long(*status);
        TakeCrop(run, des, ni, size, height, extra);
        if (*status != SS_MORESTRIPS) break;
      }
      return msg;
    };
  };
  if (auto cont = run.Export<ContFn>("JpegCropCont"))
    Sweep(run, "JpegCropCont", kinds, base, {JpegCrop("deskew_raw", true, 1, false)},
          fedThenOut([cont](void *s, void **d, NIDATA *ni, unsigned long *size, long *st, unsigned long n, long *h) {
            return cont(s, d, ni, size, st, n, nullptr, 0, 0, h);
          }));
  if (auto cont = run.Export<ContExFn>("JpegCropContEx"))
    Sweep(run, "JpegCropContEx", kinds, base, {},
          fedThenOut([cont](void *s, void **d, NIDATA *ni, unsigned long *size, long *st, unsigned long n, long *h) {
            DOCUMENTINFO info{};
            return cont(s, d, ni, &info, size, st, n, nullptr, 0, 0, h);
          }));
}

}  // namespace

void JpegCases(Run &run) {
  Encoders(run);
  Decoders(run);
  Crops(run);
}

}  // namespace exporthashes
