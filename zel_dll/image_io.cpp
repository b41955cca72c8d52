#include "image_io.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "decoder_process.h"

namespace zel::images {

namespace {

using Write = bool (*)(const char *, const cv::Mat *) noexcept;
using Show = bool (*)(const char *, const cv::Mat *) noexcept;

struct Module {
  Write write = nullptr;
  Show show = nullptr;
};

void anchor() {}

const Module &module() {
  static Module loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    // Beside the library in its own folder; in the build tree the tests,
    // which hold the library's code, sit in bin/ beside lib/.
    const std::string home = decoder_process::binaryFolder(reinterpret_cast<const void *>(&anchor));
    void *handle = nullptr;
    std::string error;
    for (const char *folder : {"/zel_dll/", "/../lib/zel_dll/"}) {
      const std::string path = home + folder + "zel-image-io.so";
      // Kept loaded: HighGUI's window lives on after the call.
      handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle != nullptr) break;
      if (error.empty()) error = ::dlerror();
    }
    if (handle == nullptr) {
      std::fprintf(stderr, "zel_dll: %s: no picture can be saved or shown\n", error.c_str());
      return;
    }
    loaded.write = reinterpret_cast<Write>(::dlsym(handle, "zelImageIoWrite"));
    loaded.show = reinterpret_cast<Show>(::dlsym(handle, "zelImageIoShow"));
  });
  return loaded;
}

}  // namespace

bool writeImage(const char *file, const cv::Mat &image) noexcept {
  const Module &m = module();
  return m.write != nullptr && m.write(file, &image);
}

bool showImage(const char *window, const cv::Mat &image) noexcept {
  const Module &m = module();
  return m.show != nullptr && m.show(window, &image);
}

}  // namespace zel::images
