/*
 * Gathers the skeletons, meshes, clip performances and notes that a composition's entities need.
 * ResolveComposition sends the entities through one Pass, which looks for a rig, prop or clip in
 * its own result, then in the previous one, and loads or builds it when neither has a usable
 * entry. What is used ends in the new result's maps, which serve as the cache of the next call.
 * Failures are stored as notes beside the stamp, so a broken file does not stop the pass and is
 * not loaded again while its stamp stays the same.
 */
#include "compose/evaluation/ResolveComposition.h"

#include "compose/document/PrimitiveMesh.h"
#include "offline/ReadTakeCharacterAnimation.h"
#include "skeleton/JointMapFile.h"
#include "skeleton/LoadedRig.h"
#include "skeleton/PropImport.h"
#include "skeleton/RigSignature.h"
#include "takes/BakedEdits.h"
#include "takes/EditDocument.h"
#include "takes/TakeEdits.h"
#include "takes/TakeLayout.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The primitive cache key: shape word and the exact bits of the three sizes, so that sizes
// differing anywhere get meshes of their own.
std::string PrimitiveKey(const PropComponent& prop) {
  std::string key = "primitive:";
  key += PrimitiveShapeName(prop.shape);
  for (int axis = 0; axis < 3; ++axis) {
    char bits[24];
    // The text takes 18 characters with the colon, 16 hex digits and the terminator, so it fits
    // the buffer. The fixed width keeps the three sizes from running into each other.
    std::snprintf(bits,
                  sizeof bits,
                  ":%016llx",
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(prop.size[axis])));
    key += bits;
  }
  return key;
}

// The seconds of the used frames of an animation as read (before the edits are baked).
ClipSpan SpanOf(const CharacterPerformance& animation, const EditDocument& edits) {
  const auto frames = static_cast<std::int32_t>(animation.FrameCount());
  // The range is half open: `end` is one past the last used frame, hence the `end - 1` below.
  const auto [first, end] = edits.UsedFrames(frames);
  ClipSpan span;
  if (animation.ts_ms.size() == animation.FrameCount()) {
    // Whole milliseconds divided in double: integer division would round to whole seconds.
    const auto since_start = [&](std::int32_t frame) {
      return static_cast<double>(animation.ts_ms[static_cast<std::size_t>(frame)] -
                                 animation.ts_ms[0]) /
             1000.0;
    };
    span.first = since_start(first);
    span.last = since_start(end - 1);
  } else {
    const double fps = animation.fps > 0.0 ? animation.fps : 30.0;
    // Without a stamp per frame the index is divided by the rate: used frames 30 to 89 at 30 fps
    // give 1.0 s to about 2.97 s.
    span.first = first / fps;
    span.last = (end - 1) / fps;
  }
  return span;
}

