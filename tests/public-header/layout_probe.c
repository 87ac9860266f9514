/* Byte layout of the public records, checked at compile time for the pointer
 * width this file is built with (ctest builds it with -m64 and -m32). Plain C on purpose. */
#include <stddef.h>
#include "core/Pixmend.h"

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
/* Turns the expected layout of the public records into compile-time assertions, so a moved or
   resized member stops the build and nothing is left to check at run time. AT keeps the 64-bit or
   the 32-bit number of each pair, and the assertions compare it with offsetof or sizeof. The
   offsets walk through NIDATA in order, then the sizes of its nested records close the gaps an
   offset cannot show, and the separate records follow. The numbers describe packed records:
   pointers sit at odd offsets such as 81 and 89. */
#define AT(o64, o32) (o64)
#else
/* An undefined name counts as 0 in #if, so without UINTPTR_MAX from the included headers this
   branch would be taken on a 64-bit build too, and the first offset that depends on pointer width
   would fail. */
#define AT(o64, o32) (o32)
#endif

/* The semicolon is part of the macro, so the rows below carry none. The member path doubles as the
   message, which makes a failed build name the member that moved. */
#define FIELD(name, o64, o32) _Static_assert(offsetof(NIDATA, name) == AT(o64, o32), #name);

/* Rows follow memory order, so the difference between neighbours is the room a member takes: x at
   32 and y at 34 leave two bytes for x. Both columns agree up to HalftoneTable at 81; that pointer
   takes 8 or 4 bytes, which puts TableM at 89 or 85. An insertion shifts every later row. */
