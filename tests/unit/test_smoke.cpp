// A whole document through the routine table.
#include <gtest/gtest.h>

#include "document.h"

using namespace pntg_test;

TEST(Smoke, PatternDocumentRoundTrips) {
  const Image image = PatternImage(7);
  const ReadResult r = ReadDocument(Routines(), MakeDocument(image));
  ASSERT_EQ(r.open_result, 0);
  ASSERT_EQ(r.rows.size(), image.size());
  EXPECT_TRUE(r.rows == image);
}
