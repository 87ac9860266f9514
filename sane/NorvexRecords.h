// The backend's records: the handle, the device ranges, the settings the image chain
// reads, and the small records its parts share. They stay inside the backend, so their
// layout is ours; the records that cross to the driver and the image library come from
// those libraries' headers.
#pragma once

#include <sane/sane.h>

#include <cstdint>

#include "LegacyDriverApi.h"
#include "NorvexOptions.h"
#include "api/QvDriverApi.h"

typedef unsigned int UINT;

// ---- value enumerations of the string-list options
enum color_mode { QV_THRESHOLDED = 0, QV_GRAYSCALE, QV_TRUECOLOR, QV_AUTO_DETECTION, QV_COLOR_MODE_LAST };
enum source_mode {
  QV_NORMAL = 0, QV_TRANSPARENT, QV_ADF, QV_ADF_REAR, QV_ADF_DUPLEX, QV_AUTOMATIC, QV_MERGE_TWO_SIDES,
  QV_SOURCE_MODE_LAST
};
enum { QV_DROPOUT_NONE = 0, QV_DROPOUT_RED, QV_DROPOUT_GREEN, QV_DROPOUT_BLUE, QV_DROPOUT_CUSTOM, QV_DROPOUT_AUTO };
enum { QV_ADV_COLOR_DROPOUT_MODE_NORMAL = 0, QV_ADV_COLOR_DROPOUT_MODE_QUALITY };
enum { QV_ROTATE_NONE = 0, QV_ROTATE_90, QV_ROTATE_180, QV_ROTATE_270, QV_ROTATE_AUTO };
enum { QV_GRAY_MODE_DOCUMENT = 0, QV_GRAY_MODE_PHOTO, QV_GRAY_MODE_NORMAL };
enum { QV_AO_MODE_QUICK = 0, QV_AO_MODE_FULL_TEXT, QV_AO_MODE_COMPLEXITY };
enum { QV_BG_COLOR_NONE = 0, QV_BG_COLOR_BLACK, QV_BG_COLOR_WHITE };
enum { QV_BG_PROCESS_MODE_NONE = 0, QV_BG_PROCESS_MODE_SMOOTH, QV_BG_PROCESS_MODE_REMOVAL };
enum {
  QV_MULTISTREAM_NONE = 0, QV_MULTISTREAM_Gray_BW, QV_MULTISTREAM_Color_Gray, QV_MULTISTREAM_Color_BW,
  QV_MULTISTREAM_Color_Gray_BW
};
enum { QV_COLORMATCH_NONE = 0, QV_COLORMATCH_DOCUMENT, QV_COLORMATCH_PHOTO, QV_COLORMATCH_MIX };
enum { QV_AUTOCOLOR_NON_COLOR_BW = 0, QV_AUTOCOLOR_NON_COLOR_GRAY };
enum { QV_AUTOCOLOR_MODE_NORMAL = 0, QV_AUTOCOLOR_MODE_IGNORE_PAPER_COLOR };
enum { QV_SPLIT_IMAGE_NO = 0, QV_SPLIT_IMAGE_HORIZONTAL, QV_SPLIT_IMAGE_VERTICAL };
enum { QV_AUTO_SCAN_SOURCE_DUPLEX = 0, QV_AUTO_SCAN_SOURCE_FRONT };
enum {
  QV_FORMLINE_REMOVAL_NO = 0, QV_FORMLINE_REMOVAL_FORM, QV_FORMLINE_REMOVAL_HORIZONTAL, QV_FORMLINE_REMOVAL_VERTICAL
};
enum { QV_FILTER_MODE_NONE = 0, QV_FILTER_MODE_BLUR, QV_FILTER_MODE_SHARPEN };
enum {
  QV_MERGE_IMAGE_HORIZONTAL = 0, QV_MERGE_IMAGE_VERTICAL, QV_MERGE_IMAGE_HORIZONTAL_BACK_FLIP,
  QV_MERGE_IMAGE_VERTICAL_BACK_FLIP
};
enum { QV_FLIP_SIDE_ROTATION_BOOK = 0, QV_FLIP_SIDE_ROTATION_FANFOLD };
enum { QV_EDGE_COLOR_WHITE = 0, QV_EDGE_COLOR_BLACK };
enum { QV_STOP_SCAN_AFTER_MULTIFEED_MODE_STOP = 0, QV_STOP_SCAN_AFTER_MULTIFEED_MODE_ASK };
enum { QV_BLANK_PAGE_MODE_THRESHOLD = 0, QV_BLANK_PAGE_MODE_IMAGE_SIZE };
enum { QV_BG_SETTING_MODE_WHITE = 0, QV_BG_SETTING_MODE_BLACK, QV_BG_SETTING_MODE_AUTO };
enum {
  QV_ULTRASONIC_SENSITIVITY_AUTO = 0, QV_ULTRASONIC_SENSITIVITY_LOW, QV_ULTRASONIC_SENSITIVITY_MEDIUM,
  QV_ULTRASONIC_SENSITIVITY_HIGH
};
// Result kinds of GetSaneStatus.
enum { ERR_TYPE_API = 0, ERR_TYPE_PIXMEND = 1, ERR_TYPE_NEWAPI = 2 };

