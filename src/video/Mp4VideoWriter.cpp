#include "video/Mp4VideoWriter.h"

#include "core/FileUtil.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace quorvel {

Mp4VideoWriter::~Mp4VideoWriter() { Close(); }

void Mp4VideoWriter::Open(std::shared_ptr<const OpenH264> codec,
                          const std::filesystem::path& path,
                          int width,
                          int height,
                          double fps,
                          int encoder_threads) {
  Close();
  if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 || !(fps > 0) ||
      !std::isfinite(fps)) {
    throw std::runtime_error("a video is even in width and height, at a frame rate above 0");
  }
  width_ = width;
  height_ = height;
  fps_ = fps;
  frames_ = 0;
  failed_ = false;
  codec_ = std::move(codec);
  encoder_ = codec_ ? codec_->CreateEncoder() : nullptr;
  if (encoder_ == nullptr) throw std::runtime_error("OpenH264 cannot make an encoder");

  int trace_level = WELS_LOG_ERROR;
  encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace_level);
  const unsigned hardware = std::thread::hardware_concurrency();
  const int threads = encoder_threads > 0 ? encoder_threads
                                          : static_cast<int>(std::min(4u, std::max(1u, hardware)));
  const int bitrate =
      static_cast<int>(std::min(2000000000.0, std::max(1.0, fps) * (height * (width * 0.32))));
  SEncParamExt params{};
  encoder_->GetDefaultParams(&params);
  params.iUsageType = CAMERA_VIDEO_REAL_TIME;
  params.iPicWidth = width;
  params.iPicHeight = height;
  params.iTargetBitrate = bitrate;
  params.iRCMode = RC_BITRATE_MODE;
  params.fMaxFrameRate = static_cast<float>(fps);
  params.iTemporalLayerNum = 1;
  params.iSpatialLayerNum = 1;
  SSpatialLayerConfig& layer = params.sSpatialLayers[0];
  layer.iVideoWidth = width;
  layer.iVideoHeight = height;
  layer.fFrameRate = static_cast<float>(fps);
  layer.iSpatialBitrate = bitrate;
  layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  layer.uiProfileIdc = PRO_HIGH;
  layer.sSliceArgument.uiSliceMode = hardware >= 2 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = static_cast<unsigned>(threads);
  layer.bVideoSignalTypePresent = true;
  layer.uiVideoFormat = 5;
  layer.bFullRange = false;
  layer.bColorDescriptionPresent = true;
  layer.uiColorPrimaries = 1;
  layer.uiTransferCharacteristics = 1;
  layer.uiColorMatrix = 1;
  params.iComplexityMode = HIGH_COMPLEXITY;
  params.uiIntraPeriod = static_cast<unsigned>(std::max(1L, std::lround(fps)));
  params.eSpsPpsIdStrategy = CONSTANT_ID;
  params.iEntropyCodingModeFlag = 1;
  params.bEnableFrameSkip = false;
  params.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  params.iMultipleThreadIdc = static_cast<unsigned short>(threads);
  if (encoder_->InitializeExt(&params) != 0) {
    codec_->DestroyEncoder(encoder_);
    encoder_ = nullptr;
    throw std::runtime_error("OpenH264 cannot encode " + std::to_string(width) + " x " +
                             std::to_string(height));
  }
  int format = videoFormatI420;
  encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);

  // Written under a temporary name beside the video and given its name only once it is whole
  // (EndFile): a video given up (the process ended while the worker was held) leaves nothing
  // under a name that looks finished.
  const std::filesystem::path temporary = TemporaryPath(path);
  errno = 0;
  file_ = std::fopen(temporary.c_str(), "wb");
  if (file_ == nullptr) {
    const int error = errno;
    Close();
    throw std::runtime_error(CannotWriteMessage(path, error));
  }
  path_ = path;
  write_error_ = 0;
  muxer_ = Mp4Muxer::Open(&Mp4VideoWriter::WriteAt, this);
  track_ = std::make_unique<H264TrackWriter>();
  if (!muxer_ || track_->Init(muxer_.get(), width, height) != 0) {
    const int error = write_error_ != 0 ? write_error_ : errno;
    failed_ = true;
    Close();
    throw std::runtime_error(CannotWriteMessage(path, error));
  }
  const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  yuv_.assign(pixels + pixels / 2, 0);
}

