// The output rectangle of a side: the document's corner points derotated by
// its skew, or the whole strip when no usable document was found.
#include <cmath>
#include <cstdint>
#include <limits>

#include "cdc/CDCCrop.h"
#include "cdc/CDCLog.h"
#include "core/PMAngle.h"

namespace {

// Double to 32-bit toward zero, saturating instead of overflowing.
int T32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int>::min();
  return int(v);
}

bool SizeBreaksLimits(int w, int h, const CDCInputInfo &in) {
  const int minW = int(float(in.nXResolution) * 0.8f), minH = int(float(in.nYResolution) * 0.8f);
  return w < minW || h < minH || w > 65535 || h > 65535;
}

// One call's records and the strip's geometry.
struct SizeJob {
  CDCInputInfo &in;
  CDCInfo &info;
  CDCDocInfo &doc;
  CDCOutputInfo &out;
  int *outWidth, *outHeight;  // the caller's answers
  int side;                   // 0 front, 1 rear
  int kept;                   // lines kept from earlier strips above the strip
  int W, H;                   // the strip, pixels and lines
  bool even;                  // turned by 0 or 180 degrees: width stays width

  void SetSize(int w, int h) {
    out.OutWidth = *outWidth = w;
    out.OutHeight = *outHeight = h;
  }
  // The output size of the crop box, its sides swapped by a quarter turn.
  void SetSizeOfBox() {
    const int xe = T32(double(out.CropPosX_End) - out.CropPosX_Beg);
    const int ye = T32(double(out.CropPosY_End) - out.CropPosY_Beg);
    if (even) SetSize(xe, ye);
    else SetSize(ye, xe);
  }
  // The whole strip with the lines kept above it, unturned.
  void WholeStrip() {
    out.CropPosX_Beg = 0;
    out.CropPosX_End = W;
    out.CropPosY_Beg = -kept;
    out.CropPosY_End = H;
    out.dOutAngle[side] = 0;
    if (even) SetSize(W, H + kept);
    else SetSize(H + kept, W);
  }
};

// The document's sides turned back by its skew.
struct TurnedDoc {
  double theta;    // skew, degrees
  double s, c;     // sine and cosine of the turn back
  int T, B, L, R;  // sides in the turned frame, pixels
};

// The document's sides, size and origin in the turned frame; a size past the
// limits restarts the page.
TurnedDoc TurnDocument(SizeJob &j) {
  CDCInfo &I = j.info;
  const double theta = I.dAngleLast[j.side];
  j.doc.dDocAngle = theta;
  const double s = std::sin(theta * -kTruncatedRadiansPerDegree), c = std::cos(theta * -kTruncatedRadiansPerDegree);
  const auto Xd = [&](double x, double y) { return y * s + x * c; };
  const auto Yd = [&](double x, double y) { return y * c - x * s; };
  // A deskewed page's derotated edges fall between pixels; each is rounded
  // toward the document's inside so no row or column of backing enters the
  // output. A crop-only box is the bounding box of the turned document, so
  // there the edges stay where they fall.
  const bool inward = I.DoDeskew != 0;
  const auto Beg = [&](double v) { return T32(inward ? std::ceil(v) : v); };
  const auto End = [&](double v) { return T32(inward ? std::floor(v) : v); };
  const TurnedDoc d{.theta = theta,
                    .s = s,
                    .c = c,
                    .T = Beg(Yd(I.nBorderPos_T_X, I.nBorderPos_T_Y)),
                    .B = End(Yd(I.nBorderPos_B_X, I.nBorderPos_B_Y)),
                    .L = Beg(Xd(I.nBorderPos_L_X, I.nBorderPos_L_Y)),
                    .R = End(Xd(I.nBorderPos_R_X, I.nBorderPos_R_Y))};
  j.doc.nDocHeight = T32(double(d.B) - d.T);
  j.doc.nDocWidth = T32(double(d.R) - d.L);
  const int cw = j.even ? j.doc.nDocWidth : j.doc.nDocHeight, ch = j.even ? j.doc.nDocHeight : j.doc.nDocWidth;
  if (SizeBreaksLimits(cw, ch, j.in)) I.nRestartPage[j.side] = 1;
  // The document's origin: where the left side's line meets the top's, turned back.
  const double topX = I.nBorderPos_T_X, topY = I.nBorderPos_T_Y;
  j.doc.nDocOriginX = T32(double(I.nBorderPos_L_X) * c * c + topX * s * s + (double(I.nBorderPos_L_Y) - topY) * s * c);
  j.doc.nDocOriginY = T32(double(I.nBorderPos_L_Y) * s * s + topY * c * c + (double(I.nBorderPos_L_X) - topX) * s * c);
  return d;
}