// ---- small records
struct Image_Info {
  DWORD Width;         // px
  DWORD Height;        // lines
  DWORD BytesPerLine;  // bytes
  WORD BitsPerPixel;  // 1, 8 or 24
  WORD Resolution;    // dots per inch
};

struct BUFFER {
  unsigned char *pBuffer;     // start of the allocation
  unsigned int dwBufferSize;  // bytes allocated
  unsigned char *pData;       // current read or write position
  unsigned int dwDataSize;    // bytes held
  // The block is the image library's (a step's output kept as the page): it goes
  // back with PM_FreeMemory and is never given to realloc or free.
  bool libraryBlock;
};

struct ScanTransferBuffer {
  unsigned int id;            // sequence number of the page held
  int isUsing;                // taken by the data thread
  unsigned char *pBuffer;     // start of the allocation
  unsigned int dwBufferSize;  // bytes allocated
  unsigned char *pData;       // current write position
  unsigned int dwDataSize;    // bytes held
  Image_Info imageInfo;       // the page held
  int isNeedJpegDecode;       // 1: it holds JPEG still to decode
  int isTransferDone;         // 1: the page is complete
};

// The frames a multi-crop gave, handed out one a sane_start.
struct PM_MULTI_IMAGE_INFO {
  unsigned char **pImageList;   // each frame's pixels
  Image_Info **pImageInfoList;  // each frame's description
  unsigned int dwCount;         // frames
  unsigned int dwRemainCount;   // frames not yet handed out
};

// What the open sequence has loaded and started; CloseDriver undoes each step.
struct InitStatusStuff {
  SANE_Bool loadLLD_success;      // the scanner driver library is loaded
  SANE_Bool loadPM_success;       // the image library is loaded
  SANE_Bool init_PM_success;      // the image library is started
  SANE_Bool init_driver_success;  // the scanner driver is started
  SANE_Bool init_device_success;  // the device is opened in the driver
  SANE_Bool loadCM_success;       // the colour-matching library is loaded
};

// The device list's twin of SANE_Device: model names the driver, display_model is shown.
struct SANE_Device_Ex {
  SANE_String name;           // the SANE device name (heap copy)
  SANE_String vendor;         // vendor text (heap copy)
  SANE_String model;          // the model name the driver knows (heap copy)
  SANE_String type;           // device type text (heap copy)
  SANE_String display_model;  // the model name shown to users (heap copy)
};

constexpr int kNameInfoSize = 128;  // one text field of the device-list file, terminated

struct Device_NameInfo {
  char devName[kNameInfoSize];         // the SANE device name
  char devVendor[kNameInfoSize];       // vendor text
  char devModelName[kNameInfoSize];    // the model name the driver knows
  char devType[kNameInfoSize];         // device type text
  char devDisplayName[kNameInfoSize];  // the model name shown to users
};

