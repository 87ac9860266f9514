/* Public interface of libPixmend: records, image modes and result codes.
 * Plain C; byte-packed records are an interface between separately built files. */
#ifndef PIXMEND_H
#define PIXMEND_H

#include <stdint.h>

#if defined(__GNUC__)
#define PM_EXPORT __attribute__((visibility("default")))
#else
#define PM_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Message codes: the result of every operation. */
#define ERR_SUCCESS 0
#define ERR_UNKNOWN (-4000)
#define ERR_LOWMEMORY (-4001)
#define ERR_NOTSUPPORT (-4002)
#define ERR_BADVALUE (-4003)
#define ERR_PROCESSFAIL (-4004)
#define ERR_NOTAVAILABLE (-4005)
#define ERR_ILLEGALINPUTBUFFER (-4007)
#define ERR_FILEACCESS (-4008)

/* Status codes, written through pStatus. */
#define SS_SUCCESS 0
#define SS_NOTCOLOR (-1001)
#define SS_ISCOLOR (-1002)
#define SS_BLANKPAGE (-1003)
#define SS_COLORONLY (-1004)
#define SS_BADMODE (-1006)
#define SS_ILLEGALDATA (-1007)
#define SS_BITSUNSUPPORTED (-1008)
#define SS_ILLEGALPARAM (-1009)
#define SS_AOFAIL (-1010)
#define SS_BUFFEROVERWRITE (-1011)
#define SS_LOWMEMORY (-1012)
#define SS_BADVALUE (-1013)
#define SS_NOTSUPPORT (-1014)
#define SS_FAIL (-1015)
#define SS_ILLEGALINPUTBUFFER (-1018)
#define SS_ROTATE0 (-1019)
#define SS_ROTATE270 (-1020)
#define SS_ROTATE180 (-1021)
#define SS_ROTATE90 (-1022)
#define SS_MOREDOCUMENTS (-1023)
#define SS_NOTFOUND (-1024)
#define SS_PATCHCODE1 (-1025) /* down to -1034 for type 10 */
#define SS_LOWMEMORYMODE (-1035)
#define SS_MORESTRIPS (-1036)
#define SS_TAIWANIDCARDFRONT (-1038)
#define SS_TAIWANIDCARDREAR (-1039)
#define SS_NOTEMPLATEFILE (-1040)
#define SS_DOCTYPE_TEXT (-1041)
#define SS_DOCTYPE_PHOTO (-1042)
#define SS_DOCTYPE_MIXED (-1043)

/* NIImageMode: codes of InImage.ScanMode / OutImage.OutMode bits 0-6. */
#define NI_MODE_BW 1
#define NI_MODE_GRAY 2
#define NI_MODE_RGB 4
#define NI_MODE_RGBA 8
#define NI_MODE_ARGB 16
#define NI_MODE_MASK 0x7F
#define JPEGACCESS 0x80

/* Bits of OutImage.AutoCrop. */
#define NI_CROP_DOCUMENT 0x01    /* crop to the document */
#define NI_CROP_WITHIN 0x02      /* crop within the image (Rotate 0 only) */
#define NI_CROP_FIXED_SIZE 0x04  /* fixed size ImageWidth x ImageHeight */
#define NI_CROP_NOT_A5 0x08      /* carrier sheet not A5 */
#define NI_CROP_PLAIN 0x10       /* plain crop engine: no carrier sheet or side recognition */
#define NI_CROP_FLATBED 0x20     /* flatbed page */
#define NI_CROP_REAR_ALONE 0x40  /* duplex rear not following the front */
#define NI_CROP_SEVERAL 0x80     /* flatbed: several documents; carrier sheet: not top-aligned */

/* Channel sequences. */
#define CS_RGB0 0
#define CS_RGB 1
#define CS_RGBA 2
#define CS_BGR 3
#define CS_BGRA 4
#define CS_ARGB 5


/* JPEG quality byte: bits 0-3 level, bits 4-5 chroma sampling, bit 6 invalid. */
#define PM_JPEGQ_LEVEL_MASK 0x0F
#define PM_JPEGQ_SAMPLING_MASK 0x30
#define PM_JPEGQ_INVALID 0x40

/* OutImage.EdgeCleanup flags: the steps of EdgeCleanup and of the crop engine's edge fill. */
#define EDGE_FIXMODE 0x01             /* paint the OutImage.Edge margins with the fill colour */
#define EDGE_AUTOMODE 0x02            /* automatic document edge clean-up (not with EDGE_FIXMODE) */
#define EDGE_TAIWANIDCARD 0x04        /* crop an ID card to its fixed size first */
#define EDGE_TAIWANIDCARDBORDER 0x08  /* with 0x04: the bordered card, taken as plain 0x04 */
#define EDGE_FILLROUNDCORNER 0x10     /* fill rounded corners */
#define EDGE_FILLCORNER 0x20          /* fill cut corners */
#define EDGE_DETECTDOCUMENTCOLOR 0x40 /* with 0x01, 0x10 or 0x20: fill with the document's own colour */
#define EDGE_AUTOTEARMODE 0x80        /* with 0x02: stronger detection that also repairs tears */

#if defined(__cplusplus)
#define PM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#pragma pack(push, 1)

