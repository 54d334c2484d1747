/*
 * Builds a capture set-up whose cameras can change while the controllers read them. The
 * constructor makes the studio, writes the project folder, starts the project controller and then
 * makes the capture controller on a SwitchedSource. The streams of that source look into the
 * shared Switch at every read, so what the test thread stores there takes effect at a stream's
 * next frame, without reopening the camera from outside. StartWalking puts a second source into
 * the Switch and renews the time origin, from which ServedFrame and ServingNow work out studio
 * frames.
 */
#include "support/CaptureProject.h"

#include "pipeline/solve/StandingCalibrator.h"
#include "platform/camera/CameraClock.h"
#include "project/ProjectTesting.h"
#include "support/StudioCamera.h"
#include "support/SyntheticPeople.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

namespace quorvel::testing {
namespace {

constexpr double kFps = 30.0;
// How far ahead of the clock the stepped walk's first frame is stamped.
constexpr std::int64_t kSteppedLeadMs = 100;
// Must agree with the resolution the constructor writes into the camera records.
const cv::Size kImageSize{1280, 720};

}  // namespace

// What the test thread changes of the cameras while they run: grey frames, and the source of
// the walking studio once the held first frame is released.
struct CaptureProject::Switch {
  // Both members are atomic because the test thread stores them while the streams load them on
  // other threads.
  std::atomic<bool> grey{false};
  // Empty until StartWalking; it also stays empty when the cameras serve every frame from the
  // beginning, as there is nothing to move to.
  std::atomic<std::shared_ptr<platform::CameraSource>> walking;
};

namespace {

// A camera of the test's sources: reads its current source's stream and moves to the walking
// source's stream once there is one.
class SwitchedStream final : public platform::CameraStream {
 public:
  SwitchedStream(std::unique_ptr<platform::CameraStream> inner,
                 std::shared_ptr<platform::CameraSource> inner_source,
                 std::shared_ptr<CaptureProject::Switch> control,
                 std::string link,
                 cv::Size size)
      : inner_(std::move(inner)),
        inner_source_(std::move(inner_source)),
        control_(std::move(control)),
        link_(std::move(link)),
        size_(size) {}

  // Moves to the walking source before reading, so no held frame is read once the switch has been
  // seen. The comparison with inner_source_ makes the move happen once; a stream opened after the
  // switch already has the walking source and skips it.
  platform::ReadAttempt ReadOnce(cv::Mat& image, std::int64_t& time_ms) override {
    std::shared_ptr<platform::CameraSource> walking = control_->walking.load();
    if (walking && walking != inner_source_) {
      std::string warning;
      inner_ = walking->Open(link_, size_.width, size_.height, warning);
      inner_source_ = std::move(walking);
      if (!inner_) return platform::ReadAttempt::kGone;
    }
    const platform::ReadAttempt attempt = inner_->ReadOnce(image, time_ms);
    // Only a delivered frame is converted. The grey picture goes into a matrix of its own and the
    // caller's image is then pointed at it, which leaves the decoded pixels untouched.
    if (attempt == platform::ReadAttempt::kFrame && control_->grey.load()) {
      cv::Mat grey;
      cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
      image = grey;
    }
    return attempt;
  }

 private:
  std::unique_ptr<platform::CameraStream> inner_;
  std::shared_ptr<platform::CameraSource> inner_source_;
  std::shared_ptr<CaptureProject::Switch> control_;
  std::string link_;
  cv::Size size_;
};

class SwitchedSource final : public platform::CameraSource {
 public:
  SwitchedSource(std::shared_ptr<platform::CameraSource> held,
                 std::shared_ptr<CaptureProject::Switch> control)
      : held_(std::move(held)), control_(std::move(control)) {}
  std::vector<platform::CameraDeviceInfo> ListDevices() override {
    return Current()->ListDevices();
  }
  std::unique_ptr<platform::CameraStream> Open(const std::string& link,
                                               int width,
                                               int height,
                                               std::string& warning) override {
    // Current is asked once: StartWalking may store the walking source at any moment, and the
    // stream must be paired with the very source that opened it, or ReadOnce would misjudge
    // whether it still has to move.
    std::shared_ptr<platform::CameraSource> source = Current();
    std::unique_ptr<platform::CameraStream> stream = source->Open(link, width, height, warning);
    if (!stream) return nullptr;
    return std::make_unique<SwitchedStream>(
        std::move(stream), std::move(source), control_, link, cv::Size(width, height));
  }

 private:
  std::shared_ptr<platform::CameraSource> Current() const {
    std::shared_ptr<platform::CameraSource> walking = control_->walking.load();
    return walking ? walking : held_;
  }