FIELD(Size, 0, 0)
FIELD(Model, 4, 4)
FIELD(InImage.ScanType, 28, 28)
FIELD(InImage.ScanMode, 29, 29)
FIELD(InImage.BitsPerPixel, 30, 30)
FIELD(InImage.SamplePerPixel, 31, 31)
FIELD(InImage.x, 32, 32)
FIELD(InImage.y, 34, 34)
FIELD(InImage.Pixel, 36, 36)
FIELD(InImage.Line, 40, 40)
FIELD(InImage.CurPages, 44, 44)
FIELD(InImage.ScanTypeMaxWidth, 46, 46)
FIELD(InImage.XRes, 48, 48)
FIELD(InImage.YRes, 50, 50)
FIELD(InImage.BytesPerLine, 52, 52)
FIELD(InImage.ColorFilter, 56, 56)
FIELD(InImage.BackgroundColor, 57, 57)
FIELD(InImage.EOPGap, 58, 58)
FIELD(InImage.RefSkewAngle, 60, 60)
FIELD(InImage.BackgroundType, 62, 62)
FIELD(InImage.Reserved1, 63, 63)
FIELD(OutImage.OutMode, 64, 64)
FIELD(OutImage.ACThreshold, 66, 66)
FIELD(OutImage.Option, 67, 67)
FIELD(OutImage.BW.Mode, 69, 69)
FIELD(OutImage.BW.AdvDrop, 70, 70)
FIELD(OutImage.BW.ColorFilter, 71, 71)
FIELD(OutImage.BW.DropThreshold, 72, 72)
FIELD(OutImage.BW.BytesPerLine, 73, 73)
FIELD(OutImage.BW.BackgroundColor, 75, 75)
FIELD(OutImage.BW.BWThreshold, 76, 76)
FIELD(OutImage.BW.DyThreshold, 77, 77)
FIELD(OutImage.BW.HalftoneSize, 78, 78)
FIELD(OutImage.BW.BitsGTable, 80, 80)
FIELD(OutImage.BW.HalftoneTable, 81, 81)
FIELD(OutImage.BW.TableM, 89, 85)
FIELD(OutImage.BW.Compression, 97, 89)
FIELD(OutImage.BW.RDropValue, 98, 90)
FIELD(OutImage.BW.GDropValue, 99, 91)
FIELD(OutImage.BW.BDropValue, 100, 92)
FIELD(OutImage.BW.DropTolerance, 101, 93)
FIELD(OutImage.BW.G4SizeHighByte, 102, 94)
FIELD(OutImage.BW.G4SizeMedianByte, 103, 95)
FIELD(OutImage.BW.G4SizeLowByte, 104, 96)
FIELD(OutImage.Gray.Mode, 105, 97)
FIELD(OutImage.Gray.AdvDrop, 106, 98)
FIELD(OutImage.Gray.ColorFilter, 107, 99)
FIELD(OutImage.Gray.DropThreshold, 108, 100)
FIELD(OutImage.Gray.BackgroundLevel, 109, 101)
FIELD(OutImage.Gray.BackgroundColor, 110, 102)
FIELD(OutImage.Gray.Compression, 111, 103)
FIELD(OutImage.Gray.BitsGTable, 112, 104)
FIELD(OutImage.Gray.TableM, 113, 105)
FIELD(OutImage.Gray.JPEGQuality, 121, 109)
FIELD(OutImage.Gray.RDropValue, 122, 110)
FIELD(OutImage.Gray.GDropValue, 123, 111)
FIELD(OutImage.Gray.BDropValue, 124, 112)
FIELD(OutImage.Gray.DropTolerance, 125, 113)
FIELD(OutImage.Gray.Reserved1, 126, 114)
FIELD(OutImage.Color.Mode, 137, 125)
FIELD(OutImage.Color.IccProfile, 138, 126)
FIELD(OutImage.Color.BackgroundColorR, 139, 127)
FIELD(OutImage.Color.BackgroundColorG, 140, 128)
FIELD(OutImage.Color.BackgroundColorB, 141, 129)
FIELD(OutImage.Color.Reserved, 142, 130)
FIELD(OutImage.Color.BitsGTable, 144, 132)
FIELD(OutImage.Color.TableM, 145, 133)
FIELD(OutImage.Color.TableR, 153, 137)
FIELD(OutImage.Color.TableG, 161, 141)
FIELD(OutImage.Color.TableB, 169, 145)
FIELD(OutImage.Color.Compression, 177, 149)
FIELD(OutImage.Color.JPEGQuality, 178, 150)
FIELD(OutImage.Color.Reserved1, 179, 151)
FIELD(OutImage.Merge2Side, 181, 153)
FIELD(OutImage.Despeckle, 182, 154)
FIELD(OutImage.AutoCrop, 183, 155)
FIELD(OutImage.Rotate, 184, 156)
FIELD(OutImage.ImageWidth, 185, 157)
FIELD(OutImage.ImageHeight, 189, 161)
FIELD(OutImage.RefBlankSize, 193, 165)
FIELD(OutImage.BlankPageDetect, 197, 169)
FIELD(OutImage.BlankThreshold, 198, 170)
FIELD(OutImage.HoleRemoval, 199, 171)
FIELD(OutImage.InternalUse, 200, 172)
FIELD(OutImage.BackgroundSmooth, 201, 173)
FIELD(OutImage.Filter, 202, 174)
FIELD(OutImage.Mask, 203, 175)
FIELD(OutImage.EdgeCleanup, 204, 176)
FIELD(OutImage.Edge.Left, 205, 177)
FIELD(OutImage.Edge.Top, 207, 179)
FIELD(OutImage.Edge.Right, 209, 181)
FIELD(OutImage.Edge.Bottom, 211, 183)
FIELD(OutImage.AdjCrop.Left, 213, 185)
FIELD(OutImage.AdjCrop.Top, 215, 187)
FIELD(OutImage.AdjCrop.Right, 217, 189)
FIELD(OutImage.AdjCrop.Bottom, 219, 191)
FIELD(OutImage.Noise.isZeroBlack, 221, 193)
FIELD(OutImage.Noise.ratio, 222, 194)
FIELD(OutImage.Noise.dotsNumber, 223, 195)
FIELD(OutImage.AO.AOMode, 224, 196)
FIELD(OutImage.AO.AreaLeft, 225, 197)
FIELD(OutImage.AO.AreaTop, 227, 199)
FIELD(OutImage.AO.AreaRight, 229, 201)
FIELD(OutImage.AO.AreaBottom, 231, 203)
FIELD(OutImage.Jpeg.JPEGDecodePosY, 233, 205)
FIELD(OutImage.Jpeg.JPEGDecodeLines, 235, 207)
FIELD(OutImage.FormLineRemoval.byteLineTypeBeRemoved, 237, 209)
FIELD(OutImage.FormLineRemoval.sLinePixelLengthIn300Dpi, 238, 210)
FIELD(OutImage.BadPixelRemoval, 240, 212)
FIELD(OutImage.Reserved, 241, 213)

_Static_assert(sizeof(NIDATA) == AT(269, 241), "NIDATA");
/* Holds no pointer, so one number serves both widths: it runs from offset 28 to OutImage at 64. */
_Static_assert(sizeof(NIINIMAGE) == 36, "InImage");
/* The 28 bytes between the two sizes come from seven pointers, each 4 bytes wider on 64-bit: two
   in BW, one in Gray and four in Color. Adding the 64 bytes ahead of OutImage gives the 269 and
   241 of NIDATA. */
