// The change rules the option table's rows name (`OptionSpec::onChange`): what a new
// value of the option activates, deactivates, narrows or moves, and what it writes to
// the scanner. Each runs after the value is stored and adds RELOAD_PARAMS to *info
// when the frame's parameters may move; sane_control_option answers RELOAD_OPTIONS
// itself when a rule changed a descriptor or another option's value.
#pragma once

#include "NorvexRecords.h"

// The scan: mode, resolution, source, area, feed.
SANE_Status RuleColorMode(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleResolution(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RulePreview(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleSource(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleScanArea(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleCenterAlignment(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleLongPaper(Norvex_Scanner *s, int option, SANE_Int *info);
// Multi-feed detection.
SANE_Status RuleUltrasonic(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleLengthDetection(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleStopAfterMultifeed(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleStopAfterMultifeedMode(Norvex_Scanner *s, int option, SANE_Int *info);
// The scanner's timers, written at once; the power-off time never stays below the saving time.
SANE_Status RulePowerSaving(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RulePowerSavingTime(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RulePowerOff(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RulePowerOffTime(Norvex_Scanner *s, int option, SANE_Int *info);
// Gamma tables, the maintenance buttons and the paper feed.
SANE_Status RuleGammaTable(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleResetCounter(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleCalibration(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleEjectPaper(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RulePrefeed(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RulePrefeedTime(Norvex_Scanner *s, int option, SANE_Int *info);
// Cropping, rotation, blank pages, drop-out, despeckle, line removal and edge cleanup.
SANE_Status RuleAutoCropDeskew(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleRotation(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleBlankPageRemoval(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleBlankPageMode(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleColorDropout(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleAdvColorDropout(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleAdvColorDropoutMode(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleDespeckle(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleDespeckleRatio(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleEdgeCleanup(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleLineRemoval(Norvex_Scanner *s, int option, SANE_Int *info);
// Background processing, gray quality and black-and-white conversion.
SANE_Status RuleBackgroundMode(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleBackgroundSetting(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleGrayType(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleBinarization(Norvex_Scanner *s, int option, SANE_Int *info);
// The cache, the output streams and the automatic colour choice.
SANE_Status RuleCacheMode(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleCacheDefault(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleMultistreamList(Norvex_Scanner *s, int option, SANE_Int *info);
SANE_Status RuleAutoScanSource(Norvex_Scanner *s, int option, SANE_Int *info);
