// Pooled node lists of form lines removal: an inline first block, further
// blocks allocated by the list's mode, nodes kept in append order and freed
// only with their owner key.
#pragma once
#include <cstdint>

#include "formlines/FLRTypes.h"

struct FLRCandidateNode {
  int32_t iAngle, iErasedPixelNumber, iSeedX, iSeedY;  // 1/1000 degree; pixels erased, a count; seed, pixels
  int32_t iLeft, iRight, iTop, iBottom;                // the object's box, pixels, inclusive
  int32_t reserved[4];                                 // unused, zero
  FLRCandidateNode *next;                              // next node in append order
};

struct FLRIntervalNode {
  int32_t start, end;     // interval bounds, pixels, inclusive
  FLRIntervalNode *next;  // next node in append order
};

template <class Node>
struct FLRNodeBlock {
  Node *nodes;         // the block's nodes
  int32_t capacity;    // nodes the block holds
  int32_t used;        // nodes handed out
  FLRNodeBlock *next;  // next block (NULL: last)
};

enum { FLR_CANDIDATE_INLINE = 100, FLR_INTERVAL_INLINE = 5 };

struct FLRCandidateList {
  FLRCandidateNode inlineNodes[FLR_CANDIDATE_INLINE];  // storage of the first block
  FLRCandidateNode *head, *tail;                       // first and last node appended
  FLRNodeBlock<FLRCandidateNode> first;                // the inline block
  FLRNodeBlock<FLRCandidateNode> *current;             // block the next node comes from
  int32_t count;                                       // nodes appended
  int32_t ready;                                       // flag: 1 once initialised
  QLOwnerKey owner;                                    // owner of further blocks
  int32_t mode;                                        // allocation mode of further blocks
  FLRCandidateList *link;  // chains of lists
};

struct FLRIntervalList {
  FLRIntervalNode inlineNodes[FLR_INTERVAL_INLINE];  // storage of the first block
  FLRIntervalNode *head, *tail;                      // first and last node appended
  FLRNodeBlock<FLRIntervalNode> first;               // the inline block
  FLRNodeBlock<FLRIntervalNode> *current;            // block the next node comes from
  int32_t count;                                     // nodes appended
  int32_t ready;                                     // flag: 1 once initialised
  QLOwnerKey owner;                                  // owner of further blocks
  int32_t mode;                                      // allocation mode of further blocks
};

struct FLRGroup {
  int32_t angle;                     // first member's angle, 1/1000 degree
  int32_t *members;                  // indices of the member nodes
  int32_t memberCount;               // entries of members
  int32_t left, right, top, bottom;  // unused, zero
  FLRIntervalList intervals;         // set up, not filled
  QLBuffer shifts;                   // set up, not filled
  QLOwnerKey owner;                  // owner of members
  int32_t mode;                      // allocation mode of members
  FLRGroup *next;                    // next group
};

// A record of five candidate lists, and the pooled list of such records. The
// list has no inline block: a record holds five lists of 100 inline nodes.
enum { FLR_BIG_RECORD_LISTS = 5, FLR_BIG_RECORD_BLOCK = 1 };

struct FLRBigRecord {
  FLRCandidateList lists[FLR_BIG_RECORD_LISTS];  // the five lists
  FLRBigRecord *next;                            // next record in append order
};

struct FLRBigRecordList {
  FLRBigRecord *head, *tail;            // first and last record appended
  FLRNodeBlock<FLRBigRecord> first;     // empty
  FLRNodeBlock<FLRBigRecord> *current;  // block the next record comes from
  int32_t count;                        // records appended
  int32_t ready;                        // flag: 1 once initialised
  QLOwnerKey owner;                     // owner of the blocks
  int32_t mode;                         // allocation mode of the blocks
};

// growth 2: a block of the default size (100 or 5 nodes); otherwise count
// nodes (-4 below 1). NULL with *status -3 (not ready), -4, -2, -11 (mode).
void FLRInitCandidateList(FLRCandidateList *l, QLOwnerKey key, int32_t mode);
FLRCandidateNode *FLRAppendCandidateNode(int32_t pool, FLRCandidateList *l, int32_t growth, int32_t count,
                                         int32_t *status);
void FLRInitIntervalList(FLRIntervalList *l, QLOwnerKey key, int32_t mode);
FLRIntervalNode *FLRAppendInterval(int32_t pool, FLRIntervalList *l, int32_t growth, int32_t count,
                                   int32_t *status);
// A new group at the end of head's chain, its interval list ready; NULL on failure.
FLRGroup *FLRAppendGroup(int32_t pool, FLRListHead *head);

// Structure-manager functions the removal flow does not reach.
void FLRResetCandidateList(FLRCandidateList *l);
// Appends a new list after the last one of the chain starting at *chain.
int32_t FLRNewChainedList(int32_t pool, FLRCandidateList **chain, QLOwnerKey key, int32_t mode,
                          FLRCandidateList **created);
// Removes l from the chain; -11 when the chain is broken or l is absent.
int32_t FLRUnlinkChainedList(FLRCandidateList **chain, FLRCandidateList *l);
// Appends copies of src's nodes (all fields but the link) to dst.
int32_t FLRCopyCandidateNodes(int32_t pool, FLRCandidateList *dst, const FLRCandidateList *src);
// Big-record list: growth and statuses as for the candidate list (growth 2: a
// block of one record); each new record's five lists are ready, with the
// list's owner key and allocation mode.
void FLRInitBigRecordList(FLRBigRecordList *l, QLOwnerKey key, int32_t mode);
FLRBigRecord *FLRAppendBigRecord(int32_t pool, FLRBigRecordList *l, int32_t growth, int32_t count, int32_t *status);
// Resizes an array of six-pointer elements; on failure frees it, sets *count 0 and returns NULL.
void **FLRResizePointerArray(int32_t pool, void **array, int32_t *count, int32_t newCount, QLOwnerKey key,
                             int32_t mode);
