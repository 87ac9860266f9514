// The newer driver generation's scan job: the feeder check and the job in the driver,
// the page's scan record, tone tables and the device's own image processing, and the
// job end.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "NorvexDebug.h"
#include "NorvexDriverQv.h"
#include "NorvexGlobals.h"
#include "NorvexOptionTable.h"
#include "NorvexScanJob.h"
#include "NorvexStatus.h"

using namespace norvexscan;

namespace {

// Set-parameter tries while the lamp warms up, a second apart.
constexpr int kWarmUpTries = 32;

// A crop margin for the device: dots at res, bit 15 for a negative adjustment.
WORD deviceMargin(SANE_Word fixed, unsigned res) {
  const long dots = CropAdjustDots(fixed, res);
  const WORD v = WORD(std::labs(dots)) & 0x7FFF;
  return WORD(dots < 0 ? v | 0x8000 : v);
}

// The crop, orientation and rotation the device takes over (at most 300 dpi, no long
// paper); the image chain does the rest in software.
SANE_Status setDeviceImageProcessing(Norvex_Scanner *s, const SCANPARAMETER_VER200 *param) {
  if (!g_Qv.QVSetHWProcess || param->XRes > 300 || LongPaperScan(s) || PreviewScan(s))
    return SANE_STATUS_GOOD;
  const HW_Ability &h = s->hw_ability;
  const Norvex_PageSettings &a = s->page_settings;
  HWIMAGEPROCPARAMETER_VER200 r;
  memset(&r, 0, sizeof r);
  r.Version = 200;
  r.Size = sizeof r;
  bool any = false;
  if (g_IMAGE_PROCESS_ENABLE_CROP_DESKEW && h.AutoCrop && h.AutoDeskew && !a.MergeTwoSides &&
      s->source_mode != QV_NORMAL && s->val[OPT_AUTO_CROP_DESKEW].w && !a.FlatbedMultiCrop) {
    r.CropDeskew = 3;
    r.CropDeskewMarginTop = deviceMargin(s->val[OPT_AUTO_CROP_DESKEW_ADJ_TOP].w, param->XRes);
    r.CropDeskewMarginBottom = deviceMargin(s->val[OPT_AUTO_CROP_DESKEW_ADJ_BOTTOM].w, param->XRes);
    r.CropDeskewMarginLeft = deviceMargin(s->val[OPT_AUTO_CROP_DESKEW_ADJ_LEFT].w, param->XRes);
    r.CropDeskewMarginRight = deviceMargin(s->val[OPT_AUTO_CROP_DESKEW_ADJ_RIGHT].w, param->XRes);
    g_SWImageProcess_Crop = 0;
    any = true;
  }
  if (h.Horz_Magnification_Correction) r.Hori_MagSwitch = 1, any = true;
  if (h.Vert_Magnification_Correction) r.Ver_MagSwitch = 1, any = true;
  if (g_IMAGE_PROCESS_ENABLE_AUTO_ORIENTATION && h.AutoOrientation && !a.MergeTwoSides && !a.FlatbedMultiCrop &&
      ValueIs(s, OPT_ROTATION, "Auto Orientation")) {
    r.AutoOrientation = 1;
    g_SWImageProcess_AutoOrientation = 0;
    any = true;
  }
  if (h.Rotate && !a.MergeTwoSides) {
    r.Rotate = ValueIs(s, OPT_ROTATION, "90") ? 1 : ValueIs(s, OPT_ROTATION, "180") ? 2 : ValueIs(s, OPT_ROTATION, "270") ? 3 : 0;
    if (r.Rotate) g_SWImageProcess_Rotate = 0, any = true;
  }
  if (!any) return SANE_STATUS_GOOD;
  DBG(3, "hwImageProcParam.CropDeskew = %d, AutoOrientation = %d, Rotate = %d", r.CropDeskew, r.AutoOrientation,
      r.Rotate);
  DBG(3, "=>QVSetHWProcess()");
  const long ret = g_Qv.QVSetHWProcess(APID, &g_HDevice, &r, 0);
  DBG(3, "<=QVSetHWProcess(), ret = %ld", ret);
  return ret == 0 ? SANE_STATUS_GOOD : QvStatus(ret);
}

}  // namespace

bool QvDriverImpl::CanScan() const { return g_Qv.QVStartScan && g_Qv.QVStopScan; }

// The driver takes no JPEG request from the application: a model that transfers JPEG
// hides the capability and decodes the pages itself, any other refuses the request.
bool QvDriverImpl::SendsJpeg(const Norvex_Scanner *) const { return false; }

SANE_Status QvDriverImpl::StartJob(Norvex_Scanner *s) const {
  // The feeder is asked before the job starts: during a job the driver answers from
  // its last media check, which may be an earlier job's.
  if (s->source_mode != QV_NORMAL && g_Qv.QVSensorStatus) {
    BYTE feeder = 0;
    const long r = QvFeederSensor(&feeder);
    if (r != 0) return QvStatus(r);
    if (feeder == 0) return SANE_STATUS_NO_DOCS;
  }
  if (!g_Qv.QVStartJob) return SANE_STATUS_GOOD;
  DBG(3, "=>QVStartJob()");
  const long r = g_Qv.QVStartJob(APID, &g_HDevice);
  DBG(3, "<=QVStartJob(), ret = %ld", r);
  if (r != 0) return QvStatus(r);
  g_JobStarted = 1;
  return SANE_STATUS_GOOD;
}

SANE_Status QvDriverImpl::SetUpPage(Norvex_Scanner *s, const unsigned char gamma[1024]) const {
  SCANPARAMETER_VER200 *param = &s->newScanParam;
  if (g_Qv.QVSetParameter) {
    long r = 0;
    for (int tries = 0; tries < kWarmUpTries; ++tries) {
      DBG(3, "=>QVSetParameter()");
      r = g_Qv.QVSetParameter(APID, &g_HDevice, param);
      DBG(3, "<=QVSetParameter(), ret = %ld", r);
      if (r != kWarmUp || tries == kWarmUpTries - 1) break;
      for (int ms = 0; ms < 1000 && !cancelled(); ms += kWaitStepMs) usleep(kWaitStepMs * 1000);
      if (cancelled()) return SANE_STATUS_CANCELLED;
    }
    if (r != 0) return QvStatus(r);
  }
  if (g_Qv.QVSetGamma)
    for (DWORD ch = 0; ch < 4; ++ch) {
      const long r = g_Qv.QVSetGamma(APID, &g_HDevice, const_cast<BYTE *>(gamma + 256 * ch), 256, 8, ch, 0);
      if (r != 0) return QvStatus(r);
    }
  return setDeviceImageProcessing(s, param);
}

// The driver's reads end on their own once the page is stopped.
void QvDriverImpl::CancelOpenPage(Norvex_Scanner *) const {}

void QvDriverImpl::EndJob(Norvex_Scanner *) const {
  if (g_JobStarted.exchange(0) && g_Qv.QVStopJob) {
    DBG(3, "=>QVStopJob()");
    const long r = g_Qv.QVStopJob(APID, &g_HDevice);
    DBG(3, "<=QVStopJob(), ret = %ld", r);
  }
}
