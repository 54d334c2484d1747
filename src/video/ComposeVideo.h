// The video render driver of the composition workspace: one for the whole application, made
// with the workspaces from the shared compose session and the application's scene renderer.
// It renders the open composition through its shots' cameras into MP4 videos or PNG sequences,
// with depth and pose control outputs when asked. Each GUI frame does a bounded piece of work:
// it asks the composition controller for a few evaluated frame times, draws the answered
// frames into its own offscreen target, reads them back and hands the conversion, encoding and
// writing to its worker. The modal "Render Video" dialog sets a render up, follows it and shows
// how it ended.
//
// Thread safety: everything here runs on the GUI thread with the GL context current (Tick with
// an ImGui frame open). The worker shares only its queue and what the posted jobs hold; the
// codec download runs on a task thread of its own that shares nothing but the cancel flag and
// its result. The render's folders are made, and looked at when the run ends, as work run aside
// (FolderAnswer), never in a frame: a project folder that does not answer holds the render, not
// the window, and the exit names it; they share only their answer with the driver.
#pragma once

#include "core/AsideWork.h"
#include "render/OffscreenTarget.h"
#include "video/FrameJobs.h"
#include "video/OpenH264.h"
#include "video/RenderPlan.h"
#include "video/VideoJobQueue.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

class ComposeSession;
class SceneRenderer;
struct CompositionDocument;
struct CompositionRenderFrame;
struct ComposeVideoTesting;

// The answer of file-system work run aside (AsideWork), read by the GUI thread in a later frame.
// The work holds only copies and this state, which it may outlive the driver with; the exit waits
// for it within its one wait and names it while it runs.
//
// Thread safety: Start and Take on the GUI thread; the work sets the answer on its own thread,
// under the mutex.
template <typename Answer>
class FolderAnswer {
 public:
  // Runs `work` as work run aside known as `what`; on the calling thread when no thread can be
  // made.
  static std::shared_ptr<FolderAnswer> Start(std::string what, std::function<Answer()> work) {
    auto answer = std::make_shared<FolderAnswer>();
    const bool started =
        AsideWork::Instance().Start(std::move(what), [answer, work] { answer->Set(work()); });
    if (!started) answer->Set(work());
    return answer;
  }
  // The answer once it has come; none before.
  std::optional<Answer> Take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return answer_;
  }

 private:
  void Set(Answer answer) {
    const std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
  }
  std::mutex mutex_;
  std::optional<Answer> answer_;  // under `mutex_`
};

class ComposeVideo {
 public:
  // The outputs of a render, in the order every per-output step runs.
  enum class Output { Video = 0, Depth = 1, Pose = 2 };
  static constexpr std::size_t kOutputCount = 3;

  // One entry of the size list; `too_large` entries cannot be chosen for an MP4 video.
  struct SizeChoice {
    std::string label;
    int width = 0;
    int height = 0;
    bool too_large = false;
  };

  // `renderer` is not owned and must outlive the driver. The worker starts now.
  ComposeVideo(std::shared_ptr<ComposeSession> session,
               SceneRenderer* renderer,
               CodecSource codec_source = DefaultCodecSource());
  // Drops a running render without finishing its files, lets the worker run every queued job,
  // cancels and waits for a codec download, then releases the offscreen target (GL context
  // current). A worker that StopWithin gave up is not waited for: its queue is left to it.
  ~ComposeVideo();
  ComposeVideo(const ComposeVideo&) = delete;
  ComposeVideo& operator=(const ComposeVideo&) = delete;

  const std::shared_ptr<ComposeSession>& session() const { return session_; }
  SceneRenderer* renderer() const { return renderer_; }

  // The per-frame entry: the download's result, a piece of the render, then the dialog.
  void Tick();

  // For the exit, before the driver goes: drops a running render without finishing its files,
  // as the destructor does (its videos are closed by the worker, after what is queued, never
  // here), and waits for the worker to write what is queued and close them, giving it up once
  // it has finished no job for `limit` (VideoJobQueue::StopWithin). True when it ended; false
  // when it is held (a folder that does not answer): the error "[ComposeVideo] the render
  // thread did not end within <seconds> s" and "[ComposeVideo] not saved: <the render's
  // folder>" are logged. Makes no GL or ImGui call, so it may run on a thread of the exit's
  // while the GUI thread leaves the driver alone. Afterwards the driver renders nothing more.
  // The making of a run's folders and the look at them when it ends are not waited for here:
  // they are work run aside, which the exit waits for and names on its own (AsideWork).
  bool StopWithin(std::chrono::milliseconds limit);

  // Set by the Timeline's Render button; taken by the next Tick, which opens the dialog.
  bool open_requested = false;

  // The H.264 encoder refuses frames above this many 16 × 16 macroblocks.
  static constexpr long kMaxMacroblocks = 36864;
  // The largest side any render takes, whatever the GL limits allow.
  static constexpr int kMaxSide = 16384;

 private:
  friend struct ComposeVideoTesting;
  // The making of a run's folders: the folder made, or why none could be.
  struct MadeFolders {
    std::filesystem::path folder;
    bool made_composition_folder = false;
    // Set when the folders could not be made: the failure's detail ("<folder>: <reason>"), and
    // the folder the done face shows when it is there.
    std::string failure;
    std::filesystem::path shown;
    bool shown_there = false;
  };
  // The end of a run's files: whether its folder holds what was written, and whether an empty
  // folder of a failed run was taken back.
  struct ClosedFolder {
    bool holds_output = false;
    bool removed = false;
  };