/* NIDATA: the one parameter record of every image operation, built and owned by the caller
 * (zero it first; 0 turns every flag field off). The library writes back only
 * OutImage.ImageWidth/ImageHeight, OutImage.InternalUse, OutImage.OutMode (a 0 filled with the
 * input mode; JPEG bits), the BW.G4Size bytes, BW.BytesPerLine and BW.DyThreshold when 0, and,
 * for the JPEG decoder and crop, InImage geometry taken from the JPEG data.
 * Readers named in the comments below:
 *   crop    DeskewCropCont, GetDeskewCropContImage, DeskewCrop, DeskewCrop_FB_NoUpperCover,
 *           SwitchBackground, TaiwanIDCard, Merge2Side, DeskewCropOnlyDetectAngle(_MB), JpegCrop*
 *   drop    AdvColorKeep, AdvColorDrop, AdvColorDrop2, AdvColorDrop2_IR, AdvColorDrop3
 *   all     every image operation
 * A field named "not read" is carried for the caller; the library ignores it. */

typedef struct tagNIINIMAGE {
  /* Paper source: 0 flatbed, 1 feeder front, 2 feeder duplex (odd CurPages front, even rear),
   * 3 feeder rear. Sheet-fed (not 0) selects the crop engine in crop; 0 the flatbed
   * document finder. crop, EdgeCleanup, JPEG exports. */
  uint8_t ScanType;
  /* Image mode of pSrc: NI_MODE_* (1 bilevel, 2 gray, 4 RGB, 8 RGBA, 16 ARGB), | JPEGACCESS
   * when pSrc holds JPEG data. Most operations refuse 1 (SS_BADMODE). all. */
  uint8_t ScanMode;
  uint8_t BitsPerPixel;   /* 1, 8, 24 or 32, agreeing with ScanMode. all */
  uint8_t SamplePerPixel; /* 1, 3 or 4, agreeing with ScanMode (0 is refused). all */
  uint16_t x;             /* left edge of the region to work on inside pSrc, pixels */
  uint16_t y;             /* top edge of that region, lines. x, y: crop, EdgeCleanup, DoFilter, colour */
  uint32_t Pixel;         /* width of the region, pixels. all */
  uint32_t Line;          /* height of the region, lines. all */
  /* Page number from 1: names the debug dumps and gives the duplex side; below 2 starts a new
   * batch in the crop engine. crop, EdgeCleanup, JPEG exports. */
  uint16_t CurPages;
  uint16_t ScanTypeMaxWidth; /* widest image the source delivers, pixels at XRes. flatbed crop, JpegCrop* */
  uint16_t XRes;             /* horizontal resolution, dpi. all that measure in mm (crop, blank, drop ...) */
  uint16_t YRes;             /* vertical resolution, dpi */
  /* Row stride of pSrc in bytes; at least (Pixel x BitsPerPixel + 7) / 8 (x + Pixel with an x
   * offset). all */
  uint32_t BytesPerLine;
  uint8_t ColorFilter; /* not read */
  /* Level of the backing or lid behind the paper, 0 black to 255 white; below 128 a dark one
   * (SwitchBackground on the flatbed and DeskewCrop_FB_NoUpperCover need that). crop,
   * BlankPageDetection, PunchHole*, drop. */
  uint8_t BackgroundColor;
  uint16_t EOPGap;         /* not read */
  uint8_t RefSkewAngle[2]; /* not read */
  /* Crop engine background flags: 0x01 user-defined colour, 0x02 non-uniform black,
   * 0x04 detect it at the bottom only. crop (sheet-fed), DeskewCropOnlyDetectAngle. */
  uint8_t BackgroundType;
  uint8_t Reserved1[1];
} NIINIMAGE;

/* Bilevel output: binarization, colour dropout to bilevel, G4 coding, fill of bilevel pages. */
typedef struct tagNIBW {
  uint8_t Mode;        /* binarization: 10 the second dynamic method, else the first. lThreshold, drop */
  uint8_t AdvDrop;     /* dropout switches: 0x01 on; | 0x40 fast, | 0x80 quality automatic dropout. drop */
  /* Colour to drop: 0 none, 1 red, 2 green, 3 blue, 4 custom (the DropValue fields), 5
   * automatic. drop. lThreshold on colour: 0 binarizes (3R + 6G + B) / 10, 1-3 that channel. */
  uint8_t ColorFilter;
  uint8_t DropThreshold; /* dropout threshold, 0-255. drop */
  /* Row stride of the bilevel result in bytes; 0: lThreshold takes Pixel / 8 (set it to
   * (width + 7) / 8 for a width not a multiple of 8). Written by the bilevel producers. */
  uint16_t BytesPerLine;
  uint8_t BackgroundColor; /* bilevel fill: bit 0x80 the bit value filled. EdgeCleanup, Merge2Side, MultiStream */
  uint8_t BWThreshold;     /* fixed threshold, 0-255 (128 typical). drop, AutoColorDetection, MultiStream */
  /* Dynamic threshold sensitivity: contrast step, gray levels; 0: the product default (20), written back. lThreshold */
  uint8_t DyThreshold;
  uint8_t HalftoneSize[2]; /* not read */
  uint8_t BitsGTable;      /* not read */
  uint8_t *HalftoneTable;  /* not read */
  uint8_t *TableM;         /* not read */
  /* 0 raw bits; 1 G4 in a TIFF file; 2 bare G4 code. The G4 result replaces *pDes with a new
   * library block (the old one is released only when it is the library's own). lThreshold,
   * drop (not AdvColorKeep), MultiStream. */
  uint8_t Compression;
  uint8_t RDropValue;    /* custom dropout colour (ColorFilter 4), red 0-255. drop */
  uint8_t GDropValue;    /* green */
  uint8_t BDropValue;    /* blue */
  uint8_t DropTolerance; /* distance around the custom colour still dropped, 0-255. drop */
  uint8_t G4SizeHighByte;   /* out: bytes of the G4 result (TIFF header included for 1), bits 16-23 */
  uint8_t G4SizeMedianByte; /* out: bits 8-15 */
  uint8_t G4SizeLowByte;    /* out: bits 0-7 */
} NIBW;

