// Saving and showing pictures through zel-image-io, the module that holds
// OpenCV's HighGUI and image codecs; loaded at the first use, from the
// library's own folder. Without it nothing is saved or shown (said once on
// standard error).
#pragma once

namespace cv {
class Mat;
}

namespace zel::images {

// cv::imwrite; false when it fails or the module is missing.
bool writeImage(const char *file, const cv::Mat &image) noexcept;

// cv::imshow in `window`; false when it fails or the module is missing.
bool showImage(const char *window, const cv::Mat &image) noexcept;

}  // namespace zel::images
