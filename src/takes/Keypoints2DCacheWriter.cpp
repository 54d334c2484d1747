#include "takes/Keypoints2DCacheWriter.h"

#include "core/FileUtil.h"
#include "core/Log.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quorvel {
namespace {

using nlohmann::json;

constexpr const char* kFormatVersion = "quorvel-kp2d/1";
constexpr const char* kFramesFile = "frames.jsonl";
constexpr std::chrono::seconds kFlushInterval{1};

// Single-precision values are widened before writing, so that reading narrows them back to the
// same float.
json KeypointListToJson(const std::vector<Keypoint2D>& keypoints) {
  json list = json::array();
  for (const Keypoint2D& k : keypoints) {
    list.push_back(json::array(
        {static_cast<double>(k.x), static_cast<double>(k.y), static_cast<double>(k.score)}));
  }
  return list;
}

}  // namespace

Keypoints2DCacheWriter::Keypoints2DCacheWriter(const std::filesystem::path& folder,
                                               const std::vector<CameraData>& cameras,
                                               float fps,
                                               json source,
                                               std::uint64_t actor_count) {
  std::filesystem::create_directories(folder);
  folder_ = HeldFolder::Open(folder);
  Open(cameras, fps, std::move(source), actor_count);
}

Keypoints2DCacheWriter::Keypoints2DCacheWriter(HeldFolder folder,
                                               const std::vector<CameraData>& cameras,
                                               float fps,
                                               json source,
                                               std::uint64_t actor_count)
    : folder_(std::move(folder)) {
  Open(cameras, fps, std::move(source), actor_count);
}

void Keypoints2DCacheWriter::Open(const std::vector<CameraData>& cameras,
                                  float fps,
                                  json source,
                                  std::uint64_t actor_count) {
  frames_path_ = folder_.Path() / kFramesFile;
  metadata_ = json::object();
  metadata_["cameras"] = CameraConfigsToJson(cameras);
  metadata_["format_version"] = kFormatVersion;
  metadata_["fps"] = static_cast<double>(fps);
  metadata_["frame_count"] = std::uint64_t{0};
  metadata_["source"] = std::move(source);
  if (actor_count != 0) metadata_["actors"] = actor_count;
  errno = 0;
  // Opened through the folder held, wherever it is, never at the folder's path.
  frames_.open(folder_.Through(kFramesFile), std::ios::binary | std::ios::trunc);
  if (!frames_) throw std::runtime_error(CannotWriteMessage(frames_path_, errno));
  last_flush_ = std::chrono::steady_clock::now();
  Finish();
}

Keypoints2DCacheWriter::~Keypoints2DCacheWriter() {
  try {
    Close();
  } catch (const std::exception& e) {
    LogLine(kLogWarning) << "[Keypoints2DCacheWriter] " << e.what();
  }
}

void Keypoints2DCacheWriter::Close() {
  if (closed_) return;
  closed_ = true;
  if (!failed_) {
    errno = 0;
    frames_.close();
    if (frames_.fail()) MarkFailed(errno);
  }
  WriteMetadata();
}

void Keypoints2DCacheWriter::Abandon() {
  closed_ = true;
  if (frames_.is_open()) frames_.close();
}

void Keypoints2DCacheWriter::FolderMoved(const std::filesystem::path& folder) {
  folder_.Moved(folder);
  frames_path_ = folder / kFramesFile;
}

void Keypoints2DCacheWriter::WriteMetadata() {
  metadata_["frame_count"] = frame_count_;
  // Through the folder held: one removed since is not made again, one moved is written where
  // it is.
  folder_.WriteFileAtomic("metadata.json", JsonDocumentText(metadata_));
}

json Keypoints2DCacheWriter::CamerasToJson(const Keypoints2DFrame& keypoints) {
  std::size_t camera_count = keypoints.boxes.size();
  camera_count = std::max(camera_count, keypoints.body.size());
  camera_count = std::max(camera_count, keypoints.hands.size());
  camera_count = std::max(camera_count, keypoints.actors.size());
  json cams = json::array();
  for (std::size_t c = 0; c < camera_count; ++c) {
    json camera = json::object();
    if (c < keypoints.boxes.size()) {
      json boxes = json::array();
      for (const PersonBox& box : keypoints.boxes[c]) {
        boxes.push_back(json::array({static_cast<double>(box.x1),
                                     static_cast<double>(box.y1),
                                     static_cast<double>(box.x2),
                                     static_cast<double>(box.y2)}));
      }
      camera["boxes"] = std::move(boxes);
    }
    if (c < keypoints.body.size()) {
      json body = json::array();
      for (const std::vector<Keypoint2D>& person : keypoints.body[c]) {
        body.push_back(KeypointListToJson(person));
      }
      camera["body"] = std::move(body);
    }
    if (c < keypoints.hands.size()) {
      json hands = json::array();
      for (const HandKeypoints2D& pair : keypoints.hands[c]) {
        hands.push_back(
            {{"left", KeypointListToJson(pair.left)}, {"right", KeypointListToJson(pair.right)}});
      }
      camera["hand"] = std::move(hands);
    }
    if (c < keypoints.actors.size()) camera["actors"] = keypoints.actors[c];
    cams.push_back(std::move(camera));
  }
  return cams;
}

