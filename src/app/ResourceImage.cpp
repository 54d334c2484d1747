#include "app/ResourceImage.h"

#include "core/Paths.h"

#include <opencv2/imgcodecs.hpp>

#include <exception>
#include <filesystem>
#include <system_error>

namespace quorvel {

cv::Mat ReadResourceImage(const std::string& path_utf8) {
  try {
    const std::filesystem::path file = ResolveResourcePath(path_utf8);
    // Checked first: the image reader warns on standard error about a file it cannot open.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return cv::Mat();
    return cv::imread(file.string(), cv::IMREAD_UNCHANGED);
  } catch (const std::exception&) {
    return cv::Mat();
  }
}

}  // namespace quorvel
