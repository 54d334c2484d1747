#include "video/ComposeVideo.h"

#include "app/toolkit/DesktopShell.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/Panel.h"
#include "app/toolkit/ThemePalette.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "compose/editing/CameraSceneView.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionController.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/ThreadName.h"
#include "project/ProjectController.h"
#include "render/SceneRenderOptions.h"
#include "render/SceneRenderer.h"
#include "video/ControlFrames.h"

#include <Eigen/Geometry>
#include <GL/glew.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace quorvel {

namespace {

constexpr const char* kPopupId = "###compose_video";
constexpr ClipRules kNoRules{0, 0, 1, 2, 0};
// A new batch is asked for only while at most this many jobs wait or run.
constexpr std::size_t kMostPendingJobs = 7;
constexpr std::size_t kBatch = 4;
constexpr const char* kCannotMake = "Cannot make the folder";

constexpr std::array<ComposeVideo::Output, ComposeVideo::kOutputCount> kOutputs = {
    ComposeVideo::Output::Video, ComposeVideo::Output::Depth, ComposeVideo::Output::Pose};

bool CutsOrRounds(const ClipRules& rules) { return rules.longest > 0 || rules.step > 1; }

bool TooLargeForH264(int width, int height) {
  const long columns = (width + 15) / 16;
  const long rows = (height + 15) / 16;
  return columns * rows > ComposeVideo::kMaxMacroblocks;
}

// The local time as "%Y-%m-%d_%H%M%S", whole seconds.
std::string StartTimeName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d_%H%M%S", &local);
  return text;
}

// The largest side the GL context draws into, bounded by kMaxSide.
int LargestSide() {
  GLint renderbuffer = 0;
  GLint viewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  int side = ComposeVideo::kMaxSide;
  if (renderbuffer > 0) side = std::min(side, static_cast<int>(renderbuffer));
  if (viewport[0] > 0) side = std::min(side, static_cast<int>(std::min(viewport[0], viewport[1])));
  return side;
}

// Whether a file lies anywhere below `folder`; true too when that cannot be told (a folder
// that cannot be read), so that nothing is removed on a guess.
bool HoldsOutput(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) return false;
  std::filesystem::recursive_directory_iterator entry(folder, error);
  for (const std::filesystem::recursive_directory_iterator end; !error && entry != end;
       entry.increment(error)) {
    std::error_code type_error;
    if (!entry->is_directory(type_error) || type_error) return true;
  }
  return static_cast<bool>(error);
}

// A render that failed takes back the folder it made when nothing was written into it, and the
// composition's folder above it when the run made that one and it holds nothing else. True when
// the render's folder is gone (also when something else removed it).
bool RemoveWhenEmpty(const std::filesystem::path& folder, bool made_composition_folder) {
  if (HoldsOutput(folder)) return false;
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error) return false;
  // A folder that still holds an entry is not removed.
  if (made_composition_folder) std::filesystem::remove(folder.parent_path(), error);
  return true;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ComposeVideo::ComposeVideo(std::shared_ptr<ComposeSession> session,
                           SceneRenderer* renderer,
                           CodecSource codec_source)
    : session_(std::move(session)),
      renderer_(renderer),
      codec_source_(std::move(codec_source)),
      codecs_folder_(AppDataDir() / "codecs"),
      jobs_(std::make_unique<VideoJobQueue>()) {}

ComposeVideo::~ComposeVideo() {
  // Dropped without finish jobs: each writer is closed by the worker after its last job.
  DropRun();
  if (worker_held_) {
    // The held worker still runs a job and then reads the queue: it is left to the process's
    // end, which comes without destructors.
    static_cast<void>(jobs_.release());
  }
  jobs_.reset();
  if (download_.valid()) {
    if (download_cancel_) download_cancel_->store(true);
    download_.wait();
  }
  target_.Release();
  session_.reset();
}

bool ComposeVideo::StopWithin(std::chrono::milliseconds limit) {
  if (worker_held_) return false;
  // The folder the worker writes into: the running render's, else the last one's, whose
  // stopped or failed render may still be finishing.
  const std::filesystem::path folder = run_ ? run_->folder : done_folder_;
  // An idle worker holds none of the run's writers: dropped here, the last one would close its
  // MP4 (its index, its close) on this thread, unbounded.
  DropRun();
  if (jobs_->StopWithin(limit)) return true;
  worker_held_ = true;
  LogLine(kLogError) << "[ComposeVideo] the render thread did not end within "
                     << std::chrono::duration<double>(limit).count() << " s";
  if (!folder.empty()) LogLine(kLogError) << "[ComposeVideo] not saved: " << folder.string();
  return false;
}