struct XRL_Device_Info {
  char xrlDevModelName[kNameInfoSize];     // the scan-link scanner's model name
  char xrlDevVendorName[kNameInfoSize];    // its vendor name
  char xrlDevSerialNumber[kNameInfoSize];  // its serial number
  UINT xrlDevVID;                          // USB vendor id (low 16 bits)
  UINT xrlDevPID;                          // USB product id (low 16 bits)
};

// The crop's adjustment of each edge.
struct AdjCrop {
  int16_t Left;    // px
  int16_t Top;     // px
  int16_t Right;   // px
  int16_t Bottom;  // px
};

struct LCDItem {
  WORD wImageID;                // the panel's picture
  BYTE bAnimationImageCounts;   // pictures of its animation
};

// ---- option storage
union Option_Value {
  SANE_Bool b;    // SANE_TYPE_BOOL
  SANE_Word w;    // SANE_TYPE_INT and SANE_TYPE_FIXED
  SANE_Word *wa;  // word arrays
  SANE_String s;  // heap copy owned by the handle
};

// The ranges and string lists that the option constraints point to (one per open).
struct Norvex_Device {
  // Each range bounds the option of its name, in that option's unit: dpi; the
  // scan area in mm (fixed); the power-saving and power-off times in minutes.
  SANE_Range dpi_range, x_range, y_range, powersavingtime_range, powerofftime_range;
  SANE_String_Const color_list[5];     // the colour modes offered, null-ended
  color_mode color_list_num[4];        // the mode of each entry of color_list
  SANE_String_Const source_list[8];    // the sources offered, null-ended
  source_mode source_list_num[7];      // the source of each entry of source_list
  // "Enable"/"Disable" choices each device feature offers, null-ended.
  SANE_String_Const ultrasonic_status_list[3];
  SANE_String_Const additional_length_detection_status_list[3];  // (the same)
  SANE_String_Const poweroff_status_list[3];                     // (the same)
  SANE_String_Const powersaving_status_list[3];                  // (the same)
  // mm (fixed) the device may scan past each edge: -truncation .. +attachment.
  SANE_Range overscan_top_range, overscan_bottom_range, overscan_left_range, overscan_right_range;
  // mm (fixed) each crop edge may move.
  SANE_Range crop_adj_top_range, crop_adj_bottom_range, crop_adj_left_range, crop_adj_right_range;
  // Levels and counts as their options take them (no unit), the cache in MiB, the prefeed in seconds.
  SANE_Range gray_doc_threshold_range, binarization_sensitivity_threshold_range;
  SANE_Range despeckle_ratio_range, despeckle_dots_range, cache_mode_setting_2_range, prefeed_time_range;  // (above)
  // Background processing: sensitivity, and the custom fill's gray, red, green, blue levels.
  SANE_Range bg_process_sensitivity_range, bg_process_fillcolor_gray_range, bg_process_fillcolor_r_range;
  SANE_Range bg_process_fillcolor_g_range, bg_process_fillcolor_b_range;  // (the same)
  // The extra length a page may have, in inches (fixed); the auto-colour sensitivity.
  SANE_Range additional_length_detection_range, auto_color_sensitivity_range;
  // Form-line length; the edge clean-up in mm; the drop-out threshold level.
  SANE_Range form_line_removal_line_length_range, edge_cleanup_range, adv_color_dropout_threshold_range;
  // The custom drop-out colour's levels; the blank page's image size, as its option takes it.
  SANE_Range color_dropout_custom_color_r_range, color_dropout_custom_color_g_range;
  SANE_Range color_dropout_custom_color_b_range, blank_page_removal_image_size_range;  // (the same)
  SANE_Range multifeed_ask_mode_range;  // the multi-feed ask mode's codes, 0..3
  // Lists cut per device (halftone count, colour-matching library): kept here so that a
  // later open starts from the whole lists again.
  SANE_String_Const binarization_list[12];
  SANE_String_Const color_match_list[5];  // (the same, for the colour-matching choices)
};

struct Norvex_Dimensions {
  int xres;                     // dpi across
  int yres;                     // dpi along
  long tlx, tly, brx, bry;      // the scan area in dots
  int line_difference;          // lines taken off the frame's height
  SANE_Bool interlaced_duplex;  // not used by this backend
};