  // One render in progress.
  struct RenderRun {
    std::shared_ptr<const CompositionDocument> document;
    std::vector<RenderJob> jobs;
    std::filesystem::path folder;
    // The composition's folder under renders/ was made for this run: a failed run that takes
    // back its empty folder takes this one back too when it holds nothing else.
    bool made_composition_folder = false;
    bool mp4 = true;
    bool one_video = false;
    double fps = 30.0;
    std::array<bool, kOutputCount> outputs = {true, false, false};
    std::shared_ptr<const OpenH264> codec;
    std::array<WriterSlot, kOutputCount> writers;
    int width = 0;
    int height = 0;
    std::uint64_t job_index = 0;
    std::uint64_t frame_cursor = 0;
    std::uint64_t rendered = 0;
    std::uint64_t total = 0;
    std::uint64_t pending_request = 0;
    std::uint64_t batch = 0;
    bool stop = false;
    bool finishing = false;
    // Until answered, the run's folders are being made and nothing is rendered.
    std::shared_ptr<FolderAnswer<MadeFolders>> making;
    // Once the worker has run every job: the look at what the run left in its folder.
    std::shared_ptr<FolderAnswer<ClosedFolder>> closing;

    // Posts a finish job for every open writer and lets go of it; again, nothing.
    void FinishWriters(VideoJobQueue& queue) {
      for (auto& slot : writers) {
        if (!slot) continue;
        queue.Post(Mp4FinishJob(std::move(slot)));
        slot.reset();
      }
    }
    // Posts a close job for every open writer and lets go of it: its file is closed on the
    // worker, not finished.
    void CloseWriters(VideoJobQueue& queue) {
      for (auto& slot : writers) {
        if (!slot) continue;
        queue.Post(Mp4CloseJob(std::move(slot)));
        slot.reset();
      }
    }
  };

  // Drops the running render, if any, without finishing its files: its writers are closed by
  // the worker after what is queued (a writer's close writes into the render's folder, which may
  // not answer: never on the GUI or the exit's thread).
  void DropRun();

  ClipRules RulesInForce() const;
  double FrameRate(const CompositionDocument& document) const;
  std::vector<SizeChoice> SizeChoices(double aspect) const;
  // The stored index of the list in use, clamped into `choices` and, for MP4, onto the largest
  // entry that can be encoded.
  int ChosenSize(const std::vector<SizeChoice>& choices) const;
  int& SizeIndex();

  void PollDownload();
  void StartDownload();
  void Step();
  void Start(std::shared_ptr<const CompositionDocument> document);
  // Ends a start that failed: the done face shows `message`, and `folder` when `shown` (the
  // folder is there); `reason` (in English) is logged with `folder`.
  void ShowFailure(const std::filesystem::path& folder,
                   bool shown,
                   const std::string& message,
                   const std::string& reason);
  // Makes the folder of a run starting at `base` in `parent`, and its PNG outputs' folders
  // named `outputs` in it; on the making's own thread.
  static MadeFolders MakeFolders(const std::filesystem::path& parent,
                                 const std::string& base,
                                 const std::vector<std::filesystem::path>& outputs);
  // Takes the answer of the making of the run's folders; false while it has not come (or the
  // run ended with it).
  bool TakeMadeFolders();
  // Takes the answer of the closing look and ends the run; false while it has not come.
  bool TakeClosedFolder();
  // Logs, as an error, why the render into `folder` failed: once per failed render (a render
  // the user stops has not failed).
  static void LogFailure(const std::filesystem::path& folder, const std::string& reason);
  void CollectWriteError();
  void RequestFrames();
  // False when the run ended on this frame.
  bool RenderFrame(const CompositionRenderFrame& frame, std::size_t index);
  void PostFrame(Output output, std::uint64_t number, FrameProducer producer);
  std::string OutputName(const RenderJob& job, Output output) const;
  // Stops the run with `label` (in English) as its message and its logged reason.
  void EndRun(const char* label);
  void RefreshCodecReady();

  void RenderDialog();
  void RenderSetup(const std::shared_ptr<const CompositionDocument>& document);
  void RenderClipRules(const ClipRules& rules, double composition_fps);
  void RenderCodecNotice();
  void RenderProgress();
  void RenderDone();

  std::shared_ptr<ComposeSession> session_;
  SceneRenderer* renderer_;
  OffscreenTarget target_;
  CodecSource codec_source_;

  int preset_ = -1;  // -1 "None", -2 "Custom", else the preset's index
  ClipRules rules_;
  std::array<int, 2> size_index_ = {1, 0};  // "None"/"Custom", preset
  bool mp4_ = true;
  bool one_video_ = false;
  bool depth_ = false;
  bool pose_ = false;
  std::filesystem::path codecs_folder_;
  bool codec_ready_ = false;
  // The version of the distribution's codec when that is the one a render loads; empty when the
  // codec is (or would be) the downloaded file.
  std::string system_codec_version_;
  std::future<std::string> download_;
  std::shared_ptr<std::atomic<bool>> download_cancel_;
  std::string download_error_;
  std::unique_ptr<RenderRun> run_;
  std::uint64_t next_request_id_ = 1;
  std::unique_ptr<VideoJobQueue> jobs_;
  // StopWithin gave the worker up: the queue must outlive it, so it is never destroyed.
  bool worker_held_ = false;
  std::filesystem::path done_folder_;
  // "Open folder" of the done face: the desktop's answer while it is awaited, then why the
  // folder could not be opened (empty: it could, or nothing was asked), for the folder asked.
  std::future<std::string> open_folder_;
  std::filesystem::path open_folder_for_;
  std::string open_folder_error_;
  std::uint64_t frames_written_ = 0;
  std::string message_;
  bool done_ = false;
};

}  // namespace quorvel
