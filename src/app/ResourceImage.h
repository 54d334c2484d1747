// An image shipped beside the executable (the window icons, the About box's logo), read as it
// is stored.
//
// Thread safety: a free function with no state; OpenCV's reader may be called from any thread.
#pragma once

#include <opencv2/core/mat.hpp>

#include <string>

namespace quorvel {

// The image at ResolveResourcePath(path_utf8), read unchanged (an alpha channel is kept).
// Empty when the file is missing, is no regular file or cannot be decoded; nothing is logged.
cv::Mat ReadResourceImage(const std::string& path_utf8);

}  // namespace quorvel