// The settings a job's scan set-up and image chain read: derived from the option
// values (`val[]`) when the job starts (GetAllSetting and the job's facts in
// startJob), never written by the change handlers.
struct Norvex_PageSettings {
  uint8_t MultistreamInternal;   // the job's output bits: 0x01 bilevel, 0x04 gray, 0x10 colour, each shifted 1 for the rear
  uint8_t MultistreamColorType;  // the multi-stream list offered: 0 the colour mode's, 1 the gray mode's
  uint8_t MultistreamListMode;   // QV_MULTISTREAM_*: the extra outputs asked for
  uint32_t FrontAutoColorDetection;  // 1: the front is tested for colour
  uint32_t BackAutoColorDetection;   // 1: the rear is tested for colour
  uint8_t StopScanMultifeed;      // 1: a multi-feed stops the job
  uint8_t StopScanMultifeedMode;  // QV_STOP_SCAN_AFTER_MULTIFEED_MODE_*
  uint8_t ShowSelectionsLCD;      // 1: the scanner's panel offers the multi-feed choices
  uint8_t FlipSide;               // QV_FLIP_SIDE_ROTATION_*: how the rear is turned
  uint8_t BlankPageRemoval;       // 1: blank pages are dropped
  uint8_t BlankPageRemovalMode;   // QV_BLANK_PAGE_MODE_*
  uint8_t BlankPageThreshold;     // the threshold mode's level (the option's value)
  uint32_t BlankPageImageSize;    // bytes of compressed page below which it is blank
  uint8_t EdgeCleanup;            // 1: the page's edges are filled
  uint8_t EdgeFillColor;          // the fill's level: 255 white, 0 black
  double EdgeFillRange;           // mm of edge filled
  uint8_t EdgeExtend;             // 1: "edge-extend" is on
  uint8_t SplitImage;             // QV_SPLIT_IMAGE_*
  uint8_t FormLineRemoval;        // QV_FORMLINE_REMOVAL_*
  uint8_t Filter;                 // QV_FILTER_MODE_*
  uint32_t MergeTwoSides;         // 1: front and rear merge into one frame
  uint8_t MergeTwoSidesMode;      // QV_MERGE_IMAGE_*
  uint32_t FlatbedMultiCrop;      // 1: each document on the glass is its own frame
  uint8_t BgSetting;              // QV_BG_SETTING_MODE_*: the lid's colour for the crop
  uint8_t UltrasonicSensitivity;  // QV_ULTRASONIC_SENSITIVITY_*
  struct {
    uint8_t JpegScan;          // 1: the scanner sends JPEG
    uint8_t DoJpegDecode;      // 1: the backend decodes it
    uint8_t Quality;           // JPEG quality asked of the scanner, 1-100
    uint32_t OutJpegFileSize;  // bytes of the last JPEG page kept undecoded
  } JpegTransferInfo;
  struct {
    uint8_t Binarization;     // 0 dynamic threshold, 1 fixed, 2-6 halftone patterns, 7 error diffusion
    uint8_t Sensitivity;      // dynamic threshold's sensitivity, 1-30
    int16_t Brightness;       // percent, -100..100
    uint8_t Threshold;        // fixed threshold's level, 0-255
    uint8_t ColorDropOut;     // QV_DROPOUT_*
    uint8_t AdvanceDrop;      // 1: the library's advanced drop-out
    uint8_t AdvanceDropMode;  // QV_ADV_COLOR_DROPOUT_MODE_*
    uint8_t FilterThreshold;  // the advanced drop-out's quality threshold, 0-255
    uint8_t RedDropValue;     // the custom drop-out colour, 0-255 each
    uint8_t GreenDropValue;   // (the same)
    uint8_t BlueDropValue;    // (the same)
  } BW;  // black-and-white output
  struct {
    uint8_t GrayQuality;      // QV_GRAY_MODE_*
    uint8_t Threshold;        // the document mode's level, 0-255
    uint8_t ColorDropOut;     // QV_DROPOUT_*
    uint8_t AdvanceDrop;      // 1: the library's advanced drop-out
    uint8_t AdvanceDropMode;  // QV_ADV_COLOR_DROPOUT_MODE_*
    uint8_t FilterThreshold;  // the advanced drop-out's quality threshold, 0-255
    uint8_t RedDropValue;     // the custom drop-out colour, 0-255 each
    uint8_t GreenDropValue;   // (the same)
    uint8_t BlueDropValue;    // (the same)
  } Gray;  // gray output
  struct {
    uint8_t ColorMatch;  // QV_COLORMATCH_*
  } Color;  // colour output
  struct {
    uint8_t Mode;         // 0 none, 1 page number, 2 memory size
    uint32_t ImageCount;  // images read ahead (mode 0), 0: the default
    uint32_t PageNumber;  // pages read ahead (mode 1)
    uint32_t MemorySize;  // MiB read ahead (mode 2), 0: the default
  } CacheMode;  // the feeder's read-ahead
  struct {
    uint8_t BGProcess;       // 0 none, 1 smooth, 2 removal
    uint8_t Sensitivity;     // 0-4
    uint8_t Mode;            // smoothing: 0 auto, 1 moire
    uint8_t FillColor;       // removal: 0 the custom colour below, 1 auto
    uint8_t FillColor_Gray;  // the custom fill, 0-255 each
    uint8_t FillColor_R;     // (the same)
    uint8_t FillColor_G;     // (the same)
    uint8_t FillColor_B;     // (the same)
  } BackgroundProcess;
};