bool Keypoints2DCacheWriter::WriteFrame(std::uint64_t frame,
                                        std::int64_t ts_ms,
                                        const Keypoints2DFrame& keypoints,
                                        const json& extra) {
  if (failed_) return false;
  json line = json::object();
  line["cams"] = CamerasToJson(keypoints);
  line["frame"] = frame;
  line["ts_ms"] = ts_ms;
  if (extra.is_object()) {
    for (auto it = extra.begin(); it != extra.end(); ++it) line[it.key()] = it.value();
  }
  const std::string text = line.dump();
  frames_ << text << '\n';
  sent_bytes_ += text.size() + 1;
  if (!frames_) {
    MarkFailed(errno);
    return false;
  }
  ++frame_count_;
  if (!first_ts_ms_) first_ts_ms_ = ts_ms;
  last_ts_ms_ = ts_ms;
  if (std::chrono::steady_clock::now() - last_flush_ >= kFlushInterval) Flush();
  return !failed_;
}

void Keypoints2DCacheWriter::Flush() {
  errno = 0;
  frames_.flush();
  const int error = errno;
  last_flush_ = std::chrono::steady_clock::now();
  if (!frames_) {
    MarkFailed(error);
    return;
  }
  flushed_count_ = frame_count_;
  flushed_bytes_ = sent_bytes_;
  flushed_last_ts_ms_ = last_ts_ms_;
}

void Keypoints2DCacheWriter::MarkFailed(int error_number) {
  if (failed_) return;
  failed_ = true;
  error_number_ = error_number;
  // What the stream still holds goes out now or never: the file is final when it is counted.
  if (frames_.is_open()) frames_.close();
  CountLinesOnDisk();
  CutToCompleteLines();
  LogLine(kLogError) << "[Keypoints2DCacheWriter] "
                     << CannotWriteMessage(frames_path_, error_number)
                     << "; the cache keeps its first " << frame_count_ << " frames";
}

void Keypoints2DCacheWriter::CountLinesOnDisk() {
  // Lines in the stream's buffer at the failure may have reached the file, whole, in part, or
  // (when a write that failed in part was tried again) twice in part. The file holds at most
  // the bytes handed to the stream, which also bounds the read of a file that is a device.
  std::string tail;
  const int fd = OpenFramesIfRegular(O_RDONLY);
  if (fd >= 0) {
    tail.resize(sent_bytes_ - flushed_bytes_);
    std::size_t got = 0;
    while (got < tail.size()) {
      const ssize_t n = ::pread(
          fd, tail.data() + got, tail.size() - got, static_cast<off_t>(flushed_bytes_ + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    tail.resize(got);
    ::close(fd);
  }
  frame_count_ = flushed_count_;
  last_ts_ms_ = flushed_last_ts_ms_;
  if (frame_count_ == 0) first_ts_ms_.reset();
  complete_bytes_ = flushed_bytes_;
  for (std::size_t start = 0;;) {
    const std::size_t end = tail.find('\n', start);
    if (end == std::string::npos) break;
    const json value = json::parse(tail.begin() + static_cast<std::ptrdiff_t>(start),
                                   tail.begin() + static_cast<std::ptrdiff_t>(end),
                                   nullptr,
                                   false);
    if (!value.is_object()) break;
    ++frame_count_;
    const auto ts = value.find("ts_ms");
    if (ts != value.end() && ts->is_number_integer()) {
      if (!first_ts_ms_) first_ts_ms_ = ts->get<std::int64_t>();
      last_ts_ms_ = ts->get<std::int64_t>();
    }
    start = end + 1;
    complete_bytes_ = flushed_bytes_ + start;
  }
}

int Keypoints2DCacheWriter::OpenFramesIfRegular(int flags) const {
  // A pipe or a device put at the path by hand would hold an open (a pipe with no other end)
  // or a read: its kind is looked at before it is opened, and again once it is open, since the
  // path can be given another file in between. Not blocking keeps that second open from waiting.
  struct stat status {};
  if (::fstatat(folder_.Fd(), kFramesFile, &status, 0) != 0) return -1;
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  const int fd = folder_.OpenAt(kFramesFile, flags | O_NONBLOCK);
  if (fd < 0) return -1;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

void Keypoints2DCacheWriter::CutToCompleteLines() {
  // Only a file can be cut (not a pipe or a device the path leads to), and only what follows
  // its complete lines is cut.
  const int fd = OpenFramesIfRegular(O_WRONLY);
  if (fd < 0) {
    if (errno == EINVAL) {
      LogLine(kLogWarning) << "[Keypoints2DCacheWriter] cannot cut " << frames_path_.string()
                           << " back to its complete lines: not a regular file";
    }
    return;
  }
  struct stat status {};
  if (::fstat(fd, &status) == 0 && static_cast<std::uint64_t>(status.st_size) > complete_bytes_ &&
      ::ftruncate(fd, static_cast<off_t>(complete_bytes_)) != 0) {
    LogLine(kLogWarning) << "[Keypoints2DCacheWriter] cannot cut " << frames_path_.string()
                         << " back to its complete lines: "
                         << std::generic_category().message(errno);
  }
  ::close(fd);
}

void Keypoints2DCacheWriter::Finish() {
  try {
    WriteMetadata();
  } catch (const std::exception& e) {
    LogLine(kLogWarning) << "[Keypoints2DCacheWriter] " << e.what();
  }
}

}  // namespace quorvel
