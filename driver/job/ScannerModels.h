// The model classes: each fixes its feature codes, transfer size and duplex
// mode, and where the model needs it its own IO derivation (native
// resolutions, mode substitutions, JPEG transfer), JPEG size boundary, CCD
// type and gamma reshaping.
#pragma once
#include "job/CScanner.h"

// Levels table: dst[j] = src[t[j]], t cutting shadow and highlight, adding
// brightness and applying the gamma (used with gamma 1, low 0, c 0).
void MakeSpecialGamma(const BYTE *src, BYTE *dst, float gamma, int brightness, int low, int high, int c);

// How a model's derivation rounds the IO width to the pixel boundary.
enum class QvWidthRule { Up, Down, BirchSide };

// The shared derivation of the model classes, set by the class constructors.
struct QvModelDerivation {
  int nResolutionMap;  // 1-7
  DWORD dwJpegColourMode;  // 0x4000004 or 0x5000004
  bool blIRUV;  // infrared/ultraviolet substitution, boundary from the AP mode
  bool blNoJpeg;  // never JPEG transfer
  QvWidthRule eWidth;  // how the IO width rounds to the pixel boundary
};

// Base of the classes with a model derivation (COak and the classes that
// derive as it does).
class CModelScanner : public CScanner {
public:
  CModelScanner(const Device_Features *list, const QvModelDerivation &d, DWORD duplexMode);
  void InitializeNewScanParameter() override;
  void GetDeMuxDuplexInformation(BYTE *unitIsLines, DWORD *size) const override;
  DWORD GetJPEGSizeBoundary() const override { return 32; }
  void InitializeImageVariables(void *item) override;
  void InitializeBackgroundVariables(void *item) override;

protected:
  QvModelDerivation derivation;  // the class's derivation choices
};

#define QV_MODEL_CLASS(Name, Base)                  \
  class Name : public Base {                        \
  public:                                           \
    Name();                                         \
    explicit Name(const Device_Features *list);     \
    static CScanner *Create();                      \
  };

QV_MODEL_CLASS(CSpruce, CJuniper)
QV_MODEL_CLASS(CRowan, CJuniper)
QV_MODEL_CLASS(CMaple_OneStackOfPaperPerJob, CJuniper)

class CJuniper_HalvernColorDrop : public CJuniper {
public:
  CJuniper_HalvernColorDrop();
  static CScanner *Create();
  void AdjustSendingGammaTable(BYTE *table, BYTE tableNumber, DWORD tableSize,
                               const SCANPARAMETER_UNION *io) override;
};

class COak : public CModelScanner {
public:
  COak();
  COak(const Device_Features *list, const QvModelDerivation &d);
  static CScanner *Create();
  DWORD GetFlashRAMCCDType() const override { return 0; }
};

#define QV_OAK_CLASS(Name, Base)                                \
  class Name : public Base {                                    \
  public:                                                       \
    Name();                                                     \
    Name(const Device_Features *list, const QvModelDerivation &d); \
    static CScanner *Create();                                  \
  };

QV_OAK_CLASS(COak_DPI200with300X200, COak)
QV_OAK_CLASS(CAlder, COak_DPI200with300X200)
QV_OAK_CLASS(CLarch, COak_DPI200with300X200)
QV_OAK_CLASS(CLarch_DPI200with300X300, COak_DPI200with300X200)
QV_OAK_CLASS(COak_DPI300with300X200, COak)
QV_OAK_CLASS(CIlex, COak)
QV_OAK_CLASS(CHazel, COak)
QV_OAK_CLASS(CPine, COak)
QV_OAK_CLASS(CWillow, CModelScanner)
QV_OAK_CLASS(CYew, CModelScanner)
QV_OAK_CLASS(CYew_DPI300with200X200, CModelScanner)
QV_OAK_CLASS(CPoplar, CModelScanner)
QV_OAK_CLASS(CBirch, CPoplar)

class CTeak : public COak {
public:
  CTeak();
  static CScanner *Create();
  void AdjustSendingGammaTable(BYTE *table, BYTE tableNumber, DWORD tableSize,
                               const SCANPARAMETER_UNION *io) override;
};

class CCedar : public CModelScanner {
public:
  CCedar();
  CCedar(const Device_Features *list, const QvModelDerivation &d);
  static CScanner *Create();
  DWORD GetJPEGSizeBoundary() const override { return 16; }
  DWORD GetFlashRAMCCDType() const override { return 3; }
};

class CSumac : public CCedar {
public:
  CSumac();
  static CScanner *Create();
  // Clears the JPEG capability bits of the caller's inquiry and stores it
  // without an extended ability table.
  bool SetInquiryData(BYTE *inquiry);
};

// Every model class by name, for the device table and the tests.
struct QvModelClass {
  const char *pszName;         // the class name
  CScanner *(*pfnCreate)();
};
extern const QvModelClass kQvModelClasses[];
extern const size_t kQvModelClassCount;