// Where the bottom edge of this document lies, counted from the strip's end.
void RecordDocumentBottom(SizeJob &j, const TurnedDoc &d) {
  CDCInfo &I = j.info;
  const double yb = T32(d.R * d.s + d.B * d.c), xb = T32(d.R * d.c - d.B * d.s);
  const int bl = T32(std::tan(d.theta * kTruncatedRadiansPerDegree) * xb + yb + 0.5);
  const int bp = d.theta > 0 ? T32(yb - j.doc.nDocWidth * d.s + 0.5) : int(yb);
  const int tail = T32(j.in.nYResolution * I.dBottomShift) - j.H;
  I.nLastImageBottomLeftPos[j.side] = T32(double(bl) + tail);
  I.nLastImageBottomPos[j.side] = T32(double(bp) + tail);
}

// Deskew and crop: a short document gets the extra crop's compensation.
void CompensateShortDocument(SizeJob &j, const TurnedDoc &d) {
  const CDCInputInfo &in = j.in;
  const int ow = j.out.OutWidth, oh = j.out.OutHeight;
  const double longer = j.even ? (oh < ow ? double(ow) / in.nXResolution : double(oh) / in.nYResolution)
                               : (oh < ow ? double(ow) / in.nYResolution : double(oh) / in.nXResolution);
  if (longer >= j.info.dExtraCropCompensationDocMax) return;
  const int ex = T32(in.nXResolution * j.info.dExtraCropCompensation / d.c + 0.5);
  const int ey = T32(in.nYResolution * j.info.dExtraCropCompensation / d.c + 0.5);
  j.out.CropPosX_Beg -= ex;
  j.out.CropPosX_End += ex;
  j.out.CropPosY_Beg -= ey;
  j.out.CropPosY_End += ey;
  j.SetSize(j.out.OutWidth + 2 * ex, j.out.OutHeight + 2 * ey);
}

// Deskew alone: the box of the whole turned strip.
void BoxOfTurnedStrip(SizeJob &j, const TurnedDoc &d) {
  CDCOutputInfo &out = j.out;
  const int W = j.W, H = j.H;
  if (d.theta >= 0) {
    out.CropPosY_Beg = 0;
    out.CropPosY_End = T32(H * d.c - W * d.s);
    out.CropPosX_Beg = T32(H * d.s);
    out.CropPosX_End = T32(W * d.c);
  } else {
    out.CropPosY_Beg = T32(-W * d.s);
    out.CropPosY_End = T32(H * d.c);
    out.CropPosX_Beg = 0;
    out.CropPosX_End = T32(H * d.s + W * d.c);
  }
}

