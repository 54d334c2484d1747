// Records one take while the live capture runs: creates the take folder, keeps the take record
// (take.json) and rewrites it whole at each event (start, image start, hand pose change, an
// actor's calibration, close, and the first frame when it came before the folder answered;
// never per frame), feeds the 2D keypoint cache frame by frame and writes each actor's
// calibration record once. The destructor closes the take.
//
// A rename, rating or note that the project's commands write into take.json while the take is
// still recording survives: every rewrite first takes "name", "rating" and "note" from the file
// on disk when it parses.
//
// A live animation file is named in take.json only once the capture controller says it was
// saved, so that a take whose animation could not be saved does not claim one.
//
// A write that fails (a full disk, a folder that cannot be written) is kept as the writer's
// write error, so that the capture controller can end the recording instead of counting frames
// that are not saved.
//
// A take begins only in the project folder that is open: the project folder at the path must be
// there (a deleted one is not made again) and, when its identity at the open is given, be that
// folder and not another put in its place. Only the takes folder and the take's own folder are
// made, through the project folder held open.
//
// A take whose folder is removed while it records (the project folder deleted) is lost: its
// open files go on taking writes that no folder holds. The writer holds its folder open and
// looks, before each write of a record, at each close and about once a second while frames
// come, whether the folder at its path is still the one it made; once it is removed, the take is
// lost and the writer writes nothing more, so that no record of it is written into a folder made
// again, nor the project folder made again for it. A folder only moved or renamed (the take's,
// the project's) is no loss: the take goes on and is finished where its folder is now, and
// nothing is written at the old path. Every file of the take, also at its close, is written
// through the folder the writer holds (HeldFolder), never through its path, and no folder is
// made up the path. A folder that can no longer be reached through what is held (a share that
// follows folders by their paths, moved on its other side) leaves the take unfinished where its
// files are: nothing more is written, and nothing is made at the old path.
//
// A take named by the writer (the constructor given the book of names) takes its name in the
// process's book before its folder is made, so that two writers that list one takes folder
// while the other's folder is not made yet never choose one name.
//
// Thread safety: none; one thread makes, feeds and destroys the writer (the take's writer thread,
// TakeWriteQueue).
#pragma once

#include "core/AppConfig.h"
#include "core/CameraData.h"
#include "core/FolderIdentity.h"
#include "core/HeldFolder.h"
#include "core/UiConfig.h"
#include "pipeline/records/FrameContext.h"
#include "pipeline/records/FrameSet.h"
#include "skeleton/RetargetingData.h"
#include "takes/CharacterInfo.h"
#include "takes/Keypoints2DCacheWriter.h"
#include "takes/TakeNameReservations.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

inline constexpr const char* kTakeFormat = "quorvel-take/1";
// The take's folder of camera images.
inline constexpr const char* kTakeImagesFolder = "images";

// What a take keeps.
struct TakeContents {
  bool keypoints = true;   // the 2D keypoint cache
  bool images = false;     // the camera images
  bool animation = false;  // the live animation FBX files
};

// One actor as handed to the writer, in actor order.
struct TakeActorInfo {
  std::string id;
  std::string name;  // empty when the actor has none
  CharacterInfo character;
  std::optional<std::array<double, 3>> color;
  bool posture_correction = true;
  HandPoseSetting hand_pose;  // in force at the start
};

class TakeWriter {
 public:
  // Creates <takes_folder>/<take_name> and writes take.json (and opens the 2D keypoint cache
  // when the take keeps keypoints). The project folder is the parent of `takes_folder`; when
  // `project_identity` is given, it is the identity the project folder had when it was opened.
  // Throws std::invalid_argument "a take needs an actor" (and "take name is not a plain file
  // name: <name>") before touching the disk; std::runtime_error "the project folder <folder> is
  // gone" (nothing there, or no folder), "the project folder <folder> is not the one that was
  // opened: another folder stands there", "cannot open the project folder <folder>: <reason>"
  // and "take directory already exists: <folder>"; the file system's "cannot create directory"
  // error; the cache writer's errors, and the write error of a take.json that cannot be written.
  // A start that fails once it made a folder removes what it made: the take's folder, while it
  // is still the one it made, and the takes folder when it made it and it is empty. `source` is
  // {"type": "live"} or {"type": "replay", "path": ...}.
  TakeWriter(const std::filesystem::path& takes_folder,
             const std::string& take_name,
             TakeContents contents,
             const AppConfig& app_config,
             const std::vector<CameraData>& cameras,
             std::vector<TakeActorInfo> actors,
             nlohmann::json source,
             std::optional<FolderIdentity> project_identity = std::nullopt);
  // As above, the take named by the writer itself: the next take name (NextTakeName) above the
  // names of the entries of the takes folder, listed through the folder it makes the take in,
  // and above the names `names` holds there for other writers; the name is taken in `names`
  // before the take's folder is made, and held until the writer ends. A name found taken when
  // its folder is made (an entry of that name made meanwhile, by another computer) moves the
  // take on to the next free name, logged as "[TakeWriter] <folder> is there already: the take
  // is named <next>". Throws as above, "cannot list <takes folder>: <the system's reason>" for a
  // takes folder that cannot be listed, and "take directory already exists: <folder>" only once
  // kNameAttempts names in a row were found taken.
  TakeWriter(const std::filesystem::path& takes_folder,
             TakeNameReservations& names,
             TakeContents contents,
             const AppConfig& app_config,
             const std::vector<CameraData>& cameras,
             std::vector<TakeActorInfo> actors,
             nlohmann::json source,
             std::optional<FolderIdentity> project_identity = std::nullopt);
  // How many names in a row a take that names itself tries before its start fails.
  static constexpr int kNameAttempts = 100;
  // Close, unless it was called.
  ~TakeWriter();
  TakeWriter(const TakeWriter&) = delete;
  TakeWriter& operator=(const TakeWriter&) = delete;