  std::shared_ptr<platform::CameraSource> held_;
  std::shared_ptr<CaptureProject::Switch> control_;
};

}  // namespace

void UseTestNetworks(AppConfig& config, bool streaming_fit) {
  config.pipeline_config.rtm_det_path = TestModelFolder("detector");
  config.pipeline_config.rtm_pose_path = TestModelFolder("pose-feet");
  config.pipeline_config.inference_device = "cpu";
  config.pipeline_config.hand_pipeline_enabled = false;
  config.pipeline_config.streaming_fit.enabled = streaming_fit;
}

std::shared_ptr<const ActorProfile> MeasuredProfile(const std::string& id,
                                                    const SyntheticStudio& studio,
                                                    int person) {
  ActorProfile profile = *Profile(id, "Actor " + id);
  const StudioFrame frame = studio.Frame(0);
  // In an empty room there is nobody to measure, so the profile keeps the lengths it came with.
  // The return also keeps the size - 1 below from wrapping round.
  if (frame.truth.empty()) return std::make_shared<const ActorProfile>(profile);
  const PersonTruth& truth =
      frame.truth[static_cast<std::size_t>(std::min<int>(person, frame.truth.size() - 1))];
  for (const ProfileBone& bone : ProfileBoneTable()) {
    // A bone's length is the straight distance between its two end points in the true body of
    // frame 0.
    profile.bone_lengths_m[bone.name] =
        static_cast<float>((truth.body[static_cast<std::size_t>(bone.first)] -
                            truth.body[static_cast<std::size_t>(bone.second)])
                               .norm());
  }
  return std::make_shared<const ActorProfile>(profile);
}

// The order matters: the built-in rigs and the project are written before the project controller
// starts on them, and the capture controller comes last because it is made on the project
// controller and the switched source.
CaptureProject::CaptureProject(CaptureProjectOptions options) : options_(std::move(options)) {
  folder_ = options_.folder.empty() ? dir_.path() / "project" : options_.folder;
  const std::filesystem::path builtin = dir_.path() / "builtin";
  WriteBuiltinRigs(builtin);

  StudioBuilder builder;
  builder.Cameras(options_.cameras).Frames(options_.frames).Seed(options_.seed);
  for (const StudioPerson& person : options_.people) builder.AddPerson(person);
  studio_ = std::make_unique<SyntheticStudio>(builder.Build());

  std::vector<CameraData> cameras = ToCameraData(studio_->Cameras());
  for (std::size_t c = 0; c < cameras.size(); ++c) {
    // The same ids go to the synthetic cameras below, which is how a camera record finds its
    // pictures.
    cameras[c].id_path = "cam" + std::to_string(c);
    cameras[c].name = "Camera " + std::to_string(c + 1);
    cameras[c].resolution = CameraResolution::Res1280x720;
  }
  AppConfig config;
  UseTestNetworks(config, options_.streaming_fit);
  // Comes after UseTestNetworks, which would overwrite the chosen detector.
  if (!options_.detector.empty()) config.pipeline_config.rtm_det_path = options_.detector;
  std::vector<std::shared_ptr<const ActorProfile>> profiles;
  for (std::size_t i = 0; i < options_.actors.size(); ++i) {
    // Actor i is measured on person i, so actors and people are listed in the same order; surplus
    // actors all get the last person's lengths. The first of the three numbers sets the actors
    // apart: 0.2, 0.5, 0.8.
    const std::string& id = options_.actors[i];
    config.ui_config.capture_actors.push_back(Captured(
        id, "default", std::array<double, 3>{0.2 + 0.3 * static_cast<double>(i), 0.5, 0.8}));
    profiles.push_back(MeasuredProfile(id, *studio_, static_cast<int>(i)));
  }
  WriteProject(folder_, config, cameras, profiles);

  const std::vector<std::vector<MjpegPayload>> payloads =
      StudioMjpegFrames(*studio_, options_.frames, kImageSize);
  std::vector<SyntheticCamera> held;
  for (std::size_t c = 0; c < cameras.size(); ++c) {
    SyntheticCamera camera;
    camera.id = cameras[c].id_path;
    camera.size = kImageSize;
    camera.fps = kFps;
    // Cameras are due slightly apart: camera 0 at 0 ms, camera 1 at 3 ms, camera 2 at 6 ms.
    // ServedFrame takes the same shift off again.
    camera.phase_ms = kCameraPhaseMs * static_cast<double>(c);
    camera.payloads = payloads[c];
    // Copied before the cut to one picture below, since StartWalking needs all the frames.
    studio_cameras_.push_back(camera);
    if (options_.hold_first_frame) camera.payloads.resize(1);
    held.push_back(std::move(camera));
  }
  switch_ = std::make_shared<Switch>();
  source_origin_ms_ = platform::SteadyClockMilliseconds();
  held_ = std::make_shared<SyntheticCameraSource>(std::move(held));
  source_ = held_;
  // Without a held frame, held_ itself serves the whole studio and counts as walking from the
  // start.
  walking_ = !options_.hold_first_frame;

  project_ = MakeController(folder_, builtin);
  project_->Start();
  mocap_ = std::make_unique<MocapController>(*project_,
                                             std::make_shared<SwitchedSource>(held_, switch_));
}

// The capture controller was made on the project controller, so it has to go first.
CaptureProject::~CaptureProject() {
  mocap_.reset();
  project_.reset();
}

void CaptureProject::GreyFrames(bool grey) { switch_->grey.store(grey); }

// Call it once, on a set-up with a held first frame. The new source is made ready in full before
// the streams can see it.
void CaptureProject::StartWalking() {
  std::int64_t origin = platform::SteadyClockMilliseconds();
  source_ = std::make_shared<SyntheticCameraSource>(studio_cameras_);
  if (options_.stepped_walk) {
    // Stepped frames are stamped from the origin on, while the held camera goes on reading
    // (stamped by the clock) until the switch below: the origin is taken once the source is
    // made, and a little ahead, so that the master's time never goes back across the switch (a
    // set older than the one before it would be written to the keypoints but not keyed).
    origin = platform::SteadyClockMilliseconds() + kSteppedLeadMs;
    source_->Step(origin);
    source_->Release(2);
    released_.store(2);
  }
  // The origin and walking_ are set before the switch, so that whoever meets a frame of the new
  // source can already place it with ServedFrame.
  source_origin_ms_ = origin;
  walking_ = true;
  switch_->walking.store(source_);
}

// The count kept for ServingNow never goes down: 8 followed by 5 stays 8. Call it after
// StartWalking, which sets the count to 2; before that no source is told.
void CaptureProject::Release(int frames) {
  released_.store(std::max(released_.load(), frames));
  if (walking_ && options_.stepped_walk) source_->Release(frames);
}

// After the switch both sources are told, as a stream that has not read since may still be on the
// held one. Until then source_ and held_ are the same object, which the comparison keeps from
// being told twice.
void CaptureProject::Unplug(const std::string& id) {
  held_->Unplug(id);
  if (source_ != held_) source_->Unplug(id);
}

void CaptureProject::Replug(const std::string& id) {
  held_->Replug(id);
  if (source_ != held_) source_->Replug(id);
}

int CaptureProject::ServingNow() const {
  if (!walking_) return 0;
  // Stepped frames follow the releases, not the clock: with 2 let through, the last one served is
  // frame 1.
  if (options_.stepped_walk) return std::max(0, released_.load() - 1);
  // Whole periods since the origin, leaving out the cameras' phases: 100 ms gives frame 3.
  return static_cast<int>((platform::SteadyClockMilliseconds() - SourceOriginMs()) * 30 / 1000);
}

int CaptureProject::ServedFrame(std::int64_t time_ms, std::size_t camera) const {
  if (!walking_ || time_ms < SourceOriginMs()) return 0;
  // A frame is stamped when it is read, never before it is due, and read within a period.
  const double since_ms = static_cast<double>(time_ms - SourceOriginMs()) -
                          kCameraPhaseMs * static_cast<double>(camera);
  // Example with 3 studio frames: camera 1 at 102 ms after the origin has run for 99 ms, which is
  // 2.97 periods, so frame 2. Without the phase it would be 3.06 periods and wrap to frame 0. A
  // time inside the camera's phase is negative and is raised to 0.
  const auto frame = std::max(0, static_cast<int>(std::floor(since_ms * kFps / 1000.0)));
  return ((frame % options_.frames) + options_.frames) % options_.frames;
}

// Gives none both when there is no listing yet and when the name is not in it. The result is a
// copy and does not follow later changes of the take.
std::optional<TakeInfo> CaptureProject::ListedTake(const std::string& name) const {
  const auto takes = project_->takes();
  if (takes == nullptr) return std::nullopt;
  for (const TakeInfo& take : *takes) {
    if (take.name == name) return take;
  }
  return std::nullopt;
}

int FirstLaneStatus(const FrameContext* frame) {
  return frame != nullptr && !frame->lanes.empty() ? frame->lanes[0].status : -1;
}

// The command is carried out on the controller's thread, so `done` should test its effect; a
// condition that already holds would end the wait before the command has worked.
bool CaptureProject::Change(ProjectCommand command, const std::function<bool()>& done) {
  project_->Post(std::move(command));
  return WaitFor(done);
}

// Polls for a changed snapshot, so several published between two looks count as one, and `count`
// is the least number that went by. `seen` runs on the calling thread and its time counts towards
// the deadline.
bool CaptureProject::WaitForFrames(int count,
                                   const std::function<void(const FrameSnapshot&)>& seen,
                                   std::chrono::seconds deadline) {
  std::shared_ptr<const FrameSnapshot> last = mocap_->Frame();
  int fresh = 0;
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (fresh < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::shared_ptr<const FrameSnapshot> now = mocap_->Frame();
    // Comparing pointers is enough: `last` keeps the earlier snapshot alive, so a new one cannot
    // take its address.
    if (now != last) {
      ++fresh;
      if (seen) seen(*now);
      last = std::move(now);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quorvel::testing