/* Gray output and the gray fill. */
typedef struct tagNIGRAY {
  /* Tone: 0 document, 1 photo, 2 (or other) plain conversion. GrayQuality, drop, MultiStream */
  uint8_t Mode;
  uint8_t AdvDrop;       /* as BW.AdvDrop, for gray output (OutMode 2). drop */
  /* As BW.ColorFilter, for gray output. drop. Colour-to-gray steps (GrayQuality photo and
   * plain modes): 0 (3R + 6G + B) / 10, 2 green, 3 blue, else red. */
  uint8_t ColorFilter;
  uint8_t DropThreshold; /* dropout threshold, 0-255. drop */
  uint8_t BackgroundLevel; /* paper level of the document tone correction; 0 = 230. GrayQuality (Mode 0) */
  /* Fill of gray pages (deskew corners, margins, background): 0-255. crop, EdgeCleanup,
   * BackgroundProcess */
  uint8_t BackgroundColor;
  uint8_t Compression; /* 2 JPEG output of 8-bit pages, else raw. JpegEncoder*, JpegCrop* */
  uint8_t BitsGTable;  /* not read */
  uint8_t *TableM;     /* not read */
  uint8_t JPEGQuality; /* PM_JPEGQ_* byte: level 0-15 (quality 20-98), sampling, invalid bit. JPEG exports */
  uint8_t RDropValue;    /* custom dropout colour, red. drop */
  uint8_t GDropValue;    /* green */
  uint8_t BDropValue;    /* blue */
  uint8_t DropTolerance; /* tolerance around it. drop */
  uint8_t Reserved1[11];
} NIGRAY;

/* Colour output and the colour fill. */
typedef struct tagNICOLOR {
  uint8_t Mode;       /* not read */
  uint8_t IccProfile; /* not read */
  /* Fill of colour pages (deskew corners, margins, background), 0-255 each. crop,
   * EdgeCleanup, BackgroundProcess */
  uint8_t BackgroundColorR;
  uint8_t BackgroundColorG;
  uint8_t BackgroundColorB;
  uint8_t Reserved[2];
  uint8_t BitsGTable; /* not read */
  uint8_t *TableM;    /* not read (nor TableR, TableG, TableB) */
  uint8_t *TableR;
  uint8_t *TableG;
  uint8_t *TableB;
  uint8_t Compression; /* 2 JPEG output of 24- and 32-bit pages, else raw. JpegEncoder*, JpegCrop* */
  uint8_t JPEGQuality; /* as Gray.JPEGQuality */
  uint8_t Reserved1[2];
} NICOLOR;

/* Fixed margins painted with the fill colour (EdgeCleanup EDGE_FIXMODE; the crop engine's
 * edge fill), pixels (Left, Right) and lines (Top, Bottom). EdgeCleanup, crop; DocumentType
 * leaves them out of its analysis. */
typedef struct tagNIEDGE {
  uint16_t Left;
  uint16_t Top;
  uint16_t Right;
  uint16_t Bottom;
} NIEDGE;

/* Crop box adjustment per side, pixels (Left, Right) and lines (Top, Bottom); positive
 * enlarges the box. crop */
typedef struct tagNIADJCROP {
  int16_t Left;
  int16_t Top;
  int16_t Right;
  int16_t Bottom;
} NIADJCROP;

/* Dot removal of a bilevel page. DoDespeckle */
typedef struct tagNINOISE {
  int8_t isZeroBlack; /* non-zero: a 0 bit is black */
  uint8_t ratio;      /* window radius r, pixels: the window is 2 r + 1 pixels square */
  uint8_t dotsNumber; /* dot size: most black pixels a window holds around a removed one */
} NINOISE;

/* Automatic orientation. AutoOrientation, DeskewCrop (Rotate 2 or 6), crop */
typedef struct tagNIAO {
  uint8_t AOMode; /* orientation method; 6 keeps DeskewCrop from orienting small documents */
  uint16_t AreaLeft; /* area analysed, pixels */
  uint16_t AreaTop;
  uint16_t AreaRight;
  uint16_t AreaBottom;
} NIAO;

/* Strip decoding. JpegDecoder, JpegDecoderEXIF */
typedef struct tagNIJPEG {
  uint16_t JPEGDecodePosY;  /* first line of the strip */
  uint16_t JPEGDecodeLines; /* multiple of 16; 0 decodes the whole image */
} NIJPEG;

/* FormLinesRemoval */
typedef struct tagNIFORMLINEREMOVAL {
  uint8_t byteLineTypeBeRemoved;     /* 1 all form lines, 2 horizontal, 3 vertical */
  int16_t sLinePixelLengthIn300Dpi; /* shortest line removed, pixels at 300 dpi; -1 or above */
} NIFORMLINEREMOVAL;

