/*
 * Exercises the upload of camera images into GL textures by reading texels back, so a test sees
 * what the texture really holds. Each test wraps camera ids and images in a frame context, passes
 * it to Update inside a snapshot, and then asks Find or textures() for the result. The cases hold
 * that a new context object, not changed pixels, triggers an upload, and that a camera the new
 * frame has no image for is left as it was.
 */
#include "render/CameraTextureCache.h"
#include "support/GlTestContext.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::GlTest;

class CameraTextureCacheTest : public GlTest {
 protected:
  // The textures go first, while the base fixture has not yet been torn down.
  void TearDown() override {
    cache_.Release();
    GlTest::TearDown();
  }

  static std::shared_ptr<const FrameContext> Context(std::vector<std::string> ids,
                                                     std::vector<cv::Mat> images) {
    auto context = std::make_shared<FrameContext>();
    context->camera_ids = std::move(ids);
    context->images = std::move(images);
    return context;
  }

  static FrameSnapshot Snapshot(std::shared_ptr<const FrameContext> context) {
    FrameSnapshot snapshot;
    snapshot.frame = std::move(context);
    return snapshot;
  }

  // The first pixel's red value as the texture holds it.
  static int FirstRed(const Texture& texture) {
    std::vector<unsigned char> rgb(
        static_cast<std::size_t>(texture.width() * texture.height() * 3));
    glBindTexture(GL_TEXTURE_2D, texture.id());
    // Rows are read tightly packed. A 6-pixel RGB row is 18 bytes; at GL's default alignment of 4
    // each row would start 20 bytes after the last, and four rows would overrun the 72-byte
    // buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return rgb[0];
  }

  CameraTextureCache cache_;
};

TEST_F(CameraTextureCacheTest, TheSameFrameIsUploadedOnce) {
  // OpenCV orders the channels blue, green, red, so the third value is the one FirstRed returns.
  cv::Mat image(4, 6, CV_8UC3, cv::Scalar(0, 0, 10));
  const auto context = Context({"cam0"}, {image});
  cache_.Update(Snapshot(context));
  const Texture* texture = cache_.Find("cam0");
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(FirstRed(*texture), 10);

  // The frame's images share their pixels: a second upload would show the change.
  image.setTo(cv::Scalar(0, 0, 200));
  cache_.Update(Snapshot(context));
  EXPECT_EQ(FirstRed(*cache_.Find("cam0")), 10);

  // A new frame context with the same pixels is uploaded.
  cache_.Update(Snapshot(Context({"cam0"}, {image})));
  EXPECT_EQ(FirstRed(*cache_.Find("cam0")), 200);
}

TEST_F(CameraTextureCacheTest, OnlyCamerasWithAnImageGetATexture) {
  const cv::Mat image(4, 6, CV_8UC3, cv::Scalar(0, 0, 30));
  // Ids and images pair up by index, so the empty image in the middle must skip "b" without
  // shifting "c".
  cache_.Update(Snapshot(Context({"a", "b", "c"}, {image, cv::Mat(), image})));
  EXPECT_NE(cache_.Find("a"), nullptr);
  EXPECT_EQ(cache_.Find("b"), nullptr);
  EXPECT_NE(cache_.Find("c"), nullptr);

  // Three ids, two images: the third camera keeps the texture it had.
  const cv::Mat brighter(4, 6, CV_8UC3, cv::Scalar(0, 0, 90));
  cache_.Update(Snapshot(Context({"a", "b", "c"}, {brighter, brighter})));
  EXPECT_EQ(cache_.textures().size(), 3u);
  EXPECT_EQ(FirstRed(*cache_.Find("a")), 90);
  EXPECT_EQ(FirstRed(*cache_.Find("b")), 90);
  EXPECT_EQ(FirstRed(*cache_.Find("c")), 30);
}

TEST_F(CameraTextureCacheTest, NoFrameOrNoCamerasUploadNothing) {
  cache_.Update(FrameSnapshot{});
  cache_.Update(Snapshot(Context({}, {cv::Mat(4, 4, CV_8UC3)})));
  EXPECT_TRUE(cache_.textures().empty());
}

TEST_F(CameraTextureCacheTest, ReleaseDeletesEveryTexture) {
  const cv::Mat image(4, 6, CV_8UC3, cv::Scalar(0, 0, 30));
  // Kept in a variable so that the very same context can be offered again after Release, which
  // therefore has to forget the last frame as well as its textures.
  const auto context = Context({"a", "b"}, {image, image});
  cache_.Update(Snapshot(context));
  // The names are collected before Release, since afterwards the textures report 0.
  std::vector<unsigned int> names;
  for (const auto& [id, texture] : cache_.textures()) names.push_back(texture.id());
  cache_.Release();
  for (const unsigned int name : names) EXPECT_EQ(glIsTexture(name), GL_FALSE);
  for (const auto& [id, texture] : cache_.textures()) EXPECT_EQ(texture.id(), 0u);
  // The same frame offered again is uploaded again.
  cache_.Update(Snapshot(context));
  EXPECT_NE(cache_.Find("a")->id(), 0u);
}

}  // namespace
}  // namespace quorvel
