#include "takes/TakeWriter.h"

#include "core/FileUtil.h"
#include "core/FolderIdentity.h"
#include "core/Log.h"
#include "takes/TakeLayout.h"
#include "takes/TakeNames.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quorvel {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kTakeFile = "take.json";
constexpr const char* kKeypointsFolder = "keypoints2d";
constexpr const char* kImagesFolder = kTakeImagesFolder;
// How often the take's folder is looked at while only frames are written.
constexpr std::chrono::seconds kFolderLookInterval{1};

json CharacterJson(const CharacterInfo& character) {
  return {{"id", character.id}, {"name", character.name}, {"rig", character.rig}};
}

// The actor's live animation file, named once it was saved.
json AnimationName(bool saved, std::size_t actor_index) {
  return saved ? json(LiveCaptureName(actor_index) + ".fbx") : json(nullptr);
}

std::string QuotedPath(const fs::path& path) {
  std::ostringstream text;
  text << path;
  return text.str();
}

// The error of a folder that cannot be made, as the file system library words it.
[[noreturn]] void ThrowCannotMake(const fs::path& folder, int error_number) {
  throw fs::filesystem_error(
      "cannot create directory", folder, std::error_code(error_number, std::generic_category()));
}

// The names of the entries of the folder `folder_fd` holds (O_PATH suffices), listed through
// it; throws "cannot list <folder>: <the system's reason>".
std::vector<std::string> ListedNames(int folder_fd, const fs::path& folder) {
  const auto cannot_list = [&](int error_number) {
    return std::runtime_error("cannot list " + folder.string() + ": " +
                              std::generic_category().message(error_number));
  };
  const int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw cannot_list(errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    throw cannot_list(error);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) throw cannot_list(error);
  return names;
}

}  // namespace

std::string LocalIsoTimestamp() { return LocalIsoTimestamp(std::chrono::system_clock::now()); }

std::string LocalIsoTimestamp(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[64];
  const std::size_t length = std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%S%z", &local);
  return std::string(buffer, length);
}

TakeWriter::TakeWriter(const fs::path& takes_folder,
                       const std::string& take_name,
                       TakeContents contents,
                       const AppConfig& app_config,
                       const std::vector<CameraData>& cameras,
                       std::vector<TakeActorInfo> actors,
                       json source,
                       std::optional<FolderIdentity> project_identity)
    : folder_(takes_folder / fs::path(take_name)), name_(take_name) {
  if (!actors.empty() && !IsPlainFileName(take_name)) {
    throw std::invalid_argument("take name is not a plain file name: " + take_name);
  }
  Start(takes_folder,
        &take_name,
        nullptr,
        contents,
        app_config,
        cameras,
        std::move(actors),
        std::move(source),
        std::move(project_identity));
}

TakeWriter::TakeWriter(const fs::path& takes_folder,
                       TakeNameReservations& names,
                       TakeContents contents,
                       const AppConfig& app_config,
                       const std::vector<CameraData>& cameras,
                       std::vector<TakeActorInfo> actors,
                       json source,
                       std::optional<FolderIdentity> project_identity) {
  Start(takes_folder,
        nullptr,
        &names,
        contents,
        app_config,
        cameras,
        std::move(actors),
        std::move(source),
        std::move(project_identity));
}

