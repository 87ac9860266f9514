/*
 * Runs image data through a configurable chain of stages, where the output of one stage is the
 * input of the next. Initialize matches each requested stage code to a row of a static table,
 * copies its parameters into one shared area and runs the row's init step. Process then pushes a
 * buffer through the chain, Reset runs the reset steps, and GetStageResult exposes what a single
 * stage produced. Status travels through each stage's lStatus field, where zero means success, and
 * the first failure is kept in m_lLastError. Clear releases everything and also runs at the start
 * of Initialize and on destruction.
 */
#include "job/CImageProcess.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "job/ImageProcessStages.h"

namespace {

struct StageRow {
  DWORD dwType;                         // stage code (IP_*)
  size_t recordSize;                    // bytes of the stage's parameter record
  StageFn init, reset, run, terminate;  // the stage's steps; terminate may be NULL
  int32_t initMemoryFailure;            // status when Init cannot allocate
};

// Builds a row by pasting one name into four identifiers: ROW(C24ToG8, ...) needs IP_C24ToG8,
// InitC24ToG8, ResetC24ToG8 and DoC24ToG8 to exist. The terminate step is passed separately
// because many stages have none.
#define ROW(name, record, term, failure)                                                                          \
  {                                                                                                               \
    .dwType = IP_##name, .recordSize = sizeof(record), .init = Init##name, .reset = Reset##name, .run = Do##name, \
    .terminate = term, .initMemoryFailure = failure                                                               \
  }
// Initialize searches this linearly and stops at IP_EndOfTable, so that row must stay last and new
// stages go before it.
const StageRow kStageTable[] = {
    ROW(C24ToC48, CImageProcess_PixelParameter, nullptr, IP_ERR_MEMORY),
    ROW(C24ToG16, CImageProcess_ColorToGrayParameter, nullptr, IP_ERR_MEMORY),
    ROW(C24ToG8, CImageProcess_ColorToGrayParameter, nullptr, IP_ERR_MEMORY),
    ROW(G8ToG16, CImageProcess_PixelParameter, nullptr, IP_ERR_MEMORY),
    ROW(G8ToLineart, CImageProcess_LineartParameter, nullptr, IP_ERR_MEMORY),
    ROW(G8ToHalftone, CImageProcess_HalftoneParameter, nullptr, IP_ERR_MEMORY),
    ROW(G8ToErrorDiffusion, CImageProcess_PixelParameter, TerminateG8ToErrorDiffusion, IP_ERR_MEMORY),
    ROW(R2YCCToC24, CImageProcess_YCCToColorParameter, nullptr, IP_ERR_WORKAREA),
    ROW(C24ToR2YCC, CImageProcess_ColorToYCCParameter, nullptr, IP_ERR_MEMORY),
    ROW(TyneColorPack, CImageProcess_PixelParameter, nullptr, IP_ERR_MEMORY),
    ROW(BiLinearScale, CImageProcess_ScaleParameter, TerminateBiLinearScale, IP_ERR_MEMORY),
    ROW(NearestScale, CImageProcess_ScaleParameter, TerminateNearestScale, IP_ERR_MEMORY),
    ROW(HighQualityScaleUp, CImageProcess_ScaleParameter, nullptr, IP_ERR_MEMORY),
    ROW(CutImage, CImageProcess_CutImageParameter, TerminateCutImage, IP_ERR_MEMORY),
    ROW(LineDifference, CImageProcess_LineDifferenceParameter, TerminateLineDifference, IP_ERR_MEMORY),
    ROW(BackgroundColorUnpack, CImageProcess_PixelParameter, nullptr, IP_ERR_MEMORY),
    ROW(SWGamma, CImageProcess_SWGammaParameter, nullptr, IP_ERR_MEMORY),
    ROW(QuernYCC422ToC24, CImageProcess_YCCToColorParameter, nullptr, IP_ERR_WORKAREA),
    ROW(QuernYCC422ToTrueGray, CImageProcess_YCCToGrayParameter, nullptr, IP_ERR_MEMORY),
    ROW(QuernCisPack, CImageProcess_QuernCisPackParameter, nullptr, IP_ERR_WORKAREA),
    ROW(MoselRgbCisPack, CImageProcess_MoselRgbCisPackParameter, nullptr, IP_ERR_WORKAREA),
    ROW(HorizontalMirror, CImageProcess_HorizontalMirrorParameter, nullptr, IP_ERR_MEMORY),
    ROW(LeftRightPadding, CImageProcess_LeftRightPaddingParameter, nullptr, IP_ERR_MEMORY),
    ROW(ModifyWidth, CImageProcess_ModifyWidthParameter, nullptr, IP_ERR_MEMORY),
    ROW(NoProcessing, CImageProcess_PixelParameter, nullptr, IP_ERR_MEMORY),
    {.dwType = IP_EndOfTable,
     .recordSize = 0,
     .init = nullptr,
     .reset = nullptr,
     .run = nullptr,
     .terminate = nullptr,
     .initMemoryFailure = 0},
};
#undef ROW

// Parameter copies start on 16-byte boundaries inside the area.
constexpr size_t kSlotAlign = 16;
// Rounds up to the next multiple of kSlotAlign: 20 gives (20 + 15) / 16 * 16 = 32, while 16 stays
// 16.
size_t SlotSize(size_t recordSize) { return (recordSize + kSlotAlign - 1) / kSlotAlign * kSlotAlign; }

}  // namespace

