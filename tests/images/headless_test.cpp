// Without a display HighGUI would abort the process; the utilities then write
// their files and show nothing. Runs with the X platform and no DISPLAY.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "fixtures.h"
#include "zel_dll.h"

namespace {

TEST(Headless, NumberedCopyIsWrittenWithoutAWindow) {
  ASSERT_TRUE(cv::imwrite("h.bmp", fixtures::ramp(320, 320)));
  fixtures::removeAll("h_00001.bmp");
  EXPECT_TRUE(ImageAddSerialNumber("h.bmp", 320, 320, 1));
  EXPECT_EQ(fixtures::bmpBitCount("h_00001.bmp"), 8);
}

}  // namespace