template <class Entry>
const Entry* Find(const std::map<std::string, Entry>& map, const std::string& key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

// What a pass that reads no file gives for what no pass read yet: nothing to draw, no note.
template <class Entry>
const Entry& Unread() {
  // One shared empty entry per type, so callers can hold a reference to it as they would to a
  // stored one.
  static const Entry entry;
  return entry;
}

// The entry of this pass, else the previous pass's when `reuse` accepts it; null otherwise.
template <class Entry, class Reuse>
const Entry* Reusable(const std::map<std::string, Entry>& current,
                      const std::map<std::string, Entry>* previous,
                      const std::string& key,
                      Reuse reuse) {
  // An entry of this pass is taken without asking `reuse`, so entities sharing a file get the same
  // result even if the file changes during the pass.
  if (const Entry* entry = Find(current, key)) return entry;
  if (previous == nullptr) return nullptr;
  const Entry* entry = Find(*previous, key);
  // The pointer may lead into the previous result; callers copy the entry into their own map
  // before handing out references.
  return entry != nullptr && reuse(*entry) ? entry : nullptr;
}

// Holds the state of one ResolveComposition call. Lookups, loaders and the previous result are
// borrowed and must outlive it; `result_` grows as entities are resolved and is moved out at the
// end.
class Pass {
 public:
  Pass(const ResolveLookups& lookups,
       const ResolvedComposition* previous,
       const ResolveLoaders& loaders,
       ResolveReads reads)
      : lookups_(lookups), previous_(previous), loaders_(loaders), reads_(reads) {}

  void Character(const Entity& entity, ResolvedEntity& record) {
    const std::string& character_id = entity.character->id;
    const std::optional<fs::path> rig_file = lookups_.rig_file(character_id);
    if (!rig_file) {
      record.note = "the character " + character_id + " cannot be used";
      return;
    }
    const ResolvedRig& rig = Rig(*rig_file);
    record.skeleton = rig.skeleton;
    record.mesh = rig.mesh;
    record.note = rig.note;
    // Clips are resolved only with a skeleton at hand, since Read dereferences it.
    if (!rig.skeleton || !entity.animation) return;
    for (const ClipInstance& clip : *entity.animation) {
      const ResolvedClip& resolved = Clip(clip.source, character_id, *rig_file, rig);
      // Clears what an earlier clip with the same id left, so the last one decides alone and a
      // performance never stands beside another clip's note.
      record.clip_performances.erase(clip.id);
      record.clip_spans.erase(clip.id);
      record.clip_notes.erase(clip.id);
      // A clip with neither performance nor note, as in a pass without reads that has nothing
      // kept, leaves no entry at all.
      if (resolved.performance) {
        record.clip_performances[clip.id] = resolved.performance;
        record.clip_spans[clip.id] = resolved.span;
      } else if (!resolved.note.empty()) {
        record.clip_notes[clip.id] = resolved.note;
      }
    }
  }

  void Prop(const PropComponent& prop, ResolvedEntity& record) {
    if (prop.shape != PrimitiveShape::kMesh) {
      const std::string key = PrimitiveKey(prop);
      // The key holds everything the mesh is built from, so a kept entry fits without a stamp and
      // is accepted as it is.
      const ResolvedProp* entry =
          Reusable(result_.props, Previous(&ResolvedComposition::props), key, [](const auto&) {
            return true;
          });
      ResolvedProp made;
      if (entry == nullptr) {
        made.mesh = std::make_shared<const SkinMesh>(BuildPrimitiveMesh(prop.shape, prop.size));
        entry = &made;
      }
      // Copies the entry into this pass's map. References into a std::map survive later
      // insertions, so `stored` stays valid.
      const ResolvedProp& stored = result_.props.insert_or_assign(key, *entry).first->second;
      record.skeleton = DefaultSkeleton();
      record.mesh = stored.mesh;
      return;
    }
    const std::optional<fs::path> file = lookups_.prop_file(prop.mesh);
    if (!file) {
      record.note = "there is no prop " + prop.mesh + " in the project";
      return;
    }
    const std::string key = file->string();
    // From here a pass without reads leaves the disk alone: no link check, no stamp, just the kept
    // entry or an empty record.
    if (reads_ == ResolveReads::kNone) {
      const ResolvedProp* kept = Kept(&ResolvedComposition::props, key);
      if (kept == nullptr) return;
      record.note = kept->note;
      if (kept->note.empty() && kept->mesh) {
        record.skeleton = DefaultSkeleton();
        record.mesh = kept->mesh;
      }
      return;
    }
    std::error_code error;
    // The link itself, not what it points to: a link out of the props folder does not count.
    if (!fs::is_regular_file(fs::symlink_status(*file, error))) {
      record.note = "there is no prop " + prop.mesh + " in the project";
      return;
    }
    const std::string stamp = FileStamp(*file);
    const ResolvedProp* entry = Reusable(
        result_.props, Previous(&ResolvedComposition::props), key, [&](const ResolvedProp& e) {
          return e.stamp == stamp;
        });
    ResolvedProp made;
    if (entry == nullptr) {
      // The stamp was taken before the load, so a file that changes while it is read has another
      // stamp in the next pass and is loaded again.
      made.stamp = stamp;
      try {
        auto mesh = std::make_shared<const SkinMesh>(loaders_.prop(*file));
        // A mesh without indices is still stored, but its note keeps it from reaching the record
        // below.
        if (mesh->indices.empty()) made.note = "the file has no mesh";
        made.mesh = std::move(mesh);
      } catch (const std::exception& error) {
        // The entry keeps its stamp along with the note, so the next pass repeats the message
        // without loading the file again.
        made.note = error.what();
      }
      entry = &made;
    }
    const ResolvedProp& stored = result_.props.insert_or_assign(key, *entry).first->second;
    record.note = stored.note;
    if (stored.note.empty()) {
      record.skeleton = DefaultSkeleton();
      record.mesh = stored.mesh;
    }
  }

  // Empties the pass, so it has to be the last call on it.
  ResolvedComposition Take() { return std::move(result_); }

 private:
  template <class Entry>
  const std::map<std::string, Entry>* Previous(
      std::map<std::string, Entry> ResolvedComposition::*member) const {
    return previous_ == nullptr ? nullptr : &(previous_->*member);
  }

  // For a pass that reads no file: the previous pass's entry of `key` whatever its files'
  // stamps, kept in this pass's cache; null when no pass read it.
  template <class Entry>
  const Entry* Kept(std::map<std::string, Entry> ResolvedComposition::*member,
                    const std::string& key) {
    std::map<std::string, Entry>& current = result_.*member;
    const Entry* entry =
        Reusable(current, Previous(member), key, [](const Entry&) { return true; });
    // Copying the entry forward keeps it available to later passes, which see this result as their
    // previous one. Its old stamp goes with it, so a later pass that reads still notices a changed
    // file.
    return entry == nullptr ? nullptr : &current.insert_or_assign(key, *entry).first->second;
  }

  const ResolvedRig& Rig(const fs::path& file) {
    const std::string key = file.string();
    if (const ResolvedRig* entry = Find(result_.rigs, key)) return *entry;
    if (reads_ == ResolveReads::kNone) {
      const ResolvedRig* kept = Kept(&ResolvedComposition::rigs, key);
      return kept != nullptr ? *kept : Unread<ResolvedRig>();
    }
    // Covers the rig and its joint map, so a change to either loads the rig again. A map that does
    // not exist adds an empty part, and creating it changes the stamp.
    const std::string stamp = FileStamp(file) + "/" + FileStamp(JointMapPath(key));
    const ResolvedRig* entry = Reusable(
        result_.rigs, Previous(&ResolvedComposition::rigs), key, [&](const ResolvedRig& e) {
          return e.stamp == stamp;
        });
    ResolvedRig made;
    if (entry == nullptr) {
      made.stamp = stamp;
      try {
        std::tie(made.skeleton, made.mesh) = loaders_.rig(file);
      } catch (const std::exception& error) {
        made.skeleton = nullptr;
        made.mesh = nullptr;
        // The failed rig has no skeleton, which makes Character skip the clips and show this note.
        made.note = error.what();
      }
      entry = &made;
    }
    return result_.rigs.insert_or_assign(key, *entry).first->second;
  }

  const ResolvedClip& Clip(const ClipSource& source,
                           const std::string& character_id,
                           const fs::path& rig_file,
                           const ResolvedRig& rig) {
    const fs::path folder = lookups_.clip_folder(source);
    // Sources of no folder are told apart by what they name: their notes differ.
    const std::string kind = source.kind == ClipSourceKind::kTake ? "take:" : "clip:";
    const std::string place = folder.empty() ? kind + source.id : folder.string();
    // Character and rig are part of the key because one source can be used on several characters,
    // with an animation and baked edits of its own for each.
    const std::string key = place + "\n" + character_id + "\n" + rig_file.string();
    if (const ResolvedClip* entry = Find(result_.clips, key)) return *entry;
    // Lookups without a `source_found` function treat every source as present.
    const bool found = !lookups_.source_found || lookups_.source_found(source);
    if (reads_ == ResolveReads::kNone) {
      const ResolvedClip* kept = Kept(&ResolvedComposition::clips, key);
      return kept != nullptr ? *kept : Unread<ResolvedClip>();
    }
    std::string stamp;
    if (!folder.empty()) {
      try {
        stamp = FileStamp(TakeCharacterResultsDir(folder, character_id) / "animation.json");
      } catch (const std::exception&) {
        // A character id that makes no folder: the reader below reports it.
      }
      // The edits file and the rig count too, since the edits are baked into the performance with
      // the rig's skeleton. Changing either one makes the clip be read again.
      stamp += "/" + FileStamp(TakeEdits::FilePath(folder)) + "/" + rig.stamp;
    }
    // A source that comes or goes changes its note, whatever its files' times.
    if (!found) stamp += "/missing";
    // A source without a folder has an empty stamp or just the missing mark, so its note is reused
    // until the source comes or goes.
    const ResolvedClip* entry = Reusable(
        result_.clips, Previous(&ResolvedComposition::clips), key, [&](const ResolvedClip& e) {
          return e.stamp == stamp;
        });
    ResolvedClip made;
    if (entry == nullptr) {
      made.stamp = stamp;
      const std::string unread = found ? "not put on this character yet"
                                 : source.kind == ClipSourceKind::kTake
                                     ? "its take is not in the project"
                                     : "its clip file is not in the project";
      // The skeleton is not null here: Character returns before asking for clips when the rig has
      // none.
      Read(folder, character_id, *rig.skeleton, unread, made);
      entry = &made;
    }
    return result_.clips.insert_or_assign(key, *entry).first->second;
  }

  // `unread` is the note when there is no animation to read: the source is missing from the
  // project, or not put on the character yet.
  void Read(const fs::path& folder,
            const std::string& character_id,
            const Skeleton& skeleton,
            const std::string& unread,
            ResolvedClip& clip) {
    // A source that names no folder of the project reads nothing.
    if (folder.empty()) {
      clip.note = unread;
      return;
    }
    try {
      const std::optional<CharacterPerformance> animation =
          loaders_.animation(folder, character_id);
      // An animation without frames is treated like none, which also spares SpanOf an empty stamp
      // list.
      if (!animation || animation->FrameCount() == 0) {
        clip.note = unread;
        return;
      }
      // Checked before the edits are loaded, so an animation of another rig is never baked with
      // this skeleton.
      if (!RigMatchesAnimation(*animation, skeleton)) {
        clip.note = "made with another rig of the character: retarget it again";
        return;
      }
      const EditDocument edits = TakeEdits::Load(folder, *animation);
      // Measured on the animation as read, because UsedFrames is asked with its frame count and
      // the performance stored next has the edits applied.
      clip.span = SpanOf(*animation, edits);
      clip.performance =
          std::make_shared<const CharacterPerformance>(ApplyTakeEdits(*animation, edits, skeleton));
    } catch (const std::exception& error) {
      // The span may already be set when baking throws. Resetting both leaves a note without half
      // a result.
      clip.performance = nullptr;
      clip.span = {};
      clip.note = error.what();
    }
  }

  const ResolveLookups& lookups_;
  const ResolvedComposition* previous_;
  const ResolveLoaders& loaders_;
  const ResolveReads reads_;
  ResolvedComposition result_;
};

}  // namespace

