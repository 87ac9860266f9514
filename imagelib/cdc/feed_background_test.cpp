// The background a page start measures when no full line of the strip's top
// or bottom is plain plate: the side bands beside a document that covers the
// middle of the lines.
#include <gtest/gtest.h>

#include <atomic>

#include <cstdlib>
#include <new>
#include <string>

#include "support/FailingNew.h"
#include "testing/CdcFeedSupport.h"


namespace {
using namespace cdctest;

using qvtest::FailingNew;

class FeedBackgroundTest : public EngineTest {};

struct BandCase {
  const char *name;
  const char *plate;
  int channels;
  long docX, docW;  // the document's columns on a 1200-pixel, 200-dpi strip
  int found, level;  // background expected, and its luminance
};

// A document with print from the first to the last row leaves no plain full
// line at either end; the plate beside it is the background.
TEST_F(FeedBackgroundTest, SideBandsBesideADocumentCoveringTheMiddle) {
  const BandCase cases[] = {
      {"black plate, gray", "black", 1, 300, 600, 1, 14},
      {"gray plate, gray", "gray", 1, 300, 600, 1, 128},
      {"gray plate, colour", "gray", 3, 300, 600, 1, 128},
      {"white plate, colour", "white", 3, 300, 600, 1, 235},
      // Over the right side: the left band alone.
      {"black plate, document over the right side", "black", 1, 400, 800, 1, 14},
      // Narrower than an inch beside the document on both sides: the bands
      // see the document and find nothing.
      {"document nearly as wide as the strip", "black", 1, 150, 900, 0, 0},
  };
  for (const BandCase &c : cases) {
    SCOPED_TRACE(c.name);
    ResetAll();
    pagegen::Page p = Scan({{"width", "1200"},
                            {"height", "300"},
                            {"channels", std::to_string(c.channels)},
                            {"plate", c.plate},
                            {"noise", "2"},
                            {"doc_x", std::to_string(c.docX)},
                            {"doc_y", "0"},
                            {"doc_w", std::to_string(c.docW)},
                            {"doc_h", "300"}});
    Packed s = Pack(p.image, c.channels, 0);
    FeedCall f(s, 200);
    f.nIsFirstDoc = 1;
    f.nIsPageMode = 0;
    f.Call();
    const CDCBackgroundInfo *bg = cdcGetBackgroundInfo();
    EXPECT_EQ(bg->nDoGetBackground[0], c.found);
    if (c.found) {
      EXPECT_NEAR(bg->backgroundVal[0], c.level, 3);
      EXPECT_NEAR(bg->backgroundValL[0], c.level, 3);
      EXPECT_NEAR(bg->backgroundValR[0], c.level, 3);
    }
    cdcClearImagePending(0);
  }
}

// A strip cut out of a generated page inside a skewed A5 document, from one
// line of print to another: the background comes from the plate beside it,
// and the document's side edges give the angle and the width.
TEST_F(FeedBackgroundTest, StripInsideADocumentFindsThePlate) {
  struct Case {
    const char *plate;
    int channels, level;
  } cases[] = {{"gray", 1, 128}, {"black", 3, 14}, {"white", 1, 235}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.plate);
    ResetAll();
    // Print rows lie 0.4 inch into the document and every 0.25 inch; the
    // strip starts and ends inside two of them.
    pagegen::Page p = Doc({{"paper", "A5"},
                           {"dpi", "200"},
                           {"channels", std::to_string(c.channels)},
                           {"plate", c.plate},
                           {"angle", "1.5"},
                           {"top_in", "0.5"},
                           {"margin_in", "1.3"},
                           {"rows_from", "232"},
                           {"rows_to", "738"}});
    Packed s = Pack(p.image, c.channels, 0);
    FeedCall f(s, 200);
    f.nIsFirstDoc = 1;
    f.nIsPageMode = 0;
    f.Call();
    const CDCBackgroundInfo *bg = cdcGetBackgroundInfo();
    EXPECT_EQ(bg->nDoGetBackground[0], 1);
    EXPECT_NEAR(bg->backgroundVal[0], c.level, 3);
    EXPECT_EQ(f.status, 0);
    EXPECT_NEAR(f.angle, 1.5, 0.1001);
    // The document's width less the 0.02-inch inward step a side, within
    // the found edges' working pixel a side.
    EXPECT_NEAR(f.width, 5.83 * 200 - 2 * 4, 2 * 2 + 1);
    cdcClearImagePending(0);
  }
}

// The background search's work buffers failing one at a time: the feed
// answers "not enough memory" (or finishes when the failed block was not
// needed), never lets the failure out as an exception.
TEST_F(FeedBackgroundTest, WorkBufferFailuresAnswerLowMemory) {
  pagegen::Page p = Scan({{"width", "1200"}, {"height", "300"}, {"channels", "3"}, {"plate", "gray"},
                          {"noise", "2"}, {"doc_x", "300"}, {"doc_y", "0"}, {"doc_w", "600"}, {"doc_h", "300"}});
  Packed s = Pack(p.image, 3, 0);
  // Only blocks of page rows count: a band of 8 rows of 160 columns and up.
  const size_t kRowBlock = 8 * 160 * 3;
  long blocks = 0;
  {
    FailingNew counting(-1, kRowBlock);
    FeedCall f(s, 200);
    f.nIsFirstDoc = 1;
    f.nIsPageMode = 0;
    EXPECT_EQ(f.Call(), 0);
    blocks = counting.count();
  }
  ASSERT_GT(blocks, 0);
  int lowMemory = 0;
  for (long n = 0; n < blocks; n++) {
    SCOPED_TRACE(n);
    ResetAll();
    FeedCall f(s, 200);
    f.nIsFirstDoc = 1;
    f.nIsPageMode = 0;
    long r = 0;
    {
      FailingNew failing(n, kRowBlock);
      try {
        r = f.Call();
      } catch (const std::bad_alloc &) {
        ADD_FAILURE() << "bad_alloc left the feed";
        continue;
      }
    }
    EXPECT_TRUE(r == 0 || r == ERR_LOWMEMORY) << r;
    if (r == ERR_LOWMEMORY) {
      EXPECT_EQ(f.status, SS_LOWMEMORY);
      lowMemory++;
    }
    cdcClearImagePending(0);
  }
  EXPECT_GT(lowMemory, 0);
}

}  // namespace