typedef struct tagNIOUTIMAGE {
  /* Output: bits 0-6 NI_MODE_* (0 = as the input; lThreshold and the drop exports: 1
   * bilevel, 2 gray), JPEGACCESS JPEG output, 0x2000 compact JPEG (JPEG exports), 0x4000
   * AutoColorDetection. crop, EdgeCleanup, drop, colour, JPEG exports, AutoResolution. */
  uint16_t OutMode;
  uint8_t ACThreshold; /* colour sensitivity 1-99; other values the product default. AutoColorDetection */
  uint16_t Option;     /* cleared by AutoResolution; otherwise not read */
  NIBW BW;
  NIGRAY Gray;
  NICOLOR Color;
  /* Two-side merge: 0x01 on; 0x06 turn the rear (0x02 90, 0x04 270, 0x06 180 degrees); 0x08
   * side recognition off, | 0x10 sides swapped; 0x20 each side oriented alone; 0x40 vertical
   * merge without 0x20: sides not turned; 0x80 vertical (rear below front). Merge2Side, crop
   * (duplex feeds) */
  uint8_t Merge2Side;
  uint8_t Despeckle; /* not read: DoDespeckle reads Noise */
  /* Crop flags NI_CROP_* (0x01 crop to the document; 0x02 crop within the image (Rotate 0
   * only); 0x04 fixed size ImageWidth x ImageHeight; 0x08 carrier sheet not A5; 0x10 plain crop
   * engine (no carrier sheet or side recognition); 0x20 flatbed page; 0x40 duplex rear not
   * following the front; 0x80 flatbed: several documents, carrier sheet: not top-aligned).
   * Deskew is asked for by Rotate, not here. crop, EdgeCleanup (0x40). */
  uint8_t AutoCrop;
  /* Deskew and turn of the crop: 0 neither (the crop is the tilted document's upright
   * bounding box); 1 deskew; 2 deskew and automatic orientation; 3 deskew and turn 90, 4 270,
   * 5 180 degrees; 6 orientation only. crop; AutoOrientation (6: report only). */
  uint8_t Rotate;
  /* Out: size of the image in *pDes, pixels and lines (every operation). In: the size of
   * the fixed-size crop (AutoCrop 0x04). */
  uint32_t ImageWidth;
  uint32_t ImageHeight;
  uint32_t RefBlankSize; /* reference G4 size of a blank page, bytes. BlankPageDetection(IR) */
  uint8_t BlankPageDetect; /* bit 0x80: the infrared image is not cropped. BlankPageDetectionIR */
  /* Blank page sensitivity, percent 0-100 (the SANE backend uses 50). BlankPageDetection(IR) */
  uint8_t BlankThreshold; /* the firm variant's detector takes the share 0.5 - percent / 200 */
  uint8_t HoleRemoval; /* not read */
  uint8_t InternalUse; /* JPEG slot of the page in progress, kept by the caller across strips; 0 none */
  /* Background: 0xC2 bits smoothing or removal (0x40, 0xC0, 0xC2 remove), 0x30 document type
   * (0x10 text, 0x20 photo, 0x30 mixed, 0 automatic), 0x04 stronger colour correction, 0x01
   * hatch removal. BackgroundProcess */
  uint8_t BackgroundSmooth;
  uint8_t Filter; /* 1 blur, 2 sharpen, 3 unsharp mask, else none. DoFilter */
  union { /* one byte, three readers */
    uint8_t Mask;                  /* strength, at most 15. DoFilter */
    uint8_t BackgroundSensitivity; /* sensitivity level. BackgroundProcess */
    uint8_t UnsharpMskSensitivity;
    uint8_t FilterMaskSize;
  };
  /* EDGE_* flags (above). EdgeCleanup, crop */
  uint8_t EdgeCleanup;
  NIEDGE Edge;
  NIADJCROP AdjCrop;
  NINOISE Noise;
  NIAO AO;
  NIJPEG Jpeg;
  NIFORMLINEREMOVAL FormLineRemoval;
  /* 0x01 repair bad pixel columns, 0x02 its adaptive mode; read once a process. crop */
  uint8_t BadPixelRemoval;
  uint8_t Reserved[28];
} NIOUTIMAGE;

typedef struct tagNIDATA {
  uint32_t Size;  /* sizeof(NIDATA); not checked */
  char Model[24]; /* "%04X%04X" product then vendor id: the Pixmend.ini section; empty = started device */
  NIINIMAGE InImage;
  NIOUTIMAGE OutImage;
} NIDATA, *pLNIDATA;

/* Written by the crop operations. */
typedef struct tagDOCUMENTINFO {
  float fSkewedAngle;       /* skew of the document found, degrees: negative for a counter-clockwise turn */
  uint16_t wBadPixelsCount; /* bad pixel columns repaired */
  char Reserved[254];
} DOCUMENTINFO, *pLDOCUMENTINFO;

/* One band of an image held in several buffers; arrays run top to bottom. */
typedef struct tagMULTIBANDIMAGE {
  uint8_t *pData;
  uint32_t unLines;
  uint8_t Reserved[64];
} MULTIBANDIMAGE, *pLMULTIBANDIMAGE;

/* Where one document lies in a scanned image: its number, size and left/top edge in pixels
 * and its skew in 1/128 degree. */
typedef struct tagDETECTANGLEINFO {
  long lIndex;
  long lDstWidth;
  long lDstHeight;
  long lOriginX;
  long lOriginY;
  long lSkewedAngle;
} DETECTANGLEINFO, *pLDETECTANGLEINFO;