  // Closes the 2D keypoint cache, then writes take.json a last time ("complete": true,
  // "ended_at"). A write that fails here (the cache's last lines or its metadata.json, the last
  // take.json) is logged and kept as the close error; only the first call does anything. A take
  // found lost here (CheckFolder) writes nothing: its cache is closed without its metadata.json,
  // and the loss is the close error.
  void Close();
  // The first failure of Close, "cannot write <path>: <the system's reason>" as the other
  // failed writes; empty while none failed. A failure of the cache before Close is not one.
  const std::string& CloseError() const { return close_error_; }
  // Why the take is left unfinished: the failure of Close's take.json, which then still says
  // what the last write before it said ("complete": false), or, once CheckFolder found it so,
  // "its folder <folder> can no longer be reached; its files stay in that folder, wherever it
  // is now"; empty while neither happened.
  const std::string& UnfinishedReason() const { return unfinished_reason_; }

  // Makes the take's "images" folder through its folder as held (one there already is taken)
  // and returns it held, for the camera images to be written through; notes the frame count at
  // which image recording began and rewrites take.json, which names the folder from then on.
  // Only the first call notes the frame. A take that can no longer be written (CheckFolder)
  // makes nothing and returns a folder that holds nothing; one whose folder cannot be made
  // throws the file system's "cannot create directory" error.
  HeldFolder MarkFirstFrame();
  // Notes the time of the take's first frame, its start ("started_at"), in place of the time its
  // folder was made, and rewrites take.json when that changes what it says (a folder that
  // answered late). Only the first call does anything.
  void NoteFirstFrameTime(std::chrono::system_clock::time_point at);
  // Records a change of the actor's hand pose setting (a transition time alone is a change).
  // An equal setting or an index out of range does nothing.
  void RecordHandPose(std::size_t actor_index, const HandPoseSetting& setting);
  // Writes one frame (of `frame` only its keypoints2d) with the set's camera times and `phase`
  // into the cache, and counts it; take.json is not rewritten.
  void WriteKeypoints2D(const FrameSet& frame_set,
                        const FrameContext& frame,
                        std::string_view phase);
  // False for an index out of range.
  bool IsActorComplete(std::size_t actor_index) const;
  // Notes that the actor's live animation file (LiveCaptureName + ".fbx") was saved in the take
  // folder: take.json names it from its next write on (at the latest the last one, by Close).
  // Until then, and for ever when its file could not be saved, it names none. An index out of
  // range does nothing.
  void AnimationSaved(std::size_t actor_index);
  // Writes the actor's calibration record once and rewrites take.json. A record that cannot be
  // written is logged ("[TakeWriter] <reason>"), becomes the write error and is not named in
  // take.json; the actor still counts as complete.
  void CompleteActor(std::size_t actor_index, const RetargetingData& retargeting);
  // Seconds between the first and the last frame written; 0 before two are known.
  double ElapsedSeconds() const;

  // True once a write to the 2D keypoint cache has failed; the cache keeps what it had then
  // and the take goes on without further keypoints.
  bool KeypointsFailed() const { return cache_writer_ && cache_writer_->Failed(); }
  // The take's 2D keypoint lines file.
  std::filesystem::path KeypointsFile() const;
  // Why the 2D keypoint cache failed, "cannot write <KeypointsFile()>: <the system's reason>";
  // empty while it has not.
  std::string KeypointsFailure() const;
  // The reason of the first write of take.json or of a calibration record that failed; empty
  // while every one has reached the disk.
  const std::string& WriteError() const { return write_error_; }