// Crop alone: the unturned bounding box of the document, held inside the
// strip when asked, and below the page's top on its first strip.
void BoundingBoxOfDocument(SizeJob &j, const TurnedDoc &d) {
  CDCOutputInfo &out = j.out;
  const double s = d.s, c = d.c;
  out.dOutAngle[j.side] = 0;
  if (d.theta > 0) {
    out.CropPosY_Beg = T32(d.R * s + d.T * c);
    out.CropPosY_End = T32(d.L * s + d.B * c);
    out.CropPosX_Beg = T32(d.L * c - d.T * s);
    out.CropPosX_End = T32(d.R * c - d.B * s);
  } else {
    out.CropPosY_Beg = T32(d.L * s + d.T * c);
    out.CropPosY_End = T32(d.R * s + d.B * c);
    out.CropPosX_Beg = T32(d.L * c - d.B * s);
    out.CropPosX_End = T32(d.R * c - d.T * s);
  }
  if (j.info.nDoCropWithinImage) {
    if (out.CropPosX_Beg < 0) out.CropPosX_Beg = 0;
    if (out.CropPosX_End > j.W) out.CropPosX_End = j.W;
    if (out.CropPosY_Beg < -j.kept) out.CropPosY_Beg = -j.kept;
    if (out.CropPosY_End > j.H) out.CropPosY_End = j.H;
  }
  if (j.in.nIsFirstStrip && out.CropPosY_Beg < 0) out.CropPosY_Beg = 0;
}

// The output box from the document found; false when none is usable.
bool CropByDocument(SizeJob &j) {
  CDCInfo &I = j.info;
  const TurnedDoc d = TurnDocument(j);
  if (I.nRestartPage[j.side] == 1) return false;
  j.out.dOutAngle[j.side] = d.theta;
  j.out.CropPosY_Beg = d.T;
  j.out.CropPosY_End = d.B;
  j.out.CropPosX_Beg = d.L;
  j.out.CropPosX_End = d.R;
  if (j.even) j.SetSize(j.doc.nDocWidth, j.doc.nDocHeight);
  else j.SetSize(j.doc.nDocHeight, j.doc.nDocWidth);
  RecordDocumentBottom(j, d);
  if (I.DoDeskew && I.DoCrop) {
    CompensateShortDocument(j, d);
    return true;
  }
  if (!I.DoDeskew && !I.DoCrop) {
    j.WholeStrip();
    return true;
  }
  if (I.DoDeskew) BoxOfTurnedStrip(j, d);
  else BoundingBoxOfDocument(j, d);
  j.SetSizeOfBox();
  if (SizeBreaksLimits(*j.outWidth, *j.outHeight, j.in)) {
    I.nRestartPage[j.side] = 1;
    j.WholeStrip();
  }
  return true;
}

// No usable document: the whole strip, unturned.
void FallBackToWholeStrip(SizeJob &j) {
  CDCInfo &I = j.info;
  j.doc.nDocOriginX = j.doc.nDocOriginY = 0;
  I.dAngleLast[j.side] = 0;
  j.doc.dDocAngle = 0;
  j.WholeStrip();
  j.doc.nDocWidth = j.W;
  j.doc.nDocHeight = T32(double(j.H) + j.kept);
  I.dBottomShift = 0;
  I.nLastImageBottomLeftPos[j.side] = 0;
  I.nLastImageBottomPos[j.side] = 0;
  CDCLOG(CDC_LOG_ERROR, "[%s:%d] %s Warning!! No edge.", __FILE__, __LINE__, "cdcGetOutputImageSize");
}

// The side's extra margin, inches, around the box.
void AddExtraMargin(SizeJob &j) {
  const double dm = j.info.dExtraMargin[j.side];
  const int mx = dm > 0 ? T32(j.in.nXResolution * dm + 0.5) : 0;
  const int my = dm > 0 ? T32(j.in.nYResolution * dm + 0.5) : 0;
  CDCOutputInfo &out = j.out;
  out.CropPosY_Beg -= my;
  out.CropPosY_End += my;
  out.CropPosX_Beg -= mx;
  out.CropPosX_End += mx;
  j.SetSize(out.OutWidth + 2 * mx, out.OutHeight + 2 * my);
}

}  // namespace