// Which image operations the device performs itself.
struct HW_Ability {
  // Flags, 1 each, from the ability record's capability word 0: the device does the
  // operation; *_TwoSidesDiff: it takes different settings per side. Auto colour also
  // says whether a non-colour page may go out gray or black-and-white.
  int AutoColor, AutoColor_TwoSidesDiff, AutoColor_NonColor_Gray, AutoColor_NonColor_BW;
  int RemoveBackground, RemoveBackground_TwoSidesDiff;                            // (the same)
  int BlankPageDetection, BlankPageDetection_TwoSidesDiff;                        // (the same)
  int Horz_Magnification_Correction, Horz_Magnification_Correction_TwoSidesDiff;  // (the same)
  int Vert_Magnification_Correction, Vert_Magnification_Correction_TwoSidesDiff;  // (the same)
  int Watermark, Watermark_TwoSidesDiff;                                          // (the same)
  int ImageMode, ImageMode_TwoSidesDiff;                                          // (the same)
  int AutoOrientation, AutoOrientation_TwoSidesDiff;                              // (the same)
  int AutoCrop, AutoCrop_TwoSidesDiff;                                            // (the same)
  int AutoDeskew, AutoDeskew_TwoSidesDiff;                                        // (the same)
  int Rotate, Rotate_TwoSidesDiff;                                                // (the same)
  int Resize, Resize_TwoSidesDiff;                                                // (the same)
};
static_assert(sizeof(HW_Ability) == 26 * sizeof(int), "26 flags");