/* One colour to drop (69 bytes; the last 64 are not read). */
typedef struct tagCustomColorEntry {
  uint8_t Drop_R;
  uint8_t Drop_G;
  uint8_t Drop_B;
  uint8_t Tolerance;
  uint8_t BackgroundLevel;
  uint8_t Reserved[64];
} CustomColorEntry;

typedef struct tagCustomColorStructure {
  CustomColorEntry *DropColor;
  uint8_t DropNum;
} CustomColorStructure;

#pragma pack(pop)

/* Row-pointer image: one pointer per line, released with FreeMemory. */
typedef uint8_t **Image2D;

#define PM_OFFSET(type, field) __builtin_offsetof(type, field)

PM_STATIC_ASSERT(sizeof(NIINIMAGE) == 36, "InImage layout");
PM_STATIC_ASSERT(sizeof(CustomColorEntry) == 69, "CustomColorEntry layout");
PM_STATIC_ASSERT(sizeof(CustomColorStructure) == sizeof(void *) + 1, "CustomColorStructure layout");
PM_STATIC_ASSERT(sizeof(NIEDGE) == 8 && sizeof(NIADJCROP) == 8, "margin layout");
PM_STATIC_ASSERT(sizeof(NINOISE) == 3 && sizeof(NIAO) == 9, "noise/orientation layout");
PM_STATIC_ASSERT(sizeof(NIJPEG) == 4 && sizeof(NIFORMLINEREMOVAL) == 3, "jpeg/form-line layout");
PM_STATIC_ASSERT(sizeof(DOCUMENTINFO) == 260, "DOCUMENTINFO layout");
PM_STATIC_ASSERT(PM_OFFSET(DOCUMENTINFO, wBadPixelsCount) == 4, "DOCUMENTINFO layout");
PM_STATIC_ASSERT(PM_OFFSET(NIDATA, Model) == 4, "NIDATA layout");
PM_STATIC_ASSERT(PM_OFFSET(NIDATA, InImage.BytesPerLine) == 52, "NIDATA layout");
PM_STATIC_ASSERT(PM_OFFSET(NIDATA, OutImage.OutMode) == 64, "NIDATA layout");
PM_STATIC_ASSERT(PM_OFFSET(NIDATA, OutImage.BW.HalftoneTable) == 81, "NIDATA layout");

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
PM_STATIC_ASSERT(sizeof(NIDATA) == 269, "NIDATA size, 64-bit");
PM_STATIC_ASSERT(sizeof(NIOUTIMAGE) == 205, "OutImage size, 64-bit");
PM_STATIC_ASSERT(sizeof(NIBW) == 36 && sizeof(NIGRAY) == 32 && sizeof(NICOLOR) == 44, "sub-records, 64-bit");
PM_STATIC_ASSERT(PM_OFFSET(NIDATA, OutImage.BW.TableM) == 89, "NIDATA layout, 64-bit");
PM_STATIC_ASSERT(PM_OFFSET(NIDATA, OutImage.Gray.TableM) == 113, "NIDATA layout, 64-bit");
PM_STATIC_ASSERT(PM_OFFSET(NIDATA, OutImage.Color.TableB) == 169, "NIDATA layout, 64-bit");
PM_STATIC_ASSERT(PM_OFFSET(NIDATA, OutImage.ImageWidth) == 185, "NIDATA layout, 64-bit");
PM_STATIC_ASSERT(PM_OFFSET(NIDATA, OutImage.EdgeCleanup) == 204, "NIDATA layout, 64-bit");
PM_STATIC_ASSERT(PM_OFFSET(NIDATA, OutImage.BadPixelRemoval) == 240, "NIDATA layout, 64-bit");
PM_STATIC_ASSERT(sizeof(MULTIBANDIMAGE) == 76, "MULTIBANDIMAGE size, 64-bit");
PM_STATIC_ASSERT(sizeof(DETECTANGLEINFO) == 48, "DETECTANGLEINFO size, 64-bit");
PM_STATIC_ASSERT(PM_OFFSET(DETECTANGLEINFO, lSkewedAngle) == 40, "DETECTANGLEINFO layout, 64-bit");
#elif UINTPTR_MAX == 0xFFFFFFFFu
PM_STATIC_ASSERT(sizeof(NIDATA) == 241, "NIDATA size, 32-bit");
PM_STATIC_ASSERT(sizeof(NIOUTIMAGE) == 177, "OutImage size, 32-bit");
PM_STATIC_ASSERT(sizeof(NIBW) == 28 && sizeof(NIGRAY) == 28 && sizeof(NICOLOR) == 28, "sub-records, 32-bit");
PM_STATIC_ASSERT(PM_OFFSET(NIDATA, OutImage.BW.TableM) == 85, "NIDATA layout, 32-bit");
PM_STATIC_ASSERT(PM_OFFSET(NIDATA, OutImage.Gray.TableM) == 105, "NIDATA layout, 32-bit");
PM_STATIC_ASSERT(PM_OFFSET(NIDATA, OutImage.Color.TableB) == 145, "NIDATA layout, 32-bit");
PM_STATIC_ASSERT(PM_OFFSET(NIDATA, OutImage.ImageWidth) == 157, "NIDATA layout, 32-bit");
PM_STATIC_ASSERT(PM_OFFSET(NIDATA, OutImage.EdgeCleanup) == 176, "NIDATA layout, 32-bit");
PM_STATIC_ASSERT(PM_OFFSET(NIDATA, OutImage.BadPixelRemoval) == 212, "NIDATA layout, 32-bit");
PM_STATIC_ASSERT(sizeof(MULTIBANDIMAGE) == 72, "MULTIBANDIMAGE size, 32-bit");
PM_STATIC_ASSERT(sizeof(DETECTANGLEINFO) == 24, "DETECTANGLEINFO size, 32-bit");
PM_STATIC_ASSERT(PM_OFFSET(DETECTANGLEINFO, lSkewedAngle) == 20, "DETECTANGLEINFO layout, 32-bit");
#else
#error "unsupported pointer width"
#endif