void ComposeVideo::DropRun() {
  if (!run_) return;
  run_->CloseWriters(*jobs_);
  run_.reset();
}

void ComposeVideo::Tick() {
  PollDownload();
  Step();
  if (open_requested) {
    open_requested = false;
    if (!ImGui::IsPopupOpen(kPopupId)) {
      if (!run_) {
        done_ = false;
        message_.clear();
      }
      RefreshCodecReady();
      ImGui::OpenPopup(kPopupId);
    }
  }
  RenderDialog();
}

void ComposeVideo::RefreshCodecReady() {
  system_codec_version_ = SystemOpenH264Version(codec_source_);
  // One look at the system library: its version says whether it is there.
  codec_ready_ =
      !system_codec_version_.empty() || HasDownloadedOpenH264(codecs_folder_, codec_source_);
}

ClipRules ComposeVideo::RulesInForce() const { return preset_ == -1 ? kNoRules : rules_; }

double ComposeVideo::FrameRate(const CompositionDocument& document) const {
  const ClipRules rules = RulesInForce();
  if (rules.fps > 0) return rules.fps;
  if (document.fps > 0) return document.fps;
  return 30.0;
}

int& ComposeVideo::SizeIndex() { return size_index_[preset_ >= 0 ? 1 : 0]; }

std::vector<ComposeVideo::SizeChoice> ComposeVideo::SizeChoices(double aspect) const {
  std::vector<SizeChoice> choices;
  const auto& presets = VideoPresets();
  if (preset_ >= 0 && preset_ < static_cast<int>(presets.size())) {
    for (const auto& size : presets[preset_].sizes) {
      const PixelSize fitted = PresetSize(size.width, size.height, aspect, rules_.multiple);
      choices.push_back({size.label, fitted.width, fitted.height, false});
    }
  } else {
    const int multiple = preset_ == -1 ? 2 : rules_.multiple;
    static const std::array<std::pair<const char*, int>, 4> kWidths = {
        {{"720p", 1280}, {"1080p", 1920}, {"1440p", 2560}, {"2160p (4K)", 3840}}};
    for (const auto& [label, width] : kWidths) {
      PixelSize size;
      if (aspect > 0 && aspect < 1) {
        // Upright: the landscape entry's width becomes the long side.
        const PixelSize turned = SizeForWidth(width, 1.0 / aspect, multiple);
        size = {turned.height, turned.width};
      } else {
        size = SizeForWidth(width, aspect, multiple);
      }
      choices.push_back({label, size.width, size.height, false});
    }
  }
  if (mp4_) {
    for (auto& choice : choices) choice.too_large = TooLargeForH264(choice.width, choice.height);
  }
  return choices;
}

int ComposeVideo::ChosenSize(const std::vector<SizeChoice>& choices) const {
  if (choices.empty()) return 0;
  const int stored = size_index_[preset_ >= 0 ? 1 : 0];
  int index = std::clamp(stored, 0, static_cast<int>(choices.size()) - 1);
  while (index > 0 && choices[index].too_large) --index;
  return index;
}

// --- The codec download.

void ComposeVideo::StartDownload() {
  download_error_.clear();
  download_cancel_ = std::make_shared<std::atomic<bool>>(false);
  download_ = std::async(std::launch::async,
                         [folder = codecs_folder_,
                          source = codec_source_,
                          cancel = download_cancel_]() -> std::string {
                           NameThisThread("codec download");
                           try {
                             DownloadOpenH264(folder, source, cancel.get());
                             return {};
                           } catch (const std::exception& error) {
                             return error.what();
                           }
                         });
}

