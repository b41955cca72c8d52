// zel-image-io: the library's window and file writer (OpenCV's HighGUI and
// image codecs), loaded only when a numbered copy or the self-test first
// needs them, so that a program linked with the library does not load the
// GUI toolkit and every codec at its start. Plain C entry points over
// cv::Mat, which the library and this module share through opencv_core.
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>

extern "C" {

__attribute__((visibility("default"))) bool zelImageIoWrite(const char *file,
                                                            const cv::Mat *image) noexcept {
  try {
    return cv::imwrite(file, *image);
  } catch (...) {
    return false;
  }
}

__attribute__((visibility("default"))) bool zelImageIoShow(const char *window,
                                                           const cv::Mat *image) noexcept {
  try {
    cv::imshow(window, *image);  // creates the window with automatic size on first use
    return true;
  } catch (...) {
    return false;
  }
}

}  // extern "C"