/* Exported services of the library (image operations are declared with their modules). */
PM_EXPORT long FreeMemory(void *block);            /* releases a library-allocated output; 0 */
PM_EXPORT void SetPixmendINIPath(const char *folder); /* folder of Pixmend.ini; NULL or "" resets */

/* Start and stop, counted: only the first start and the last stop do the work.
 * pDevice is the device id text of the scanner served ("vid_%04X&pid_%04X"). */
PM_EXPORT long InitializeLib(const char *pReserved);
PM_EXPORT long InitializeLibEx(const char *pReserved, unsigned int *pStatus);
PM_EXPORT long InitializeLibEx2(const char *pReserved, const char *pDevice, void *pReserved2, void *pReserved3,
                                unsigned int *pStatus);
PM_EXPORT long TerminateLib(void);
/* Debug word and folder ("" selects the default folder in the user's home directory). */
PM_EXPORT long SetDebugMode(unsigned int nDebugLevel, const char *pPath);
/* Dotted version into buf (at most len characters); the count stored, or ERR_BADVALUE. */
PM_EXPORT long GetPixmendVersion(long len, char *buf);
/* Resets the product-dependent defaults; pId and pDataFile are only logged. */
PM_EXPORT long IdentifyProductSetting(const char *pId, const void *pDataFile, long *pStatus);
PM_EXPORT void SetAndroidAssetManager(void);

/* Opt-in usage upload: one HTTP POST of BodyLen bytes to szIP:wPort (a dotted IPv4 text), or to
 * UploadHost:UploadPort of Pixmend.ini; nothing is sent when neither is given. Failures are only logged. */
PM_EXPORT void Qorlo_UploadData_Interface(const void *pBody, int BodyLen, char *szLog, char *szFile, char *szIP,
                                          unsigned short wPort);

/* Image operations of the frame: result a message code, status through pStatus when given. */
PM_EXPORT long lThreshold(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);
PM_EXPORT long BackgroundProcess(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);
PM_EXPORT long GrayQuality(void *pSrc, void **pDes, pLNIDATA pNi, long *pAutoContrast, long *pStatus);
PM_EXPORT long AutoContrast(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);

/* Filters (OutImage.Filter 1 blur, 2 sharpen, 3 unsharp mask; strength OutImage.Mask, at most 15) and
 * dot removal of a bilevel page (OutImage.Noise). */
PM_EXPORT long DoFilter(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);
PM_EXPORT long DoDespeckle(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);

/* Blank page: result 0 with status SS_BLANKPAGE for a blank page, 0 for content.
 * pIR: infrared image of the page, Pixel x Line bytes, 8 bits a pixel. */
PM_EXPORT long BlankPageDetection(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);
PM_EXPORT long BlankPageDetectionIR(void *pSrc, void *pIR, void **pDes, pLNIDATA pNi, void *pReserved,
                                    void *pReserved2, long *pStatus);

/* Crop and deskew of sheet-fed pages. Feed: the engine finds the document in pSrc (pDes only tested
 * for NULL; pSrc and pDes both NULL reset the engine), writes the output size into
 * OutImage.ImageWidth/ImageHeight and the source lines it needs below pSrc into *plSrcRequestLines
 * (OutImage.AutoCrop bit 0x10: plain crop engine). Read: the document of the last feed of the
 * same side into *pDes (allocated when NULL, release with FreeMemory; a block this library
 * returned earlier is grown; any other buffer must hold the size the feed reported), with up to
 * lSrcRequestLines further lines in pSrcRequest. DeskewCrop: one feed and one read of a whole
 * page; pStatus is required. */
PM_EXPORT long DeskewCropCont(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo, long *pStatus,
                              long *plSrcRequestLines);
PM_EXPORT long GetDeskewCropContImage(void *pSrc, void **pDes, pLNIDATA pNi, void *pSrcRequest, long *pStatus,
                                      long lSrcRequestLines);
PM_EXPORT long DeskewCrop(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo, long *pStatus);
/* Background switch: the dark background around the page becomes the fill colour
 * (OutImage.Color / Gray.BackgroundColor), cropped and deskewed as OutImage.AutoCrop asks. Sheet-fed
 * pages (InImage.ScanType not 0): one feed and read of the crop engine. Flatbed pages: 8-bit gray or
 * 24-bit colour on a dark lid (InImage.BackgroundColor below 128), the first document into *pDes
 * (release with FreeMemory), status the number of further documents found. pStatus is required. */
PM_EXPORT long SwitchBackground(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo, long *pStatus);
/* ID card of a sheet-fed scan, one side (pSrc1/pDes1 or pSrc2/pDes2) or both: both sides are cut
 * with one crop box, taken from the side the crop engine recognises as the card's rear
 * (OutImage.EdgeCleanup EDGE_TAIWANIDCARD). Outputs are allocated when *pDes is NULL (release with
 * FreeMemory). lReserved is not read; pStatus may be NULL. */
