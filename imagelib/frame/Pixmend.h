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

/* Channel sequences. */
#define CS_RGB0 0
#define CS_RGB 1
#define CS_RGBA 2
#define CS_BGR 3
#define CS_BGRA 4
#define CS_ARGB 5

/* The records NIDATA, DOCUMENTINFO, MULTIBANDIMAGE and Image2D follow here. */

#ifdef __cplusplus
}
#endif
#endif