extern "C" {

int cdcQuantizeRotation(long lRotation) {
  static const int kTable[8] = {0, 90, 90, 180, 180, 270, 270, 0};
  // The remainder first: the extreme longs must not overflow on the way.
  long r = lRotation % 360;
  if (r < 0) r += 360;
  return kTable[r / 45];
}

int cdcGetOutputImageSize(int nIsRearSide, CDCInputInfo *pIn, CDCInfo *pInfo, CDCDocInfo *pDoc, CDCOutputInfo *pOut,
                          long lRotation, long lWidth, long lHeight, int *plOutWidth, int *plOutHeight) {
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s In", __FILE__, __LINE__, __func__);
  if (!pIn || !pInfo || !pDoc || !pOut || !plOutWidth || !plOutHeight) {
    CDCLOG(CDC_LOG_ERROR, "[%s:%d] %s Warning!! No edge.", __FILE__, __LINE__, __func__);
    return 102;
  }
  const int side = nIsRearSide ? 1 : 0;
  pOut->nRotateAngle = cdcQuantizeRotation(lRotation);
  SizeJob job{.in = *pIn,
              .info = *pInfo,
              .doc = *pDoc,
              .out = *pOut,
              .outWidth = plOutWidth,
              .outHeight = plOutHeight,
              .side = side,
              .kept = pIn->nTopKeptLines > 0 ? pIn->nTopKeptLines : 0,
              .W = T32(double(lWidth)),
              .H = T32(double(lHeight)),
              .even = pOut->nRotateAngle == 0 || pOut->nRotateAngle == 180};
  if (!pInfo->DoDeskew && std::fabs(pInfo->dAngleLast[side]) < 0.04) pInfo->dAngleLast[side] = 0;

  int result = 1;
  const bool found = pInfo->nRestartPage[side] != 1 && CropByDocument(job);
  if (!found) {
    FallBackToWholeStrip(job);
    result = 102;
  }
  AddExtraMargin(job);
  const CDCOutputInfo &out = *pOut;
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s Out: CropPosY_Beg=%d", __FILE__, __LINE__, __func__, out.CropPosY_Beg);
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s Out: CropPosY_End=%d", __FILE__, __LINE__, __func__, out.CropPosY_End);
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s Out: CropPosX_Beg=%d", __FILE__, __LINE__, __func__, out.CropPosX_Beg);
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s Out: CropPosX_End=%d", __FILE__, __LINE__, __func__, out.CropPosX_End);
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s Out: OutWidth=%d", __FILE__, __LINE__, __func__, out.OutWidth);
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s Out: OutHeight=%d", __FILE__, __LINE__, __func__, out.OutHeight);
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s MSGOut: %d", __FILE__, __LINE__, __func__, result);
  return result;
}

int cdcGetCSOutputImageSize(int nNoRotation, long lWidth, long lHeight, int nCropWithinImage, long lRotation,
                            int *plOutWidth, int *plOutHeight) {
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s In", __FILE__, __LINE__, __func__);
  CDCInputInfo *in = cdcGetInputInfo();
  CDCInfo *info = cdcGetCDCInfo();
  CDCOutputInfo *out = cdcGetOutputInfo();
  const int saved = info->nDoCropWithinImage;
  info->nDoCropWithinImage = nCropWithinImage;
  const int res = cdcGetOutputImageSize(in->nIsRearSide, in, info, cdcGetDocInfo(), out, nNoRotation ? 0 : lRotation,
                                        lWidth, lHeight, plOutWidth, plOutHeight);
  info->nDoCropWithinImage = saved;
  if (info->DoCropReferFront && plOutWidth && plOutHeight) {
    const int even = out->nRotateAngle == 0 || out->nRotateAngle == 180;
    if (!in->nIsRearSide) {
      out->nFrontRotEven = even;
      out->nFrontOutWidth = out->OutWidth;
      out->nFrontOutHeight = out->OutHeight;
    } else if (info->nCSTerminateState == 0) {
      const bool same = out->nFrontRotEven == even;
      const int w = same ? out->nFrontOutWidth : out->nFrontOutHeight;
      const int h = same ? out->nFrontOutHeight : out->nFrontOutWidth;
      out->CropPosX_End += w - out->OutWidth;
      out->CropPosY_End += h - out->OutHeight;
      out->OutWidth = *plOutWidth = w;
      out->OutHeight = *plOutHeight = h;
    }
  }
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s MSGOut: %d", __FILE__, __LINE__, __func__, res);
  return res;
}
}