PM_EXPORT long TaiwanIDCard(void *pSrc1, void *pSrc2, void **pDes1, void **pDes2, pLNIDATA pNi, long lReserved,
                            long *pStatus);
PM_EXPORT long EdgeCleanup(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);
/* Where the documents lie, as DETECTANGLEINFO records into the caller's buffer *pDes of
 * *plMaxPagesBufferIn records; no image is made. Flatbed pages (InImage.ScanType 0, 8 or 24 bits):
 * one record per document, status the number of documents (-1023 when more were found than fit);
 * lIndex 1 in the first record asks for ID cards. Sheet-fed pages: one record, status 1. The _MB
 * form takes the image as lBandNum bands. */
PM_EXPORT long DeskewCropOnlyDetectAngle(void *pSrc, void **pDes, pLNIDATA pNi, long *plMaxPagesBufferIn,
                                         long *pStatus);
PM_EXPORT long DeskewCropOnlyDetectAngle_MB(long lBandNum, MULTIBANDIMAGE *pSrc, void **pDes, pLNIDATA pNi,
                                            long *plMaxPagesBufferIn, long *pStatus);
/* Front (pSrc) and rear (pSrc2) of one duplex sheet (InImage.ScanType 2) cropped, deskewed and joined
 * into *pDes (release with FreeMemory) as OutImage.Merge2Side asks (bit 0x01 required); carrier
 * sheets are recognised unless OutImage.AutoCrop bit 0x10. pSrc, pSrc2 and pDes all NULL reset the
 * merge. pStatus may be NULL. */
PM_EXPORT long Merge2Side(void *pSrc, void **pDes, pLNIDATA pNi, void *pSrc2, long *pStatus);

/* Flatbed pages (ScanType 0): the first document found comes back at once, the status counts the
 * documents still waiting, and GetMultipleImage hands them out one per call (after any waiting
 * multi-stream images). A non-NULL *pDes that is not a block of this library is left alone.
 * DeskewCrop_FB_NoUpperCover: pSrcLightOff is the 8-bit lamp-off scan of the same page. */
PM_EXPORT long DeskewCrop_FB_NoUpperCover(void *pSrc, void *pSrcLightOff, void **pDes, pLNIDATA pNi,
                                          pLDOCUMENTINFO pDocInfo, long lReserved, long *pStatus);
PM_EXPORT long GetMultipleImage(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo, long *pStatus);

/* Structure of a page: form lines out of a bilevel page, punch holes found (into the caller's
 * hole-box buffer pHoles) or repaired, 300-dpi pages of 157 mm or more scaled to 200 dpi (status:
 * the resolution chosen), and the page turned upright (status SS_ROTATE*; OutImage.Rotate 6
 * detects only). */
PM_EXPORT long FormLinesRemoval(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);
PM_EXPORT long PunchHoleRepair(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus,
                               void *pHoles);
PM_EXPORT long PunchHoleDetection(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus,
                                  void *pHoles);
PM_EXPORT long PunchHoleRemoval(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);
PM_EXPORT long AutoResolution(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);
PM_EXPORT long AutoOrientation(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);

/* Colour decision (status SS_ISCOLOR / SS_NOTCOLOR; a page without colour converted into *pDes as
 * OutImage.OutMode says, never G4-coded), document type (status SS_DOCTYPE_*), gray and bilevel
 * streams of one page (status: number of streams), colour fringe removal. */
PM_EXPORT long AutoColorDetection(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);
PM_EXPORT long DocumentType(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);
PM_EXPORT long MultiStream(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);
PM_EXPORT long ColorRegistration(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);

/* Colour dropout and keep into gray (OutImage.OutMode 2) or bilevel (1) output in *pDes; bilevel
 * output G4-coded when OutImage.BW.Compression is 1 or 2 (not by AdvColorKeep). pColorList: up to
 * five R, G, B triples, ended by (255, 255, 255). */
PM_EXPORT long AdvColorKeep(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);
PM_EXPORT long AdvColorDrop(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);
PM_EXPORT long AdvColorDrop2(void *pSrc, void **pDes, pLNIDATA pNi, void *pColorList, long *pStatus);
PM_EXPORT long AdvColorDrop2_IR(void *pSrc, void *pIR, void **pDes, pLNIDATA pNi, void *pColorList,
                                void *pReserved, long *pStatus);
PM_EXPORT long AdvColorDrop3(void *pSrc, void **pDes, pLNIDATA pNi, CustomColorStructure *pCustom, long *pStatus);

/* JPEG: whole images or strips of OutImage.Jpeg, slot kept in OutImage.InternalUse.
 * pEXIFImageInfo: 256 bytes of Software text, then 256 bytes of Artist text. */
PM_EXPORT long JpegDecoder(void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulJpegSize, long *pStatus);
PM_EXPORT long JpegDecoderEXIF(void *pSrc, void **pDes, pLNIDATA pNi, void *pEXIFImageInfo,
                               unsigned long *pulJpegSize, long *pStatus);
PM_EXPORT long JpegEncoder(void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulJFIFSize, long *pStatus);
PM_EXPORT long JpegEncoderEXIF(void *pSrc, void **pDes, pLNIDATA pNi, void *pEXIFImageInfo,
                               unsigned long *pulJFIFSize, long *pStatus);
/* The JPEG crops answer a page whose mode, depth and samples disagree with ERR_NOTSUPPORT
 * and SS_NOTSUPPORT, where the other exports answer ERR_BADVALUE and SS_BITSUNSUPPORTED. */
