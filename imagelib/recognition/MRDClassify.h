// Character cells of the zone: sampling and classification by one network or by vote.
#pragma once
#include <cstdint>

#include "recognition/MRDNetwork.h"

#define MRD_BANK_SIZE 15
#define MRD_GROUP_SIZE 5
#define MRD_CANDIDATES_MAX 5

// Stretched 16 x 16 sample; the box is clamped to the image.
void MRDSampleCell16(const uint8_t *image, int32_t stride, int32_t height, int32_t left, int32_t top,
                     int32_t right, int32_t bottom, uint8_t grid[256]);
// Aspect-kept 16 x 16 sample, white where the sample falls outside the image.
void MRDSampleCellFit16(const uint8_t *image, int32_t stride, int32_t height, int32_t left, int32_t top,
                        int32_t right, int32_t bottom, uint8_t grid[256]);

// mode 1: lead network alone; modes 3, 4, 5: vote of bank group 0, 1, 2.
// Candidate arrays hold MRD_CANDIDATES_MAX entries and are required in modes 3-5.
struct MRDCell {
  const uint8_t *image;              // first pixel, one byte a pixel
  int32_t stride;                    // bytes per row (one byte a pixel)
  int32_t height;                    // rows
  int32_t left, top, right, bottom;  // cell box, pixels inclusive
};
struct MRDClassifiers {
  MRDNetwork *lead;         // mode 1
  MRDNetwork *const *bank;  // MRD_BANK_SIZE networks, modes 3-5
};
// The vote's candidates: classes, score shares and vote counts, *count of them.
struct MRDCellVote {
  uint32_t *classes;  // candidate classes
  double *scores;     // summed score share of each candidate, 0..1
  int32_t *votes;     // networks that chose each candidate
  int32_t *count;     // candidates in use
};
void MRDClassifyCell(const MRDCell &cell, const MRDClassifiers &nets, uint8_t mode, uint32_t *outClass,
                     double *outScore, const MRDCellVote &vote);
