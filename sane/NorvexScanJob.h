// The scan job's state shared by its parts: the entry points (NorvexScan.cpp), the job
// start (NorvexJobStart.cpp), the data thread (NorvexDataThread.cpp), the frames
// (NorvexFrames.cpp) and each driver generation's job (NorvexDriverQvJob.cpp,
// NorvexDriverQvPage.cpp, NorvexDriverLegacyJob.cpp).
//
// Threads: the front-end's thread runs the entry points; the data thread starts each
// page in the driver and waits for its end; the driver's delivery thread runs the
// callback. A cancel may come from a signal handler: while an entry point runs it only
// stores the request and posts the semaphores, and the entry point ends the job.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <vector>

#include <sane/sane.h>

#include "NorvexGlobals.h"
#include "NorvexRecords.h"

namespace norvexscan {

constexpr long kEndOfPage = -2022, kEndOfFile = -2038, kEndOfScan = -2045, kMultiFeed = -3101, kNoPaper = -2015,
               kWarmUp = -2009;
// Set by the callback when a block would not fit and the buffer cannot grow.
constexpr long kNoRoom = 1;
// A page's transfer buffer grows up to this (the records hold 32-bit sizes).
constexpr uint64_t kMaxPageBytes = 0xFFF00000u;
constexpr int kWaitStepMs = 100;
constexpr int kAskWaitMs = 60000;  // the front-end's time to answer a multi-feed in ask mode

// Job flags shared with the worker threads and with a cancel from a signal handler.
extern std::atomic<int> g_CancelAsked;    // a cancel arrived while an entry point ran
extern std::atomic<int> g_SemsLive;       // the semaphores exist (a job does)
extern std::atomic<int> g_SemPosters;     // cancels posting to them now
extern std::atomic<int> g_ThreadStarted;  // the data thread was created and not yet joined
extern std::atomic<int> g_DecodeThreadStarted;  // the decode thread (older driver, JPEG) likewise
extern std::atomic<int> g_JobStarted;     // the driver's job started
extern std::atomic<int> g_AskPending;     // the data thread waits for the answer to a multi-feed
extern bool g_AskReported;                // sane_start returned that question; the job stays
// The front-end's side of the pool.
extern int g_ReadIndex;         // next pool slot in scan order
extern unsigned g_PagesTaken;   // pages of the job taken from the pool
extern unsigned g_PoolPagesTaken;  // pages taken from the pool, empty ones too
extern unsigned g_PagesAsked;      // pages asked of the data thread (feeding on request)
// Sides the data thread started in the driver (each fed a sheet, or the rear of one).
extern std::atomic<unsigned> g_SidesFed;
extern Image_Info g_PageInfo;   // the page in the driver buffer
// The settings the data thread works with, taken when it starts: the front-end may set
// options between frames while the thread runs.
struct DataThreadSettings {
  // Flags: flatbed, duplex, preview scan; a multi-feed stops the job; it asks the user; the panel offers the choices.
  bool flatbed, duplex, preview, stopAfterMultiFeed, askMode, showSelectionsLcd;
  // A page is fetched only when the front-end asks for it: no sheet is fed ahead.
  bool onRequest;
  // A long-paper job: the device may cut a page into pieces, each ended with end of
  // file; in any other job an end of file ends the page.
  bool longPaper;
  uint8_t cacheMode;    // the read-ahead's mode: 0 images, 1 pages, 2 memory
  uint32_t imageCount;  // images read ahead in mode 0; 0: the default
};
extern DataThreadSettings g_ThreadSettings;
// A two-side merge whose library step is missing or fails delivers the rear as a frame
// of its own after the front.
extern std::vector<unsigned char> g_PendingRear;
extern Image_Info g_PendingRearInfo;
extern bool g_HasPendingRear;

inline bool cancelled() { return __atomic_load_n(&g_bCancelScan, __ATOMIC_SEQ_CST) != 0 || g_CancelAsked.load(); }

timespec deadlineIn(int ms);
// Waits for a semaphore until it is posted or the job is cancelled; false on cancel.
bool waitSemaphore(sem_t *sem);
// Ends the job's two semaphores once no cancel posts to them any more (a post
// after sem_destroy is undefined); the front-end's thread only.
void destroyJobSemaphores();
// A working buffer of at least size bytes, its data pointer at the start, no data.
SANE_Status allocPageBuffer(BUFFER *b, uint64_t size);
// Gives a buffer's block back to whoever allocated it (the library or the heap).
void releasePageBlock(BUFFER *b);
// The library's block of a buffer becomes a heap copy of itself (contents and data
// offset kept), so that it can grow and go to steps that may grow or free a block of
// the library's own. False when the copy cannot be made (the buffer is unchanged).
bool ownLibraryBlock(BUFFER *b);

// A multi-fed sheet: its number (sheets, not sides, in duplex) goes to the job logs.
void NoteMultiFeed(Norvex_Scanner *s);

// Whether the job feeds a sheet only when the front-end asks for its page: the
// default cache setting and "None" (a larger read-ahead is the user's choice).
bool FeedsOnRequest(const Norvex_Scanner *s);
// Sheets of the sides counted so far (two sides a sheet in duplex).
unsigned SheetsOfSides(unsigned sides);

// Job start: the job in the driver, the first page set-up and the data thread.
SANE_Status startJob(Norvex_Scanner *s);
// The data thread with its settings, semaphores and the pool's read state.
SANE_Status startDataThread(Norvex_Scanner *s);
// The next frame of a running job.
SANE_Status nextFrame(Norvex_Scanner *s);
// Reads from a split half.
unsigned readSplit(Norvex_Scanner *s, SANE_Byte *data, unsigned maxLength);
void FreeMultiImages(Norvex_Scanner *s);
// Frees the block a finished page left for the next page's pool buffer and the library block
// kept for the next crop (close, and a long-paper job's start).
void ReleaseSparePage();
// Job end: a page left in the library's block goes to the next job's crop and the IP buffer
// takes the heap spare, so that the next job's page is read into a block of the backend's.
// Nothing is freed: a front-end that scans one sheet a job would fault page-sized blocks
// in anew every job.
void KeepPageBlocksForNextJob(Norvex_Scanner *s);
// Blocks kept between jobs (the spare and the crop's block), for tests.
unsigned SparePagesHeld();
// The library's block the last adopted crop output left (null when none), handed to the
// caller.
void *TakeKeptLibraryPage();
// The library's block becomes the IP buffer's page of size bytes; the page's old block
// serves the pool.
void AdoptLibraryPage(Norvex_Scanner *s, void *block, uint64_t size);

}  // namespace norvexscan