CImageProcess::~CImageProcess() { Clear(); }

void CImageProcess::Clear() {
  // Bounded by m_dwInitialized, not m_dwStageCount, because entries beyond it were never zeroed
  // and hold indeterminate pointers.
  for (DWORD i = 0; i < m_dwInitialized; ++i) {
    CImageProcess_StageInformation &s = m_pStages[i];
    const StageRow &row = kStageTable[m_pTableIndex[i]];
    // Must come before the two releases below, so the terminate step still sees the stage's work
    // area and output buffer.
    if (row.terminate) row.terminate(&s);
    delete static_cast<StageWorkBase *>(s.pWork);
    // Released with free, so a stage has to allocate pOutAlloc with malloc or a relative, unlike
    // the new[] arrays below.
    free(s.pOutAlloc);
  }
  delete[] m_pStages;
  delete[] m_pParameterArea;
  delete[] m_pTableIndex;
  m_pStages = nullptr;
  m_pParameterArea = nullptr;
  m_pTableIndex = nullptr;
  m_dwStageCount = m_dwInitialized = 0;
  m_blReady = false;
}

// Works in two passes: the first validates the whole list and sums the slot sizes, the second
// copies parameters and runs the init steps. No init step runs if any entry is unknown or lacks
// parameters. An empty list succeeds and leaves a chain that passes data straight through.
bool CImageProcess::Initialize(unsigned long count, const CImageProcess_InitializeParameter *list) {
  Clear();
  m_lLastError = 0;
  if (count == 0) return true;
  if (!list) {
    m_lLastError = IP_ERR_PARAMETER;
    return false;
  }
  m_pStages = new (std::nothrow) CImageProcess_StageInformation[count];
  m_pTableIndex = new (std::nothrow) DWORD[count];
  if (!m_pStages || !m_pTableIndex) {
    m_lLastError = IP_ERR_MEMORY;
    Clear();
    return false;
  }
  m_dwStageCount = static_cast<DWORD>(count);
  size_t areaSize = 0;
  for (unsigned long i = 0; i < count; ++i) {
    DWORD row = 0;
    while (kStageTable[row].dwType != IP_EndOfTable && kStageTable[row].dwType != list[i].dwType) ++row;
    if (kStageTable[row].dwType == IP_EndOfTable || !list[i].pParameter) {
      m_lLastError = IP_ERR_PARAMETER;
      return false;
    }
    m_pTableIndex[i] = row;
    areaSize += SlotSize(kStageTable[row].recordSize);
  }
  m_pParameterArea = new (std::nothrow) BYTE[areaSize];
  if (!m_pParameterArea) {
    m_lLastError = IP_ERR_MEMORY;
    return false;
  }
  size_t offset = 0;
  for (unsigned long i = 0; i < count; ++i) {
    const StageRow &row = kStageTable[m_pTableIndex[i]];
    CImageProcess_StageInformation &s = m_pStages[i];
    memset(&s, 0, sizeof s);
    s.pParameter = m_pParameterArea + offset;
    // A bytewise copy, so the caller's record may go away afterwards, but anything the record
    // points to is still shared.
    memcpy(s.pParameter, list[i].pParameter, row.recordSize);
    offset += SlotSize(row.recordSize);
    // Raised before init runs, so that Clear also cleans up a stage whose init fails halfway.
    m_dwInitialized = static_cast<DWORD>(i + 1);
    try {
      row.init(&s);
    } catch (const std::exception &) {  // allocation of the work area
      // The code depends on the row: most report IP_ERR_MEMORY, some IP_ERR_WORKAREA.
      s.lStatus = row.initMemoryFailure;
    }
    if (s.lStatus != 0) {
      m_lLastError = s.lStatus;
      return false;
    }
  }
  m_blReady = true;
  return true;
}