// Props share this skeleton of a single joint without a parent, at the identity. Returning the
// same pointer each time means no prop entity needs one of its own.
std::shared_ptr<const Skeleton> DefaultSkeleton() {
  // A function-local static is built once, safely against concurrent first calls.
  static const std::shared_ptr<const Skeleton> skeleton = [] {
    auto built = std::make_shared<Skeleton>();
    built->AddJoint("prop", -1, Eigen::Matrix4d::Identity());
    return std::shared_ptr<const Skeleton>(std::move(built));
  }();
  return skeleton;
}

std::string FileStamp(const fs::path& file) {
  struct stat status {};
  // A file that cannot be examined gives an empty stamp, so its appearing or vanishing counts as a
  // change.
  if (::stat(file.c_str(), &status) != 0) return {};
  // Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020. Two writes within
  // the same second can so be told apart where the file system records it.
  const long long mtime_ns =
      static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
  // With the inode included, a file swapped for another one of equal size and time still gets a
  // new stamp.
  return std::to_string(mtime_ns) + ":" + std::to_string(status.st_ino) + ":" +
         std::to_string(status.st_size);
}

ResolveLoaders DefaultResolveLoaders() {
  ResolveLoaders loaders;
  loaders.rig = [](const fs::path& file) {
    const LoadedRig rig = LoadCharacterRig(file.string());
    // Both pointers are shared, so skeleton and mesh live on after the local rig is gone.
    return std::make_pair(rig.SharedSkeleton(), rig.SharedMesh());
  };
  loaders.animation = [](const fs::path& folder, const std::string& character_id) {
    return ReadTakeCharacterAnimation(folder, character_id);
  };
  loaders.prop = [](const fs::path& file) { return ImportPropMesh(file.string()); };
  return loaders;
}