PM_EXPORT long JpegCropContEx(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo,
                              unsigned long *pulDesJFIFSize, long *pStatus, unsigned long ulSrcJFIFSize,
                              void *pSrcRequest, unsigned long ulSrcRequestJFIFSize, long lSrcRequestLines,
                              long *plDesStripHeight);
PM_EXPORT long JpegCropCont(void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulDesJFIFSize, long *pStatus,
                            unsigned long ulSrcJFIFSize, void *pSrcRequest, unsigned long ulSrcRequestJFIFSize,
                            long lSrcRequestLines, long *plDesStripHeight);
PM_EXPORT long JpegCropEx(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo, unsigned long *pulDesJFIFSize,
                          long *pStatus, unsigned long ulSrcJFIFSize, long *plDesStripHeight);
PM_EXPORT long JpegCrop(void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulDesJFIFSize, long *pStatus,
                        unsigned long ulSrcJFIFSize, long *plDesStripHeight);

/* Recognition and page geometry. */
#pragma pack(push, 1)

/* Parameters of the two magnification exports (15 bytes). */
typedef struct tagMAGNIFICATIONPARAM {
  uint16_t AlgorithmID;          /* 1 or 2 */
  uint16_t wRevisionParam;       /* the correction's calculation limit mode */
  uint16_t Resolution;           /* chart data by resolution */
  uint16_t ImgSide;
  uint8_t ChartType;             /* proof-reading: 1 or 2 */
  uint16_t wProofreadParam;      /* proof-reading: handed on unchanged */
  uint8_t Reserved[2];
  uint16_t wProofreadResolution; /* proof-reading: resolution of the chart */
} MAGNIFICATIONPARAM, *pLMAGNIFICATIONPARAM;

/* Region of BarcodeDetection; Pixel or Line -1 reaches the image's edge. */
typedef struct tagBARCODEREGION {
  int32_t X;
  int32_t Y;
  int32_t Pixel;
  int32_t Line;
  int32_t Type;
  int32_t Param;
} BARCODEREGION, *pLBARCODEREGION;

#pragma pack(pop)

PM_STATIC_ASSERT(sizeof(MAGNIFICATIONPARAM) == 15, "MAGNIFICATIONPARAM layout");
PM_STATIC_ASSERT(PM_OFFSET(MAGNIFICATIONPARAM, ChartType) == 8, "MAGNIFICATIONPARAM layout");
PM_STATIC_ASSERT(PM_OFFSET(MAGNIFICATIONPARAM, wProofreadResolution) == 13, "MAGNIFICATIONPARAM layout");
PM_STATIC_ASSERT(sizeof(BARCODEREGION) == 24 && PM_OFFSET(BARCODEREGION, Param) == 20, "BARCODEREGION layout");

/* Patch-code type codes: SS_PATCHCODE1 (-1025, type 1) down to -1034 (type 10). */
#define PM_PATCHCODE_FIRST (-1034)
#define PM_PATCHCODE_LAST (-1025)

/* Magnification correction and its chart proof-reading (8- or 24-bit pages). ImageMagnification:
 * *pDes NULL receives a library block of Pixel x Line x channels bytes; a given *pDes is the
 * caller's buffer of the input's size. pReserved is not read. */
PM_EXPORT long ImageMagnificationProofread(void *pSrc, void **pDes, pLNIDATA pNi, pLMAGNIFICATIONPARAM pParam,
                                           void *pReserved, long *pStatus);
PM_EXPORT long ImageMagnification(void *pSrc, void **pDes, pLNIDATA pNi, pLMAGNIFICATIONPARAM pParam,
                                  void *pReserved, long *pStatus);
/* Machine-readable zone into the result record pDes; its memory is released with
 * MachineReadableDetectionFreeMemory. */
PM_EXPORT long MachineReadableDetection(void *pSrc, void *pDes, pLNIDATA pNi, void *pReserved, long *pStatus);
PM_EXPORT long MachineReadableDetectionFreeMemory(void *pResult);
/* Continuous-form paper, strip by strip per side; pNi NULL resets both sides, pSrc and pDes NULL
 * the record's side. A finished page comes back in *pDes with *plDoGetImage set. */
PM_EXPORT long ContFormPaper(void *pSrc, void **pDes, pLNIDATA pNi, long *plDoGetImage, long *pStatus,
                             long lFinished, float fPaperLength, long lHolesNum, float fOverlappedT,
                             float fOverlappedB);
PM_EXPORT long BookScanCorrection(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);
/* *pDes receives one library block: a 32-bit count, then per barcode x, y, width, height, type
 * (32-bit each) and a pointer to its zero-ended text (also a library block). */
PM_EXPORT long BarcodeDetection(void *pSrc, void **pDes, pLNIDATA pNi, pLBARCODEREGION pRegion, long *pStatus);
/* *plCreateType a patch-code type code: draws that patch into *pDes; otherwise reads the page
 * and reports the type found as the status. */
PM_EXPORT long PatchCode(void *pSrc, void **pDes, pLNIDATA pNi, long *plCreateType, long *pStatus);
/* Optical-mark sheet straightened with the mark template at pTemplatePath. */
PM_EXPORT long OMRCorrection(void *pSrc, void **pDes, pLNIDATA pNi, const char *pTemplatePath, long *pStatus);
/* 1 for an ID card, 0 for none, a negative message code on failure; *pStatus is not written. */
PM_EXPORT long DetectChinaIDCard(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);

#ifdef __cplusplus
}
#endif
#endif
