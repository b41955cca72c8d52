// JPEG, read by libjpeg as OpenCV decodes it.
#include <csetjmp>
#include <cstdio>
#include <opencv2/core.hpp>

// clang-format off
#include <jpeglib.h>  // after <cstdio>: it uses FILE
// clang-format on

#include "formats.h"

namespace zel::images::formats {

namespace {

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jpegFail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1);
}
void jpegQuiet(j_common_ptr) {}

}  // namespace

// libjpeg's header reading, up to the first scan, for what libjpeg itself
// refuses; then the file weighed by its markers (common/jpeg_scans), which
// must agree with libjpeg on the frame.
//
// Step of the decode                how it is bounded
// header segments (APPn, COM, ...)  walked by their lengths: linear in bytes
// scans                             at most jpeg_scans::kMaxScans
// each scan's blocks, coefficients  weighed by the coefficients it visits and
//   and entropy-coded bytes         the bytes that drive it (Huffman and
//                                   arithmetic at their own rates), within
//                                   jpeg_scans::kMaxWork
// restart intervals                 a fresh MCU a restart marker, in the work
// coefficient buffer (multi-scan)   its blocks, in the work and in workBytes
// output and block smoothing        every block, in the work
// lossless, hierarchical, unknown   refused
//   markers, bad progression
std::optional<ImageHeader> jpegHeader(const std::uint8_t *data, std::size_t size) {
  jpeg_decompress_struct info{};
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFail;
  error.manager.output_message = jpegQuiet;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  ImageHeader h;
  h.format = ImageFormat::Jpeg;
  h.width = info.image_width;
  h.height = info.image_height;
  h.depth = CV_8U;
  h.channels = info.num_components > 1 ? 3 : 1;
  std::uint64_t blocks = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info &comp = info.comp_info[c];
    const auto roundUp = [](std::uint64_t n, std::uint64_t m) { return (n + m - 1) / m * m; };
    blocks += roundUp(comp.width_in_blocks, comp.h_samp_factor) *
              roundUp(comp.height_in_blocks, comp.v_samp_factor);
  }
  const bool multiScan = jpeg_has_multiple_scans(&info) != FALSE;
  const int components = info.num_components;
  jpeg_destroy_decompress(&info);

  const std::optional<jpeg_scans::Layout> layout = jpeg_scans::weigh(data, size);
  if (!layout || layout->width != h.width || layout->height != h.height ||
      layout->components != components || layout->blocks != blocks ||
      layout->multiScan != multiScan || layout->work > kMaxJpegWork) {
    return std::nullopt;
  }
  // Row buffers of the decoder and of OpenCV's colour conversion.
  h.workBytes = 64 * std::uint64_t(h.width) * 4 + 65536;
  if (multiScan) h.workBytes += blocks * sizeof(JBLOCK);
  return h;
}

}  // namespace zel::images::formats