ResolvedComposition ResolveComposition(const CompositionDocument& document,
                                       const ResolveLookups& lookups,
                                       const ResolvedComposition* previous,
                                       const ResolveLoaders* loaders,
                                       ResolveReads reads) {
  // Static because Pass keeps a reference to the loaders; it is built on the first call and
  // reused.
  static const ResolveLoaders kDefaults = DefaultResolveLoaders();
  Pass pass(lookups, previous, loaders != nullptr ? *loaders : kDefaults, reads);
  std::map<std::string, ResolvedEntity> entities;
  for (const Entity& entity : document.entities) {
    // An entity with both a character and a prop is resolved as a character; one with neither gets
    // no record.
    if (entity.character) {
      ResolvedEntity record;
      pass.Character(entity, record);
      // When two entities share an id, the later one in the document replaces the earlier.
      entities.insert_or_assign(entity.id, std::move(record));
    } else if (entity.prop) {
      ResolvedEntity record;
      pass.Prop(*entity.prop, record);
      entities.insert_or_assign(entity.id, std::move(record));
    }
  }
  // The maps hold just the entries this pass touched, so rigs, props and clips that the document
  // no longer uses drop out of the cache here.
  ResolvedComposition result = pass.Take();
  result.entities = std::move(entities);
  return result;
}

}  // namespace quorvel