void Mp4VideoWriter::WriteFrame(const std::uint8_t* rgb) {
  if (encoder_ == nullptr || !muxer_) throw std::runtime_error("the video is closed");
  const auto pixels = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  std::uint8_t* y = yuv_.data();
  std::uint8_t* u = y + pixels;
  std::uint8_t* v = u + pixels / 4;
  RgbToI420(rgb, width_, height_, y, u, v);

  SSourcePicture picture{};
  picture.iColorFormat = videoFormatI420;
  picture.iStride[0] = width_;
  picture.iStride[1] = width_ / 2;
  picture.iStride[2] = width_ / 2;
  picture.pData[0] = y;
  picture.pData[1] = u;
  picture.pData[2] = v;
  picture.iPicWidth = width_;
  picture.iPicHeight = height_;
  picture.uiTimeStamp = std::llround(static_cast<double>(frames_) * 1000.0 / fps_);
  SFrameBSInfo info{};
  if (encoder_->EncodeFrame(&picture, &info) != 0) {
    throw std::runtime_error("OpenH264 cannot encode frame " + std::to_string(frames_ + 1));
  }
  // Durations are differences of rounded absolute times: the total never drifts.
  const long long t0 = std::llround(static_cast<double>(frames_) * 90000.0 / fps_);
  const long long t1 = std::llround(static_cast<double>(frames_ + 1) * 90000.0 / fps_);
  const auto duration = static_cast<std::uint32_t>(t1 - t0);
  ++frames_;
  if (info.eFrameType == videoFrameTypeSkip || info.iLayerNum < 1) return;
  for (int i = 0; i < info.iLayerNum; ++i) {
    const SLayerBSInfo& layer = info.sLayerInfo[i];
    std::size_t bytes = 0;
    for (int n = 0; n < layer.iNalCount; ++n)
      bytes += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
    if (track_->WriteNals(layer.pBsBuf, bytes, duration) != 0) {
      failed_ = true;
      throw std::runtime_error(
          FailureMessage("cannot write frame " + std::to_string(frames_) + " to"));
    }
  }
}

void Mp4VideoWriter::Finish() {
  const bool had_muxer = muxer_ != nullptr;
  const bool failed = !EndFile();
  std::string message;
  if (had_muxer && failed) message = FailureMessage("cannot finish the video");
  Close();
  if (!message.empty()) throw std::runtime_error(message);
}

void Mp4VideoWriter::Close() {
  EndFile();
  if (track_) {
    track_->Clear();
    track_.reset();
  }
  if (encoder_ != nullptr) {
    encoder_->Uninitialize();
    codec_->DestroyEncoder(encoder_);
    encoder_ = nullptr;
  }
}

bool Mp4VideoWriter::EndFile() {
  bool failed = failed_;
  if (muxer_) {
    failed = muxer_->Close() != 0 || failed;
    muxer_.reset();
  }
  if (file_ == nullptr) return !failed;
  // What the stream still buffers (the index, as a rule) is written back and forced to the disk
  // before the video takes its name, so that nothing under that name lacks its index; a failure
  // of that write shows here or at the close.
  const auto note_error = [this, &failed](int error) {
    failed = true;
    if (write_error_ == 0) write_error_ = error;
  };
  errno = 0;
  if (!failed && (std::fflush(file_) != 0 || ::fsync(fileno(file_)) != 0)) note_error(errno);
  errno = 0;
  if (std::fclose(file_) != 0) note_error(errno);
  file_ = nullptr;
  const std::filesystem::path temporary = TemporaryPath(path_);
  if (!failed) {
    // A file that appeared under the video's name meanwhile is not ours to replace.
    if (const int error = RenameWithoutReplacing(temporary, path_); error != 0) note_error(error);
  }
  if (failed) {
    // A file without all its frames or its index is no video: a player would take it for one,
    // and the user would keep a render that is not.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    failed_ = true;
  }
  return !failed;
}

