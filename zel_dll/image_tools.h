// Internal operations of the image file utilities (numbered copies, batch
// conversion, self-test patterns), reachable by white-box tests. One numbered
// copy and one test pattern each stop OpenCV's and the allocator's
// exceptions, so that a failure ends that step alone; the exports stop the
// rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zel::images {

// Window names of the utilities; the windows stay open once created.
constexpr char kStampWindow[] = "mainWin";
constexpr char kTestWindow[] = "test windows title";

// File-name limit (characters, without the terminating zero).
constexpr std::size_t kMaxName = 259;

// One numbered copy of `source`: loaded unchanged, scaled to width x height,
// the serial stamped in, saved as BMP to `output` (1-bit and 4-bit BMP sources
// keep their depth), then shown. True when the copy was written; false also
// when any step threw.
bool StampSerialAndSave(const char *source, const char *output, std::int32_t serial,
                        std::int32_t width, std::int32_t height);

// Bits per pixel of a BMP file; 0 for other types, unreadable or missing files.
int GetImageFileBpp(const char *file);

// Every entry of the folder of `path` (the part before its last separator;
// the working directory when there is none), as folder + name.
void ListFolderFiles(const char *path, std::vector<std::string> &list);

// The three 1920 x 1080 test patterns with their files; returns 0.
int GenerateTestPatterns();

// File names of the test patterns (the leading bytes are GBK text).
std::string halfPatternBmpName();
std::string stripesPatternBmpName();
std::string stripesPatternBinName();
std::string gradientPatternBmpName();
std::string gradientPatternBinName();

}  // namespace zel::images