// The handle: one open scanner, reached by the worker threads through g_pCurrentScanner.
struct Norvex_Scanner {
  // device and options
  Norvex_Device *hw;                         // the option constraints of this open
  SANE_Option_Descriptor opt[NUM_OPTIONS];   // the option descriptors
  Option_Value val[NUM_OPTIONS];             // the option values
  // gamma
  SANE_Int gamma_table[4][256];          // default values of the four gamma-vector options (identity)
  unsigned char GammaTable_bak[4][256];  // the job's tables as sent: gray, red, green, blue
  // job and page state
  // Flags: a job runs; (old driver) a page's scan is started; a frame is being read;
  // the job's first page is not yet started (written, not read).
  SANE_Bool start_scan_job, start_scan, scanning, first_page_scan;
  // A frame was started: its parameters stand, also once it is read to its end
  // (saned asks for them then), until the next start or the job's end.
  SANE_Bool frame_started;
  SANE_Parameters params;           // the raw scan
  SANE_Parameters params_after_ip;  // after the image chain; what get_parameters reports
  Norvex_Dimensions qvdimen;  // the scan area get_parameters last worked out
  ::color_mode c_mode;        // the colour mode chosen
  ::source_mode source_mode;  // the source chosen
  int pipe;  // stays -1: no select-based reading
  // The current page's index from 0; frames delivered; pages the data thread read (counts).
  unsigned int page, job_scan_page, scan_page_in_thread;
  // records of the older driver generation
  SCANNERABILITY ability;       // the device's ability record (read, not used further)
  SCANNERABILITYEX ability_ex;  // the device's extended ability record
  NVMDATA nvmdata;              // the device's non-volatile memory record
  SCANPARAMETER scanParam;      // the scan parameters sent
  // working buffers
  BUFFER driver_buffer, ip_buffer;  // the page as the driver gave it; the page after the image chain
  unsigned int window_remain_size;  // bytes of the current frame not yet read by the front-end
  // device capabilities
  // Flags: the device has power-off, power saving, vertical and horizontal overscan.
  int bSupportPoweroff, bSupportPowerSaving, bSupportVertOverScan, bSupportHorzOverScan;
  // records of the driver interface
  DEVICEABILITY_VER200 newAbility;     // the device's ability record
  SCANPARAMETER_VER200 newScanParam;   // the scan parameters sent
  // hand-over with the driver's image callback (g_Mutex, g_CondVar)
  int bXferDone;                   // flag: the callback ended the page
  long lXferStatus, lXferMessage;  // the page's end status and message code
  UINT nJpegRecvSize;              // bytes of the page received (summed, not read)
  // The size the device reports for a page it cut or turned: px, rows, bytes a row; 0: none.
  unsigned int dwNewWidth, dwNewHeight, dwNewBytesPerLine;
  WORD nRealRes;                   // dpi the user asked for; a scan at another dpi is resampled to it
  // non-volatile memory
  NVMDATA_VER200 newNvmdata200;    // the device's non-volatile memory record
  Norvex_PageSettings page_settings;  // derived at job start
  // The "background-processing-setting" choice each background mode had when last
  // left (list indexes of its two lists), restored when the mode comes back.
  struct {
    uint8_t smoothMode;   // Smooth: 0 "Auto", 1 the other choice
    uint8_t removalFill;  // Removal: 0 "Custom", 1 the other choice
  } bg_setting_kept;
  // page processing
  int bFrontScan;                   // flag: the page is a front side
  unsigned char bRemainOutputMode;  // OUTPUT_* bits of the page's outputs not yet delivered
  Image_Info raw_info;              // the raw scan's image description
  int bCenterAlignment;             // flag: the scan area is centred across the device's width
  // long pages
  int bSupportLongPageScan;             // flag: the device scans long pages
  LONGPAGELENGTHINDEX *pLongPageIndex;  // heap array, freed at close
  unsigned int dwLongPageLength;        // (old driver) longest page, 1/300 inch
  int bEnableLongPage;                  // flag: long-page scanning is on
  char szModelName[128];                // the model name, NUL-terminated (names the ICC profile folder)
  HW_Ability hw_ability;                // what the device does itself
  // split pages
  int bIsSplitImage_FirstPart;      // flag: the next frame is a split page's first part
  Image_Info splitImageInfo;        // one part's image description
  unsigned char *pSplitImageHead;   // read position of the current part in ip_buffer
  // Bytes of the unsplit row; bytes of the part's current row not yet read.
  unsigned int dwOriginBytesPerLine, dwRemainBytesInALine;
  // job counters for the per-job logs
  unsigned int dwMultiFeedCount, dwPatchCodeCount, dwBlankPageCount;
  unsigned char lumaTable[64], chromaTable[64];  // (old driver) JPEG quantisation tables
  ScanTransferBuffer *pScanTransferBuffer;  // the buffer the callback fills (under g_Mutex)
  PM_MULTI_IMAGE_INFO pm_multi_image_info;  // the frames of a multi-crop
  WORD wLcdButtonCount;  // not used
  LCDItem *pLCDItems;  // heap array, freed at close; never filled
};