void ComposeVideo::PollDownload() {
  if (!download_.valid()) return;
  if (download_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  download_error_ = download_.get();
  download_cancel_.reset();
  RefreshCodecReady();
  // Only on the frame the result is taken: a later frame with the setup face open starts
  // nothing by itself.
  if (!download_error_.empty() || run_ || done_ || !ImGui::IsPopupOpen(kPopupId)) return;
  if (const auto& document = session_->document()) Start(document);
}

// --- Start.

void ComposeVideo::ShowFailure(const std::filesystem::path& folder,
                               bool shown,
                               const std::string& message,
                               const std::string& reason) {
  message_ = message;
  // The done face shows no path that is not there: a folder that could not be made, or one
  // that a start failing before it was never made, is named by the message and the log alone.
  done_folder_ = shown ? folder : std::filesystem::path();
  frames_written_ = 0;
  done_ = true;
  LogFailure(folder, reason);
}

void ComposeVideo::LogFailure(const std::filesystem::path& folder, const std::string& reason) {
  LogLine(kLogError) << "[ComposeVideo] render to " << folder.string() << " failed: " << reason;
}

void ComposeVideo::Start(std::shared_ptr<const CompositionDocument> document) {
  if (!document) return;
  const ClipRules rules = RulesInForce();
  std::vector<RenderJob> jobs = BuildRenderJobs(*document, rules);
  if (jobs.empty()) return;

  auto run = std::make_unique<RenderRun>();
  run->document = document;
  run->jobs = std::move(jobs);
  run->mp4 = mp4_;
  run->one_video = one_video_ && !CutsOrRounds(rules);
  run->fps = FrameRate(*document);
  run->outputs = {true, depth_, pose_};
  const auto choices = SizeChoices(document->aspect);
  const SizeChoice& size = choices[ChosenSize(choices)];
  run->width = size.width;
  run->height = size.height;

  // The run's folder is named now: a start that fails before making it still logs where the
  // render was to go. It is in the composition's own project, even should another one be open
  // by now.
  const std::shared_ptr<const std::string>& own_project = session_->document_project();
  const std::filesystem::path project =
      own_project ? std::filesystem::path(*own_project) : session_->project()->ProjectPath();
  const std::filesystem::path parent = project / "renders" / SafeFileName(document->name);
  const std::string base = StartTimeName();
  run->folder = parent / base;
  if (std::max(run->width, run->height) > LargestSide() ||
      (run->mp4 && TooLargeForH264(run->width, run->height))) {
    constexpr const char* kTooLarge = "The size {} x {} is too large to render.";
    ShowFailure(run->folder,
                false,
                FormatTranslated(kTooLarge, run->width, run->height),
                fmt::format(fmt::runtime(kTooLarge), run->width, run->height));
    return;
  }

  if (run->mp4) {
    try {
      run->codec = std::make_shared<const OpenH264>(LoadOpenH264(codecs_folder_, codec_source_));
    } catch (const std::exception& error) {
      // A file that is not the expected codec goes, so that the next render fetches it again;
      // the expected bytes failing otherwise (a refused version) would only come back.
      const auto path = OpenH264Path(codecs_folder_, codec_source_);
      std::error_code ignored;
      if (std::filesystem::exists(path, ignored) &&
          !IsExpectedOpenH264(ReadWholeFile(path), codec_source_)) {
        RemoveOpenH264(codecs_folder_, codec_source_);
      }
      RefreshCodecReady();
      constexpr const char* kCannotUse = "OpenH264 cannot be used:";
      ShowFailure(run->folder,
                  false,
                  std::string(Translate(kCannotUse)) + " " + error.what(),
                  std::string(kCannotUse) + " " + error.what());
      return;
    }
  }

  run_ = std::move(run);  // OutputName reads the run
  std::vector<std::filesystem::path> outputs;
  for (const auto& job : run_->jobs) {
    run_->total += job.times.size();
    if (run_->mp4) continue;
    for (const Output output : kOutputs) {
      if (run_->outputs[static_cast<std::size_t>(output)])
        outputs.push_back(OutputName(job, output));
    }
  }
  // The folders are made off the window's thread: a project folder that does not answer holds
  // the render, which shows its folder and can be stopped, while the window goes on.
  run_->making = FolderAnswer<MadeFolders>::Start(
      "the making of the render folder " + run_->folder.string(),
      [parent, base, outputs] { return MakeFolders(parent, base, outputs); });
  message_.clear();
  done_ = false;
}

// The start time's folder is made exclusively: a second render in the same second gets "_2".
// When it cannot be made, the failure names the folder that failed, and the done face shows the
// composition's renders folder when that one is there. The folders of PNG outputs, named
// `outputs`, are made in it; when one cannot be, the run's folder is taken back when empty.
ComposeVideo::MadeFolders ComposeVideo::MakeFolders(
    const std::filesystem::path& parent,
    const std::string& base,
    const std::vector<std::filesystem::path>& outputs) {
  MadeFolders made;
  std::error_code error;
  std::filesystem::path making = parent;
  made.made_composition_folder = std::filesystem::create_directories(parent, error);
  for (int n = 1; !error; ++n) {
    making = parent / (n == 1 ? base : base + "_" + std::to_string(n));
    if (std::filesystem::create_directory(making, error)) break;
  }
  if (error) {
    made.failure = making.string() + ": " + error.message();
    made.shown = parent;
    std::error_code look_error;
    made.shown_there = std::filesystem::is_directory(parent, look_error);
    return made;
  }
  made.folder = making;
  for (const auto& output : outputs) {
    const auto folder = made.folder / output;
    std::filesystem::create_directories(folder, error);
    if (error) {
      RemoveWhenEmpty(made.folder, made.made_composition_folder);
      made.failure = folder.string() + ": " + error.message();
      made.shown = made.folder;
      std::error_code look_error;
      made.shown_there = std::filesystem::is_directory(made.folder, look_error);
      return made;
    }
  }
  return made;
}

bool ComposeVideo::TakeMadeFolders() {
  const std::optional<MadeFolders> made = run_->making->Take();
  if (!made) return false;
  run_->making.reset();
  if (!made->failure.empty()) {
    run_.reset();
    ShowFailure(made->shown,
                made->shown_there,
                std::string(Translate(kCannotMake)) + " " + made->failure,
                std::string(kCannotMake) + " " + made->failure);
    return false;
  }
  run_->folder = made->folder;
  run_->made_composition_folder = made->made_composition_folder;
  return true;
}

bool ComposeVideo::TakeClosedFolder() {
  const std::optional<ClosedFolder> closed = run_->closing->Take();
  if (!closed) return false;
  CollectWriteError();
  done_folder_ = run_->folder;
  frames_written_ = closed->holds_output ? run_->rendered : 0;
  if (closed->removed) done_folder_.clear();
  if (run_->stop && message_.empty()) message_ = Translate("Stopped. The frames written are kept.");
  done_ = true;
  run_.reset();
  return true;
}

std::string ComposeVideo::OutputName(const RenderJob& job, Output output) const {
  std::string name = run_->one_video ? SafeFileName(run_->document->name) : job.name;
  if (output == Output::Depth) name += "_depth";
  if (output == Output::Pose) name += "_pose";
  return name;
}

// --- Step.

void ComposeVideo::CollectWriteError() {
  const std::string error = jobs_->TakeFirstError();
  if (error.empty()) return;
  // The first failure of a run is its message; later ones are neither shown nor logged.
  if (message_.empty()) {
    message_ = std::string(Translate("Writing failed:")) + " " + error;
    LogFailure(run_ ? run_->folder : done_folder_, error);
  }
  if (run_) run_->stop = true;
}

void ComposeVideo::EndRun(const char* label) {
  message_ = Translate(label);
  LogFailure(run_->folder, label);
  run_->stop = true;
  run_->FinishWriters(*jobs_);
  run_->finishing = true;
}

void ComposeVideo::Step() {
  CollectWriteError();
  if (!run_) return;
  if (run_->making && !TakeMadeFolders()) return;
  if (run_->finishing) {
    if (run_->closing) {
      TakeClosedFolder();
      return;
    }
    if (jobs_->PendingCount() != 0) return;
    CollectWriteError();
    // "Open folder" is offered only on a folder that holds what was written, and no path that
    // is gone is shown: the look, and the taking back of a failed run's empty folder, run off
    // the window's thread.
    run_->closing = FolderAnswer<ClosedFolder>::Start(
        "the look at the render folder " + run_->folder.string(),
        [folder = run_->folder,
         made_composition_folder = run_->made_composition_folder,
         failed = !message_.empty()] {
          ClosedFolder closed;
          closed.holds_output = HoldsOutput(folder);
          closed.removed =
              !closed.holds_output && failed && RemoveWhenEmpty(folder, made_composition_folder);
          return closed;
        });
    TakeClosedFolder();
    return;
  }
  if (run_->stop) {
    run_->FinishWriters(*jobs_);
    run_->finishing = true;
    return;
  }
  if (run_->pending_request != 0) {
    const auto answer = session_->controller()->RenderFrames();
    if (!answer || answer->request_id != run_->pending_request) return;
    run_->pending_request = 0;
    if (answer->frames.size() != run_->batch) {
      EndRun("The composition was closed.");
      return;
    }
    for (std::size_t i = 0; i < answer->frames.size(); ++i) {
      if (!RenderFrame(answer->frames[i], i)) return;
    }
  }
  RequestFrames();
}

bool ComposeVideo::RenderFrame(const CompositionRenderFrame& frame, std::size_t i) {
  RenderRun& run = *run_;
  const RenderJob& job = run.jobs[run.job_index];
  const EntityPose* camera = frame.pose ? frame.pose->Find(job.camera) : nullptr;
  if (!camera || !camera->camera) {
    EndRun("The shot's camera is gone.");
    return false;
  }
  // The camera's world matrix without its scale.
  Eigen::Matrix3d rotation;
  Eigen::Matrix3d scaling;
  Eigen::Affine3d world(camera->world);
  world.computeRotationScaling(&rotation, &scaling);
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.block<3, 3>(0, 0) = rotation;
  pose.block<3, 1>(0, 3) = camera->world.block<3, 1>(0, 3);
  const ViewpointCamera view = CameraSceneView(
      pose, *camera->camera, run.document->aspect, static_cast<double>(run.width) / run.height);

  target_.Bind(run.width, run.height);
  renderer_->SetViewport(run.width, run.height);
  renderer_->camera.view = view.view;
  renderer_->camera.eye = view.eye;
  renderer_->camera.projection = view.projection;
  SceneRenderOptions options;
  for (std::size_t t = 0; t < SceneRenderOptions::kCount; ++t) options[t] = false;
  options[SceneRenderOptions::kMesh] = true;
  const std::vector<ActorRenderView> actors =
      frame.actors ? *frame.actors : std::vector<ActorRenderView>{};
  static const auto kNoSnapshot = MakeFrameSnapshot(nullptr, nullptr, nullptr, nullptr, nullptr);
  renderer_->Render(
      actors, {}, *kNoSnapshot, &options, "", frame.lights.get(), frame.backdrop.get(), nullptr);
  target_.Resolve();

  const std::uint64_t index = run.frame_cursor - run.batch + i;
  const std::uint64_t number = run.one_video ? run.rendered : index;
  PostFrame(Output::Video, number, VideoFrameProducer(target_.ReadRgb()));
  if (run.outputs[static_cast<std::size_t>(Output::Depth)]) {
    PostFrame(
        Output::Depth, number, DepthFrameProducer(target_.ReadDepth(), run.width, run.height));
  }
  if (run.outputs[static_cast<std::size_t>(Output::Pose)]) {
    Eigen::Matrix4f projection = Eigen::Map<const Eigen::Matrix4f>(view.projection.data());
    Eigen::Matrix4f view_matrix = Eigen::Map<const Eigen::Matrix4f>(view.view.data());
    const Eigen::Matrix4d view_projection = (projection * view_matrix).cast<double>();
    const Eigen::Vector3d eye = pose.block<3, 1>(0, 3);
    std::vector<PixelKeypoints> sets;
    for (const auto& actor : actors) {
      if (!actor.skeleton) continue;
      sets.push_back(ProjectPoseKeypoints(
          PoseKeypoints(*actor.skeleton, actor.pose, eye), view_projection, run.width, run.height));
    }
    PostFrame(Output::Pose, number, PoseFrameProducer(std::move(sets), run.width, run.height));
  }
  if (run.mp4 && !run.one_video && index + 1 == job.times.size()) run.FinishWriters(*jobs_);
  ++run.rendered;
  return true;
}

void ComposeVideo::PostFrame(Output output, std::uint64_t number, FrameProducer producer) {
  RenderRun& run = *run_;
  const RenderJob& job = run.jobs[run.job_index];
  const std::string name = OutputName(job, output);
  if (run.mp4) {
    WriterSlot& slot = run.writers[static_cast<std::size_t>(output)];
    if (!slot) {
      slot = std::make_shared<std::unique_ptr<Mp4VideoWriter>>();
      jobs_->Post(Mp4OpenJob(
          slot, run.codec, run.folder / (name + ".mp4"), run.width, run.height, run.fps));
    }
    jobs_->Post(Mp4WriteJob(slot, std::move(producer)));
    return;
  }
  char file[32];
  std::snprintf(file, sizeof(file), "%04llu.png", static_cast<unsigned long long>(number + 1));
  jobs_->Post(PngFrameJob(run.folder / name / file, std::move(producer), run.width, run.height));
}

void ComposeVideo::RequestFrames() {
  RenderRun& run = *run_;
  if (run.pending_request != 0 || run.finishing) return;
  if (jobs_->PendingCount() > kMostPendingJobs) return;
  while (run.job_index < run.jobs.size() &&
         run.frame_cursor >= run.jobs[run.job_index].times.size()) {
    ++run.job_index;
    run.frame_cursor = 0;
  }
  if (run.job_index >= run.jobs.size()) {
    run.FinishWriters(*jobs_);
    run.finishing = true;
    return;
  }
  const auto& times = run.jobs[run.job_index].times;
  run.batch = std::min<std::uint64_t>(kBatch, times.size() - run.frame_cursor);
  CompositionRenderFramesCommand command;
  command.request_id = next_request_id_++;
  command.document = run.document;
  command.times.assign(times.begin() + static_cast<std::ptrdiff_t>(run.frame_cursor),
                       times.begin() + static_cast<std::ptrdiff_t>(run.frame_cursor + run.batch));
  run.pending_request = command.request_id;
  run.frame_cursor += run.batch;
  session_->controller()->Post(std::move(command));
}

}  // namespace quorvel
