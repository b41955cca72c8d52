# Every dependency comes from Debian packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(USB REQUIRED IMPORTED_TARGET libusb-1.0)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs highgui)
find_path(FREEIMAGE_INCLUDE_DIR FreeImage.h REQUIRED)
find_library(FREEIMAGE_LIBRARY freeimage REQUIRED)
add_library(FreeImage::FreeImage UNKNOWN IMPORTED)
set_target_properties(FreeImage::FreeImage PROPERTIES
  IMPORTED_LOCATION ${FREEIMAGE_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${FREEIMAGE_INCLUDE_DIR})
find_package(glog CONFIG REQUIRED)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets SerialPort)
# Only the tests use GoogleTest and QtTest: a build without them needs neither.
if(BUILD_TESTING)
  find_package(Qt5 5.15 REQUIRED COMPONENTS Test)
  find_package(GTest REQUIRED)
endif()
if(TRELVANE_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Tests and benchmarks build their hostile and ordinary image files with the
# codecs' own libraries; the deliverables do not link them.
if(BUILD_TESTING OR TRELVANE_BENCH)
  pkg_check_modules(IMAGE_CODECS REQUIRED IMPORTED_TARGET GLOBAL libpng libjpeg libtiff-4 libwebp)
endif()