bool CImageProcess::Reset() {
  // After a failed Initialize the failing stage has no usable work area; the
  // Initialize error stays the last error.
  if (m_dwStageCount != 0 && !m_blReady) return false;
  // Goes in chain order and stops at the first stage with a nonzero status; the stages after it
  // are not reset.
  for (DWORD i = 0; i < m_dwInitialized; ++i) {
    CImageProcess_StageInformation &s = m_pStages[i];
    kStageTable[m_pTableIndex[i]].reset(&s);
    if (s.lStatus != 0) {
      m_lLastError = s.lStatus;
      return false;
    }
  }
  return true;
}

bool CImageProcess::Process(unsigned char *data, unsigned long length, unsigned char **out,
                            unsigned long *outLength) {
  if (!out || !outLength) return false;
  // With no stages the caller gets its own buffer back, not a copy.
  if (m_dwStageCount == 0) {
    *out = data;
    *outLength = length;
    return true;
  }
  // A null buffer is accepted when the length is zero, and the stages still run.
  if (!m_blReady || (!data && length != 0)) {
    *out = nullptr;
    *outLength = 0;
    m_lLastError = IP_ERR_PARAMETER;
    return false;
  }
  const BYTE *in = data;
  uint64_t inLength = length;
  for (DWORD i = 0; i < m_dwStageCount; ++i) {
    CImageProcess_StageInformation &s = m_pStages[i];
    s.pIn = in;
    s.qwInLength = inLength;
    s.qwOutLength = 0;
    // Clears the status left by the previous call, which would otherwise count as a failure of
    // this one.
    s.lStatus = 0;
    try {
      kStageTable[m_pTableIndex[i]].run(&s);
    } catch (const std::exception &) {  // allocation inside the stage
      s.lStatus = IP_ERR_MEMORY;
    }
    // The length is handed back as unsigned long. Where that type has 32 bits, an output above
    // 4294967295 bytes fails here instead of being truncated.
    if (s.lStatus == 0 && s.qwOutLength > static_cast<unsigned long>(-1)) s.lStatus = IP_ERR_MEMORY;
    if (s.lStatus != 0) {
      m_lLastError = s.lStatus;
      *out = nullptr;
      *outLength = 0;
      return false;
    }
    in = s.pOut;
    // Nothing is copied between stages; after the last one, this pointer and length become the
    // caller's result.
    inLength = s.qwOutLength;
  }
  *out = const_cast<unsigned char *>(in);
  *outLength = static_cast<unsigned long>(inLength);
  return true;
}

// Either output pointer may be null if the caller does not want that value. The data pointer is
// the stage's own pOut, not a copy.
bool CImageProcess::GetStageResult(unsigned long index, unsigned long *length, unsigned char **data) {
  if (index >= m_dwStageCount || index >= m_dwInitialized || m_pStages[index].lStatus != 0) {
    if (length) *length = 0;
    if (data) *data = nullptr;
    return false;
  }
  if (length) *length = static_cast<unsigned long>(m_pStages[index].qwOutLength);
  if (data) *data = m_pStages[index].pOut;
  return true;
}