std::filesystem::path Mp4VideoWriter::TemporaryPath(const std::filesystem::path& path) {
  return std::filesystem::path(path.string() + ".tmp");
}

std::string Mp4VideoWriter::FailureMessage(const std::string& what) const {
  std::string message = what + " " + path_.string();
  if (write_error_ != 0) message += ": " + std::generic_category().message(write_error_);
  return message;
}

int Mp4VideoWriter::WriteAt(std::uint64_t offset, const void* data, std::size_t size, void* token) {
  auto* writer = static_cast<Mp4VideoWriter*>(token);
  errno = 0;
  if (fseeko(writer->file_, static_cast<off_t>(offset), SEEK_SET) == 0 &&
      std::fwrite(data, 1, size, writer->file_) == size) {
    return 0;
  }
  // The first failure's reason is the one the messages give.
  if (writer->write_error_ == 0) writer->write_error_ = errno;
  return 1;
}

namespace {

std::uint8_t Luma(const std::uint8_t* p) {
  return static_cast<std::uint8_t>(((11966 * p[0] + 40254 * p[1] + 4064 * p[2] + 32768) >> 16) +
                                   16);
}

}  // namespace

void RgbToI420(const std::uint8_t* rgb,
               int width,
               int height,
               std::uint8_t* y,
               std::uint8_t* u,
               std::uint8_t* v) {
  const auto w = static_cast<std::size_t>(std::max(width, 0));
  const auto h = static_cast<std::size_t>(std::max(height, 0));
  const std::size_t half_w = w / 2;
  const bool chroma = height > 1 && width >= 2;
  // One pass over row pairs: the luma of both rows and the chroma of their 2 × 2 blocks.
  for (std::size_t i = 0; i < h / 2; ++i) {
    const std::uint8_t* top = rgb + (2 * i) * w * 3;
    const std::uint8_t* bottom = top + w * 3;
    std::uint8_t* y_top = y + (2 * i) * w;
    std::uint8_t* y_bottom = y_top + w;
    for (std::size_t j = 0; j < half_w; ++j) {
      const std::uint8_t* a = top + 6 * j;
      const std::uint8_t* b = bottom + 6 * j;
      y_top[2 * j] = Luma(a);
      y_top[2 * j + 1] = Luma(a + 3);
      y_bottom[2 * j] = Luma(b);
      y_bottom[2 * j + 1] = Luma(b + 3);
      const std::int32_t r4 = a[0] + a[3] + b[0] + b[3];
      const std::int32_t g4 = a[1] + a[4] + b[1] + b[4];
      const std::int32_t b4 = a[2] + a[5] + b[2] + b[5];
      // >> on a negative value floors (C++20): the floor division the formula asks for.
      u[i * half_w + j] =
          static_cast<std::uint8_t>(128 + ((-6596 * r4 - 22189 * g4 + 28784 * b4 + 131072) >> 18));
      v[i * half_w + j] =
          static_cast<std::uint8_t>(128 + ((28784 * r4 - 26145 * g4 - 2639 * b4 + 131072) >> 18));
    }
    if (w % 2 != 0) {
      y_top[w - 1] = Luma(top + 3 * (w - 1));
      y_bottom[w - 1] = Luma(bottom + 3 * (w - 1));
    }
  }
  // A last odd row, or a picture too small for chroma: luma only.
  for (std::size_t i = chroma ? h - h % 2 : 0; i < h; ++i) {
    for (std::size_t j = 0; j < w; ++j) y[i * w + j] = Luma(rgb + (i * w + j) * 3);
  }
}

}  // namespace quorvel
