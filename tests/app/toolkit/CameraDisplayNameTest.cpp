/*
 * Checks that a camera with its default name is shown as its zero-based index plus one, a named
 * one verbatim.
 */
#include "app/toolkit/CameraDisplayName.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(CameraDisplayNameTest, NameOrOneBasedNumber) {
  CameraData camera;
  EXPECT_EQ(CameraDisplayName(camera, 0), "Camera 1");
  EXPECT_EQ(CameraDisplayName(camera, 11), "Camera 12");
  camera.name = "Left 100%";
  EXPECT_EQ(CameraDisplayName(camera, 11), "Left 100%");
}

}  // namespace
}  // namespace quorvel