_Static_assert(sizeof(NIOUTIMAGE) == AT(205, 177), "OutImage");
/* Two table pointers take 16 or 8 bytes; the other 20 bytes are the same in both builds. */
_Static_assert(sizeof(NIBW) == AT(36, 28), "BW");
_Static_assert(sizeof(NIGRAY) == AT(32, 28), "Gray");
/* Four table pointers take 32 or 16 bytes, beside 12 bytes that do not change. */
_Static_assert(sizeof(NICOLOR) == AT(44, 28), "Color");
_Static_assert(sizeof(NIEDGE) == 8 && sizeof(NIADJCROP) == 8, "Edge, AdjCrop");
/* AO is one mode byte and four two-byte area values, 9 bytes in all; ordinary alignment would pad
   it to 10. */
_Static_assert(sizeof(NINOISE) == 3 && sizeof(NIAO) == 9, "Noise, AO");
_Static_assert(sizeof(NIJPEG) == 4 && sizeof(NIFORMLINEREMOVAL) == 3, "Jpeg, FormLineRemoval");
/* Equal offsets mean that both names reach the same storage, so a value written through one is
   read through the other. EdgeCleanup follows one byte later, which leaves a single byte to share. */
_Static_assert(offsetof(NIDATA, OutImage.BackgroundSensitivity) == offsetof(NIDATA, OutImage.Mask), "Mask");
/* A third name for that byte; a caller can use only one of the three meanings at a time. */
_Static_assert(offsetof(NIDATA, OutImage.FilterMaskSize) == offsetof(NIDATA, OutImage.Mask), "Mask");
/* Reserved fills bytes 6 to 259, so the total stays at 260 only if a new member takes its room
   from there. */
_Static_assert(sizeof(DOCUMENTINFO) == 260 && offsetof(DOCUMENTINFO, wBadPixelsCount) == 4 &&
               offsetof(DOCUMENTINFO, Reserved) == 6, "DOCUMENTINFO");
/* The whole difference between the widths lies ahead of unLines; from there on both builds have 68
   bytes. */
_Static_assert(sizeof(MULTIBANDIMAGE) == AT(76, 72) && offsetof(MULTIBANDIMAGE, unLines) == AT(8, 4),
               "MULTIBANDIMAGE");
/* Each checked offset doubles along with the size, as it does when every member is as wide as a
   pointer. That also needs a long of 8 bytes on 64-bit, as on Linux, if the members are long. */
_Static_assert(sizeof(DETECTANGLEINFO) == AT(48, 24) && offsetof(DETECTANGLEINFO, lDstWidth) == AT(8, 4) &&
                   offsetof(DETECTANGLEINFO, lOriginX) == AT(24, 12) &&
                   offsetof(DETECTANGLEINFO, lSkewedAngle) == AT(40, 20),
               "DETECTANGLEINFO");

/* Gives the object file a function to link and call. Its 0 carries no result of its own: a wrong
   layout would already have stopped the compiler. */
int pixmend_layout_probe(void) { return 0; }
/* 5 bytes in use and 64 reserved make the odd total of 69, so entries in an array lie 69 bytes
   apart. */
_Static_assert(sizeof(CustomColorEntry) == 69 && offsetof(CustomColorEntry, BackgroundLevel) == 4 &&
               offsetof(CustomColorEntry, Reserved) == 5, "CustomColorEntry");
/* A pointer-wide member and the single byte DropNum, with no padding after it; with ordinary
   alignment the size would be 16 or 8. */
_Static_assert(sizeof(CustomColorStructure) == AT(9, 5) && offsetof(CustomColorStructure, DropNum) == AT(8, 4),
               "CustomColorStructure");
/* ChartType takes one byte at 8, which pushes wProofreadParam to the odd offset 9; its 4 bytes end
   at 13, and the last two bytes make 15. */
_Static_assert(sizeof(MAGNIFICATIONPARAM) == 15 && offsetof(MAGNIFICATIONPARAM, wRevisionParam) == 2 &&
               offsetof(MAGNIFICATIONPARAM, Resolution) == 4 && offsetof(MAGNIFICATIONPARAM, ImgSide) == 6 &&
               offsetof(MAGNIFICATIONPARAM, ChartType) == 8 && offsetof(MAGNIFICATIONPARAM, wProofreadParam) == 9 &&
               offsetof(MAGNIFICATIONPARAM, wProofreadResolution) == 13, "MAGNIFICATIONPARAM");
/* Six slots of 4 bytes, equal in both builds. The order matters as much as the offsets to callers
   that fill the record by position. */
_Static_assert(sizeof(BARCODEREGION) == 24 && offsetof(BARCODEREGION, Y) == 4 && offsetof(BARCODEREGION, Pixel) == 8 &&
               offsetof(BARCODEREGION, Line) == 12 && offsetof(BARCODEREGION, Type) == 16 &&
               offsetof(BARCODEREGION, Param) == 20, "BARCODEREGION");
