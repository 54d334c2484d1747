// The frame producers and the jobs a video render posts to its VideoJobQueue. A producer turns
// one output's read-back data of one frame into packed 8-bit RGB (width × height × 3 bytes, top
// row first) when the worker calls it, at most once. A job owns what it holds. The writer slot
// of an MP4 output is shared by its open, write and finish jobs: the GUI thread makes it empty,
// the worker alone creates, uses and destroys the writer inside.
//
// Thread safety: the producers and jobs run on the queue's worker; the GUI thread only makes
// them and posts them.
#pragma once

#include "video/ControlFrames.h"
#include "video/Mp4VideoWriter.h"
#include "video/OpenH264.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel {

using FrameProducer = std::function<std::vector<std::uint8_t>()>;
using WriterSlot = std::shared_ptr<std::unique_ptr<Mp4VideoWriter>>;

// The read-back RGB bytes, moved out.
FrameProducer VideoFrameProducer(std::vector<std::uint8_t> rgb);
// DrawDepthFrame of the read-back depth values.
FrameProducer DepthFrameProducer(std::vector<float> depth, int width, int height);
// DrawPoseFrame of the frame's keypoint sets.
FrameProducer PoseFrameProducer(std::vector<PixelKeypoints> sets, int width, int height);

// Writes the frame as a PNG (compression level 1) into a folder that exists; throws "cannot
// write <path>" (with ": " and OpenCV's message when OpenCV threw).
std::function<void()> PngFrameJob(std::filesystem::path path,
                                  FrameProducer producer,
                                  int width,
                                  int height);
// Opens a writer into the slot (destroying any it held); on failure the slot stays empty.
std::function<void()> Mp4OpenJob(WriterSlot slot,
                                 std::shared_ptr<const OpenH264> codec,
                                 std::filesystem::path path,
                                 int width,
                                 int height,
                                 double fps);
// Writes one frame when the slot holds a writer; otherwise does nothing and never calls the
// producer.
std::function<void()> Mp4WriteJob(WriterSlot slot, FrameProducer producer);
// Takes the writer out of the slot, finishes and destroys it (also when Finish throws).
std::function<void()> Mp4FinishJob(WriterSlot slot);
// Takes the writer out of the slot and closes it without finishing it (the index of the frames
// written, no error reported): a render dropped lets its writers go through this job, so that
// their files are closed on the worker, whose wait is bounded at the exit, and never on the
// thread that drops the render.
std::function<void()> Mp4CloseJob(WriterSlot slot);

}  // namespace quorvel