void TakeWriter::Start(const fs::path& takes_folder,
                       const std::string* fixed_name,
                       TakeNameReservations* names,
                       TakeContents contents,
                       const AppConfig& app_config,
                       const std::vector<CameraData>& cameras,
                       std::vector<TakeActorInfo> actors,
                       json source,
                       std::optional<FolderIdentity> project_identity) {
  if (actors.empty()) throw std::invalid_argument("a take needs an actor");
  // A take begins only in the project folder that is open: never in one made again for it at
  // its path (the take would make a project of nothing but itself), nor in another that stands
  // there now. The folders are made through the project folder held open, so that the one
  // looked at is the one written into.
  const fs::path project = takes_folder.parent_path();
  const int project_fd = ::open(project.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (project_fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      throw std::runtime_error("the project folder " + project.string() + " is gone");
    }
    throw std::runtime_error("cannot open the project folder " + project.string() + ": " +
                             std::generic_category().message(error));
  }
  int takes_fd = -1;
  bool made_takes_folder = false;
  bool made_take_folder = false;
  try {
    if (project_identity) {
      const std::optional<FolderIdentity> there = IdentityOfDescriptor(project_fd);
      if (there && !there->SameFolder(*project_identity)) {
        throw std::runtime_error("the project folder " + project.string() +
                                 " is not the one that was opened: another folder stands there");
      }
    }
    const std::string takes_name = takes_folder.filename().string();
    if (::mkdirat(project_fd, takes_name.c_str(), 0777) == 0) {
      made_takes_folder = true;
    } else if (errno != EEXIST) {
      ThrowCannotMake(takes_folder, errno);
    }
    // A takes folder that is a link to another place is the user's choice: it is followed.
    takes_fd = ::openat(project_fd, takes_name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (takes_fd < 0) ThrowCannotMake(takes_folder, errno);
    MakeTakeFolder(takes_fd, takes_folder, fixed_name, names);
    made_take_folder = true;
    const int take_fd =
        ::openat(takes_fd, name_.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (take_fd < 0) ThrowCannotMake(folder_, errno);
    held_ = HeldFolder(take_fd, folder_);
    last_folder_look_ = std::chrono::steady_clock::now();
    Begin(contents, app_config, cameras, std::move(actors), std::move(source));
  } catch (...) {
    // A take whose record never reached the disk is no take: what this start made goes, so that
    // no folder without its take.json is listed. The cache closes first, since its closing
    // writes would make the folder again. Only the folders this start made, and only while they
    // are still those at their paths.
    cache_writer_.reset();
    std::error_code ignored;
    if (made_take_folder && LookAtFolder() == Standing::kHere) fs::remove_all(folder_, ignored);
    ReleaseFolder();
    if (made_takes_folder) ::unlinkat(project_fd, takes_folder.filename().c_str(), AT_REMOVEDIR);
    if (takes_fd >= 0) ::close(takes_fd);
    ::close(project_fd);
    throw;
  }
  ::close(takes_fd);
  ::close(project_fd);
  LogLine(kLogInfo) << "[TakeWriter] recording take to " << QuotedPath(folder_);
}

void TakeWriter::MakeTakeFolder(int takes_fd,
                                const fs::path& takes_folder,
                                const std::string* fixed_name,
                                TakeNameReservations* names) {
  if (fixed_name != nullptr) {
    if (::mkdirat(takes_fd, name_.c_str(), 0777) == 0) return;
    const int error = errno;
    struct stat there {};
    if (error == EEXIST && ::fstatat(takes_fd, name_.c_str(), &there, 0) == 0 &&
        S_ISDIR(there.st_mode)) {
      throw std::runtime_error("take directory already exists: " + folder_.string());
    }
    ThrowCannotMake(folder_, error);
  }
  // The folder listed is the one the take is made in, and the names are held by its identity:
  // another path to it is the same book.
  const std::optional<FolderIdentity> identity = IdentityOfDescriptor(takes_fd);
  // A folder the system cannot tell shares one book with every other such folder: its names
  // are only kept apart more than they need to be.
  const FolderIdentity key = identity ? *identity : FolderIdentity{};
  std::vector<std::string> listed = ListedNames(takes_fd, takes_folder);
  // Taken before its folder is made: no other writer of this process is given it meanwhile,
  // whenever its own listing is answered.
  reservation_ = names->Reserve(key, listed);
  for (int attempt = 1;; ++attempt) {
    name_ = reservation_.Name();
    folder_ = takes_folder / name_;
    if (::mkdirat(takes_fd, name_.c_str(), 0777) == 0) return;
    const int error = errno;
    if (error != EEXIST) ThrowCannotMake(folder_, error);
    if (attempt >= kNameAttempts) {
      throw std::runtime_error("take directory already exists: " + folder_.string());
    }
    // Made there since the listing, by another computer, or an entry the listing did not show:
    // the take moves on to the next free name rather than fail, and leaves that entry be. The
    // name found taken is let go only once the next is held.
    const fs::path taken = folder_;
    listed = ListedNames(takes_fd, takes_folder);
    listed.push_back(name_);
    reservation_ = names->Reserve(key, listed);
    LogLine(kLogInfo) << "[TakeWriter] " << QuotedPath(taken)
                      << " is there already: the take is named " << reservation_.Name();
  }
}

void TakeWriter::Begin(TakeContents contents,
                       const AppConfig& app_config,
                       const std::vector<CameraData>& cameras,
                       std::vector<TakeActorInfo> actors,
                       json source) {
  const std::string& take_name = name_;
  AppConfig config = app_config;
  config.pipeline_config.posture_correction = actors[0].posture_correction;
  config.pipeline_config.hand_pose = actors[0].hand_pose;

  json actor_array = json::array();
  for (std::size_t i = 0; i < actors.size(); ++i) {
    const TakeActorInfo& actor = actors[i];
    actor_array.push_back({{"id", actor.id},
                           {"name", actor.name},
                           {"character", CharacterJson(actor.character)},
                           {"color", actor.color ? json(*actor.color) : json(nullptr)},
                           {"posture_correction", actor.posture_correction},
                           {"hand_pose", HandPoseSettingToJson(actor.hand_pose)},
                           {"animation", nullptr}});
    ActorState state;
    state.hand_pose = actor.hand_pose;
    actor_states_.push_back(std::move(state));
  }

  document_ = {
      {"format_version", kTakeFormat},
      {"name", take_name},
      {"contents",
       {{"keypoints", contents.keypoints},
        {"images", contents.images},
        {"animation", contents.animation}}},
      {"started_at", LocalIsoTimestamp()},
      {"app_config", AppConfigToJson(config)},
      {"cameras", CameraConfigsToJson(cameras)},
      {"actor", {{"id", actors[0].id}, {"name", actors[0].name}}},
      {"character", CharacterJson(actors[0].character)},
      {"source", std::move(source)},
      {"keypoints2d", contents.keypoints ? json(kKeypointsFolder) : json(nullptr)},
      {"animation", nullptr},
      {"rating", nullptr},
      {"note", ""},
  };
  if (actors.size() >= 2) document_["actors"] = std::move(actor_array);

  if (contents.keypoints) {
    // Made and written inside the take's folder as held: a cache made by its path would make
    // every missing folder up it, the project's among them, had the project gone since the
    // take's folder was made.
    cache_writer_ = std::make_unique<Keypoints2DCacheWriter>(held_.MakeFolder(kKeypointsFolder),
                                                             cameras,
                                                             30.0f,
                                                             json{{"take", take_name}},
                                                             actors.size());
  }
  WriteTakeJson(false);
  // A take whose record never reached the disk is no take: the recording does not start.
  if (!write_error_.empty()) throw std::runtime_error(write_error_);
}

TakeWriter::~TakeWriter() {
  Close();
  ReleaseFolder();
}

void TakeWriter::ReleaseFolder() { held_ = HeldFolder(); }

TakeWriter::Standing TakeWriter::LookAtFolder() const {
  struct stat held {};
  if (!held_.IsOpen()) return Standing::kUnknown;
  if (::fstat(held_.Fd(), &held) != 0) {
    // The folder held is there no more for the system: a share that follows folders by their
    // paths lost it (moved on its other side), or a network share's handle went stale.
    return errno == ENOENT || errno == ESTALE ? Standing::kUnreachable : Standing::kUnknown;
  }
  if (held.st_nlink == 0) return Standing::kRemoved;
  struct stat at_path {};
  if (::stat(folder_.c_str(), &at_path) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? Standing::kElsewhere : Standing::kUnknown;
  }
  return at_path.st_dev == held.st_dev && at_path.st_ino == held.st_ino ? Standing::kHere
                                                                        : Standing::kElsewhere;
}

bool TakeWriter::CheckFolder() {
  if (lost_ || unreachable_) return false;
  last_folder_look_ = std::chrono::steady_clock::now();
  Standing standing = LookAtFolder();
  if (standing == Standing::kHere || standing == Standing::kUnknown) return true;
  std::optional<fs::path> now;
  if (standing == Standing::kElsewhere) {
    now = WhereHeldFolderIs(held_.Fd());
    // The system, which follows the folder only by its path, still says the old one: it went
    // where this computer cannot follow it.
    if (now && *now == folder_) standing = Standing::kUnreachable;
  }
  if (standing == Standing::kUnreachable) {
    // Its files stay in its folder, wherever that went, with what reached them; nothing more is
    // written, and nothing at the old path, where the folder no longer is.
    unreachable_ = true;
    unfinished_reason_ = "its folder " + folder_.string() +
                         " can no longer be reached; its files stay in that folder, wherever "
                         "it is now";
    LogLine(kLogWarning) << "[TakeWriter] take " << name_
                         << " is left unfinished: " << unfinished_reason_;
    return false;
  }
  if (standing == Standing::kElsewhere) {
    // Moved or renamed (the take's folder, or one above it): every file is there still, so the
    // take goes on, and is finished, where its folder is now. Nothing is written at the old
    // path, where another folder may stand.
    if (now) {
      folder_ = *now;
      held_.Moved(folder_);
      if (cache_writer_) cache_writer_->FolderMoved(folder_ / kKeypointsFolder);
      moved_message_ =
          "take " + name_ + " was moved while it recorded: it is finished in " + folder_.string();
      LogLine(kLogWarning) << "[TakeWriter] " << moved_message_;
      return true;
    }
    // Where it went cannot be told: nothing more is written, so that nothing lands in a folder
    // that is not the take's.
  }
  lost_ = true;
  lost_message_ = "take " + name_ + " is lost: its folder " + folder_.string() +
                  " was removed while it recorded";
  LogLine(kLogWarning) << "[TakeWriter] " << lost_message_;
  return false;
}

void TakeWriter::Close() {
  if (closed_) return;
  closed_ = true;
  if (!CheckFolder()) {
    // Its writes would land in no folder, or make the folders again: the files the take had
    // open went with its folder, and its record must not claim them. A folder that cannot be
    // reached keeps what reached it, its record as last written ("complete": false).
    if (cache_writer_) cache_writer_->Abandon();
    close_error_ =
        lost_ ? lost_message_ : "take " + name_ + " is left unfinished: " + unfinished_reason_;
    return;
  }
  if (cache_writer_) {
    const bool failed_before = cache_writer_->Failed();
    try {
      cache_writer_->Close();
    } catch (const std::exception& error) {
      NoteWriteError(error);
    }
    // The cache's own failure at its close (its last lines) comes before its metadata.json.
    if (!failed_before && cache_writer_->Failed()) close_error_ = KeypointsFailure();
  }
  WriteTakeJson(true);
  LogLine(kLogInfo) << "[TakeWriter] closed take " << QuotedPath(folder_) << " ("
                    << HeldFrameCount() << " frames)";
}

std::uint64_t TakeWriter::HeldFrameCount() const {
  return cache_writer_ ? cache_writer_->FrameCount() : frame_count_;
}

HeldFolder TakeWriter::MarkFirstFrame() {
  if (!CheckFolder()) return HeldFolder();
  // Made before take.json names it: a record never claims a folder that is not beside it.
  HeldFolder images = held_.MakeFolder(kImagesFolder);
  if (!first_image_frame_) {
    first_image_frame_ = frame_count_;
    WriteTakeJson(false);
  }
  return images;
}

void TakeWriter::NoteFirstFrameTime(std::chrono::system_clock::time_point at) {
  if (first_frame_time_noted_) return;
  first_frame_time_noted_ = true;
  const std::string started_at = LocalIsoTimestamp(at);
  if (document_.value("started_at", std::string()) == started_at) return;
  // The take began with its first frame, which may have waited for the folder: the record says
  // when it was captured, not when the folder answered.
  document_["started_at"] = started_at;
  WriteTakeJson(false);
}

void TakeWriter::RecordHandPose(std::size_t actor_index, const HandPoseSetting& setting) {
  if (actor_index >= actor_states_.size()) return;
  ActorState& state = actor_states_[actor_index];
  if (setting == state.hand_pose) return;
  state.hand_pose = setting;
  state.changes.push_back({{"frame", frame_count_}, {"hand_pose", HandPoseSettingToJson(setting)}});
  WriteTakeJson(false);
}

void TakeWriter::WriteKeypoints2D(const FrameSet& frame_set,
                                  const FrameContext& frame,
                                  std::string_view phase) {
  // Nothing more reaches a take whose folder went where it is not followed.
  if (cache_writer_ && !lost_ && !unreachable_) {
    const json extra = {{"cam_ts_ms", frame_set.cam_ts_ms}, {"state", std::string(phase)}};
    cache_writer_->WriteFrame(frame_count_, frame_set.ts_ms, frame.keypoints2d, extra);
  }
  if (!first_frame_ms_) first_frame_ms_ = frame_set.ts_ms;
  last_frame_ms_ = frame_set.ts_ms;
  ++frame_count_;
  // The cache's lines go on reaching a file of a removed folder without a failure: the take is
  // found lost by looking, not by its writes.
  if (std::chrono::steady_clock::now() - last_folder_look_ >= kFolderLookInterval) CheckFolder();
}

void TakeWriter::AnimationSaved(std::size_t actor_index) {
  if (actor_index < actor_states_.size()) actor_states_[actor_index].animation_saved = true;
}

bool TakeWriter::IsActorComplete(std::size_t actor_index) const {
  return actor_index < actor_states_.size() && actor_states_[actor_index].complete;
}

void TakeWriter::CompleteActor(std::size_t actor_index, const RetargetingData& retargeting) {
  if (actor_index >= actor_states_.size() || actor_states_[actor_index].complete) return;
  ActorState& state = actor_states_[actor_index];
  state.complete = true;
  const std::uint64_t complete_frame = frame_count_ == 0 ? 0 : frame_count_ - 1;
  if (!CheckFolder()) return;
  try {
    const json record = {{"complete_frame", complete_frame},
                         {"retargeting", RetargetingDataToJson(retargeting)}};
    held_.WriteFileAtomic(TakeCalibrationFileName(actor_index), JsonDocumentText(record));
    state.calibration_written = true;
  } catch (const std::exception& error) {
    NoteWriteError(error);
  }
  WriteTakeJson(false);
}

fs::path TakeWriter::KeypointsFile() const { return folder_ / kKeypointsFolder / "frames.jsonl"; }

std::string TakeWriter::KeypointsFailure() const {
  if (!KeypointsFailed()) return std::string();
  return CannotWriteMessage(KeypointsFile(), cache_writer_->FailureErrorNumber());
}

double TakeWriter::ElapsedSeconds() const {
  if (!first_frame_ms_ || !last_frame_ms_) return 0.0;
  return static_cast<double>(*last_frame_ms_ - *first_frame_ms_) / 1000.0;
}

std::optional<std::int64_t> TakeWriter::HeldSpanMs() const {
  // A cache that lost its last lines holds a shorter span than the frames fed.
  const std::optional<std::int64_t> first =
      cache_writer_ ? cache_writer_->FirstTimeMs() : first_frame_ms_;
  const std::optional<std::int64_t> last =
      cache_writer_ ? cache_writer_->LastTimeMs() : last_frame_ms_;
  if (HeldFrameCount() == 0 || !first || !last) return std::nullopt;
  return *last - *first;
}

void TakeWriter::WriteTakeJson(bool closing) {
  if (!CheckFolder()) return;
  try {
    // The project's rename, rating and note commands may have written the file meanwhile.
    if (const std::optional<std::string> text = held_.ReadFile(kTakeFile)) {
      const json on_disk = json::parse(*text, nullptr, false);
      if (on_disk.is_object()) {
        for (const char* key : {"name", "rating", "note"}) {
          if (on_disk.contains(key)) document_[key] = on_disk[key];
        }
      }
    }
    json copy = document_;
    copy["complete"] = closing;
    // Only the frames the take holds count: a cache that lost its last lines must not be
    // claimed whole, nor its span.
    const std::uint64_t held = HeldFrameCount();
    copy["frame_count"] = held;
    if (const std::optional<std::int64_t> span_ms = HeldSpanMs()) {
      copy["duration_s"] = static_cast<double>(*span_ms) / 1000.0;
      if (held >= 2 && *span_ms > 0) {
        copy["measured_fps"] =
            static_cast<double>(held - 1) * 1000.0 / static_cast<double>(*span_ms);
      }
    }
    const auto calibration_name = [&](std::size_t i) {
      return actor_states_[i].calibration_written ? json(TakeCalibrationFileName(i))
                                                  : json(nullptr);
    };
    copy["calibration"] = calibration_name(0);
    copy["animation"] = AnimationName(actor_states_[0].animation_saved, 0);
    copy["images"] = first_image_frame_
                         ? json{{"path", kImagesFolder}, {"first_frame", *first_image_frame_}}
                         : json(nullptr);
    copy["hand_pose_changes"] = actor_states_[0].changes;
    if (copy.contains("actors")) {
      for (std::size_t i = 0; i < actor_states_.size(); ++i) {
        copy["actors"][i]["calibration"] = calibration_name(i);
        copy["actors"][i]["hand_pose_changes"] = actor_states_[i].changes;
        copy["actors"][i]["animation"] = AnimationName(actor_states_[i].animation_saved, i);
      }
    }
    if (closing) copy["ended_at"] = LocalIsoTimestamp();
    held_.WriteFileAtomic(kTakeFile, JsonDocumentText(copy));
  } catch (const std::exception& error) {
    NoteWriteError(error);
    if (closing) unfinished_reason_ = error.what();
  }
}

void TakeWriter::NoteWriteError(const std::exception& error) {
  LogLine(kLogWarning) << "[TakeWriter] " << error.what();
  if (write_error_.empty()) write_error_ = error.what();
  if (closed_ && close_error_.empty()) close_error_ = error.what();
}

}  // namespace quorvel
