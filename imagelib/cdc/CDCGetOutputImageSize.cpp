// The output rectangle of a side: the document's corner points derotated by
// its skew, or the whole strip when no usable document was found.
#include <cmath>
#include <cstdint>
#include <limits>

#include "cdc/CDCCrop.h"
#include "cdc/CDCLog.h"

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

}  // namespace

extern "C" {

int cdcQuantizeRotation(long lRotation) {
  static const int kTable[8] = {0, 90, 90, 180, 180, 270, 270, 0};
  // The remainder first: the extreme longs must not overflow on the way.
  long r = lRotation % 360;
  if (r < 0) r += 360;
  return kTable[r / 45];
}

int cdcGetOutputImageSize(int nIsRearSide, CDCInputInfo *pIn, CDCInfo *pInfo, CDCDocInfo *pDoc,
                          CDCOutputInfo *pOut, long lRotation, long lWidth, long lHeight, int *plOutWidth,
                          int *plOutHeight) {
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s In", __FILE__, __LINE__, __func__);
  if (!pIn || !pInfo || !pDoc || !pOut || !plOutWidth || !plOutHeight) {
    CDCLOG(CDC_LOG_ERROR, "[%s:%d] %s Warning!! No edge.", __FILE__, __LINE__, __func__);
    return 102;
  }
  CDCInputInfo &in = *pIn;
  CDCInfo &I = *pInfo;
  CDCDocInfo &doc = *pDoc;
  CDCOutputInfo &out = *pOut;
  const int side = nIsRearSide ? 1 : 0;
  const int K = in.nTopKeptLines > 0 ? in.nTopKeptLines : 0;
  const int W = T32(double(lWidth)), H = T32(double(lHeight));

  out.nRotateAngle = cdcQuantizeRotation(lRotation);
  const bool even = out.nRotateAngle == 0 || out.nRotateAngle == 180;
  const double dm = I.dExtraMargin[side];
  const int mx = dm > 0 ? T32(in.nXResolution * dm + 0.5) : 0;
  const int my = dm > 0 ? T32(in.nYResolution * dm + 0.5) : 0;
  if (!I.DoDeskew && std::fabs(I.dAngleLast[side]) < 0.04) I.dAngleLast[side] = 0;

  const auto setSize = [&](int w, int h) {
    out.OutWidth = *plOutWidth = w;
    out.OutHeight = *plOutHeight = h;
  };
  const auto wholeStrip = [&]() {
    out.CropPosX_Beg = 0;
    out.CropPosX_End = W;
    out.CropPosY_Beg = -K;
    out.CropPosY_End = H;
    out.dOutAngle[side] = 0;
    if (even) setSize(W, H + K);
    else setSize(H + K, W);
  };

  int result = 1;
  bool noEdge = I.nRestartPage[side] == 1;
  if (!noEdge) {
    const double theta = I.dAngleLast[side];
    doc.dDocAngle = theta;
    const double s = std::sin(theta * -0.01745329), c = std::cos(theta * -0.01745329);
    const auto Xd = [&](double x, double y) { return y * s + x * c; };
    const auto Yd = [&](double x, double y) { return y * c - x * s; };
    // A deskewed page's derotated edges fall between pixels; each is rounded
    // toward the document's inside so no row or column of backing enters the
    // output. A crop-only box is the bounding box of the turned document, so
    // there the edges stay where they fall.
    const bool inward = I.DoDeskew != 0;
    const auto Beg = [&](double v) { return T32(inward ? std::ceil(v) : v); };
    const auto End = [&](double v) { return T32(inward ? std::floor(v) : v); };
    const int T = Beg(Yd(I.nBorderPos_T_X, I.nBorderPos_T_Y));
    const int B = End(Yd(I.nBorderPos_B_X, I.nBorderPos_B_Y));
    const int L = Beg(Xd(I.nBorderPos_L_X, I.nBorderPos_L_Y));
    const int Rc = End(Xd(I.nBorderPos_R_X, I.nBorderPos_R_Y));
    doc.nDocHeight = T32(double(B) - T);
    doc.nDocWidth = T32(double(Rc) - L);
    const int cw = even ? doc.nDocWidth : doc.nDocHeight, ch = even ? doc.nDocHeight : doc.nDocWidth;
    if (SizeBreaksLimits(cw, ch, in)) I.nRestartPage[side] = 1;
    // The document's origin: where the left side's line meets the top's, turned back.
    const double topX = I.nBorderPos_T_X, topY = I.nBorderPos_T_Y;
    doc.nDocOriginX = T32(double(I.nBorderPos_L_X) * c * c + topX * s * s + (double(I.nBorderPos_L_Y) - topY) * s * c);
    doc.nDocOriginY = T32(double(I.nBorderPos_L_Y) * s * s + topY * c * c + (double(I.nBorderPos_L_X) - topX) * s * c);
    noEdge = I.nRestartPage[side] == 1;
    if (!noEdge) {
      out.dOutAngle[side] = theta;
      out.CropPosY_Beg = T;
      out.CropPosY_End = B;
      out.CropPosX_Beg = L;
      out.CropPosX_End = Rc;
      setSize(cw, ch);
      // Where the bottom edge of this document lies, counted from the strip's end.
      const double yb = T32(Rc * s + B * c), xb = T32(Rc * c - B * s);
      int bl = T32(std::tan(theta * 0.01745329) * xb + yb + 0.5);
      int bp = theta > 0 ? T32(yb - doc.nDocWidth * s + 0.5) : int(yb);
      const int tail = T32(in.nYResolution * I.dBottomShift) - H;
      I.nLastImageBottomLeftPos[side] = T32(double(bl) + tail);
      I.nLastImageBottomPos[side] = T32(double(bp) + tail);

      bool toWhole = false;
      if (I.DoDeskew && I.DoCrop) {
        const int ow = out.OutWidth, oh = out.OutHeight;
        const double longer = even ? (oh < ow ? double(ow) / in.nXResolution : double(oh) / in.nYResolution)
                                   : (oh < ow ? double(ow) / in.nYResolution : double(oh) / in.nXResolution);
        if (longer < I.dExtraCropCompensationDocMax) {
          const double e = I.dExtraCropCompensation;
          const int ex = T32(in.nXResolution * e / c + 0.5), ey = T32(in.nYResolution * e / c + 0.5);
          out.CropPosX_Beg -= ex;
          out.CropPosX_End += ex;
          out.CropPosY_Beg -= ey;
          out.CropPosY_End += ey;
          setSize(out.OutWidth + 2 * ex, out.OutHeight + 2 * ey);
        }
      } else if (I.DoDeskew || I.DoCrop) {
        if (I.DoDeskew) {
          if (theta >= 0) {
            out.CropPosY_Beg = 0;
            out.CropPosY_End = T32(H * c - W * s);
            out.CropPosX_Beg = T32(H * s);
            out.CropPosX_End = T32(W * c);
          } else {
            out.CropPosY_Beg = T32(-W * s);
            out.CropPosY_End = T32(H * c);
            out.CropPosX_Beg = 0;
            out.CropPosX_End = T32(H * s + W * c);
          }
        } else {
          out.dOutAngle[side] = 0;
          if (theta > 0) {
            out.CropPosY_Beg = T32(Rc * s + T * c);
            out.CropPosY_End = T32(L * s + B * c);
            out.CropPosX_Beg = T32(L * c - T * s);
            out.CropPosX_End = T32(Rc * c - B * s);
          } else {
            out.CropPosY_Beg = T32(L * s + T * c);
            out.CropPosY_End = T32(Rc * s + B * c);
            out.CropPosX_Beg = T32(L * c - B * s);
            out.CropPosX_End = T32(Rc * c - T * s);
          }
          if (I.nDoCropWithinImage) {
            if (out.CropPosX_Beg < 0) out.CropPosX_Beg = 0;
            if (out.CropPosX_End > W) out.CropPosX_End = W;
            if (out.CropPosY_Beg < -K) out.CropPosY_Beg = -K;
            if (out.CropPosY_End > H) out.CropPosY_End = H;
          }
          if (in.nIsFirstStrip && out.CropPosY_Beg < 0) out.CropPosY_Beg = 0;
        }
        const int xe = T32(double(out.CropPosX_End) - out.CropPosX_Beg);
        const int ye = T32(double(out.CropPosY_End) - out.CropPosY_Beg);
        const int w = even ? xe : ye, h = even ? ye : xe;
        setSize(w, h);
        if (SizeBreaksLimits(w, h, in)) {
          I.nRestartPage[side] = 1;
          toWhole = true;
        }
      } else {
        toWhole = true;
      }
      if (toWhole) wholeStrip();
    }
  }
  if (noEdge) {
    doc.nDocOriginX = doc.nDocOriginY = 0;
    I.dAngleLast[side] = 0;
    doc.dDocAngle = 0;
    wholeStrip();
    doc.nDocWidth = W;
    doc.nDocHeight = T32(double(H) + K);
    I.dBottomShift = 0;
    I.nLastImageBottomLeftPos[side] = 0;
    I.nLastImageBottomPos[side] = 0;
    CDCLOG(CDC_LOG_ERROR, "[%s:%d] %s Warning!! No edge.", __FILE__, __LINE__, __func__);
    result = 102;
  }
  out.CropPosY_Beg -= my;
  out.CropPosY_End += my;
  out.CropPosX_Beg -= mx;
  out.CropPosX_End += mx;
  setSize(out.OutWidth + 2 * mx, out.OutHeight + 2 * my);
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