  // Looks whether the take's folder is still, at its path, the folder this writer made. Once it
  // was removed, the take is lost for good: logged as a warning "[TakeWriter] <LostMessage()>",
  // and nothing more is written. A folder moved or renamed (found through the folder held open)
  // becomes the take's Folder(): logged as a warning "[TakeWriter] <MovedMessage()>", and the
  // take goes on there; one whose new place the system cannot tell counts as removed. A folder
  // held that the system can no longer reach (it answers "no such file" for the folder itself,
  // or still places it at the old path where it is not) leaves the take unfinished for good
  // (Unreachable, UnfinishedReason), logged as a warning "[TakeWriter] take <name> is left
  // unfinished: <UnfinishedReason()>", and nothing more is written. A look the system cannot
  // answer otherwise (the folder cannot be examined) is no loss: a write then says what is
  // wrong. Returns !Lost() && !Unreachable().
  bool CheckFolder();
  // The take's folder was removed while it recorded (found by CheckFolder).
  bool Lost() const { return lost_; }
  // The take's folder can no longer be reached through what the writer holds (found by
  // CheckFolder).
  bool Unreachable() const { return unreachable_; }
  // The take's folder as held, for the files written beside the writer's own (the live
  // animation, the camera images); holds nothing before it is made.
  const HeldFolder& HeldTakeFolder() const { return held_; }
  // "take <name> is lost: its folder <folder> was removed while it recorded"; empty while the
  // take is not lost.
  const std::string& LostMessage() const { return lost_message_; }
  // "take <name> was moved while it recorded: it is finished in <folder now>" once CheckFolder
  // found the folder moved (the last move found); empty while it was not.
  const std::string& MovedMessage() const { return moved_message_; }

  // The take's folder: where it was made, or where it was last found moved to.
  const std::filesystem::path& Folder() const { return folder_; }
  // Frames fed to the writer.
  std::uint64_t FrameCount() const { return frame_count_; }
  // Frames the take holds, as take.json counts them: those of the 2D keypoint cache when the
  // take keeps one (after a failed write, the complete lines in its file), else every frame.
  std::uint64_t HeldFrameCount() const;

 private:
  struct ActorState {
    bool complete = false;
    // The calibration record reached the disk.
    bool calibration_written = false;
    // The live animation file reached the disk.
    bool animation_saved = false;
    HandPoseSetting hand_pose;
    nlohmann::json changes = nlohmann::json::array();
  };

  // The constructors' start: the take named `fixed_name`, or, when it is null, by `names`.
  void Start(const std::filesystem::path& takes_folder,
             const std::string* fixed_name,
             TakeNameReservations* names,
             TakeContents contents,
             const AppConfig& app_config,
             const std::vector<CameraData>& cameras,
             std::vector<TakeActorInfo> actors,
             nlohmann::json source,
             std::optional<FolderIdentity> project_identity);
  // Makes the take's folder in the takes folder `takes_fd` holds: under `fixed_name`, or under
  // the next free name `names` gives. Sets name_ and folder_ to the folder made, and to the
  // last name tried when none was.
  void MakeTakeFolder(int takes_fd,
                      const std::filesystem::path& takes_folder,
                      const std::string* fixed_name,
                      TakeNameReservations* names);
  // The constructor's part once the take's folder is made: the record and the cache opened,
  // take.json written. Throws as the constructor does.
  void Begin(TakeContents contents,
             const AppConfig& app_config,
             const std::vector<CameraData>& cameras,
             std::vector<TakeActorInfo> actors,
             nlohmann::json source);
  // Milliseconds between the first and the last frame the take holds; none while it holds
  // none.
  std::optional<std::int64_t> HeldSpanMs() const;
  // Rewrites take.json; a failure is logged, kept as the write error (the first one only) and
  // the previous file stays.
  void WriteTakeJson(bool closing);
  // Logs a failed write and keeps it when it is the first (and as the close error, while
  // closing, when it is the first of Close).
  void NoteWriteError(const std::exception& error);
  // Where the held folder stands: at its path, removed, elsewhere (moved or renamed, with or
  // without another folder at its path), unreachable (the folder held is there no more for the
  // system: a share that follows paths) or unknown (the system cannot say).
  enum class Standing { kHere, kRemoved, kElsewhere, kUnreachable, kUnknown };
  Standing LookAtFolder() const;
  // Closes the held take folder, if open.
  void ReleaseFolder();

  std::filesystem::path folder_;
  std::string name_;
  nlohmann::json document_;
  std::unique_ptr<Keypoints2DCacheWriter> cache_writer_;
  std::uint64_t frame_count_ = 0;
  // The times of the first and the last frame fed.
  std::optional<std::int64_t> first_frame_ms_;
  std::optional<std::int64_t> last_frame_ms_;
  bool closed_ = false;
  std::string close_error_;
  std::string unfinished_reason_;
  std::optional<std::uint64_t> first_image_frame_;
  std::vector<ActorState> actor_states_;
  std::string write_error_;
  // The take's folder, held open (O_PATH) from its making to the writer's end: the folder is
  // known as itself (its inode cannot be taken by a folder made again meanwhile), a removed one
  // says so, and a moved one where it is now; every file of the take is written through it.
  // Holds nothing only before it is made.
  HeldFolder held_;
  bool lost_ = false;
  bool unreachable_ = false;
  std::string lost_message_;
  std::string moved_message_;
  std::chrono::steady_clock::time_point last_folder_look_;
  bool first_frame_time_noted_ = false;
  // The take's name as held in the book it was taken from; holds none for a name given.
  TakeNameReservations::Reservation reservation_;
};

// The current local time in whole seconds as "%Y-%m-%dT%H:%M:%S%z"; thread-safe.
std::string LocalIsoTimestamp();
// `at` as local time, as LocalIsoTimestamp gives it; thread-safe.
std::string LocalIsoTimestamp(std::chrono::system_clock::time_point at);

}  // namespace quorvel
