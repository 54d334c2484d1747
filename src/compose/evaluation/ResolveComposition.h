// Resolving a composition: the characters, clips and props it names loaded into shared
// skeletons, meshes and edited animations, reusing the previous pass's data while the change
// stamps of its files hold. Never fails on a bad reference: it becomes a note. A pass that reads
// no file (ResolveReads::kNone) takes what the previous pass brought whatever its files' stamps,
// and leaves what no pass read yet undrawn without a note, so that it never waits for a folder.
//
// Thread safety: ResolveComposition works on its own result and reads constant inputs; any
// thread may run it (the composition controller runs the passes that read no file on its
// thread, those that read aside). DefaultSkeleton is safe from any thread.
#pragma once

#include "compose/document/CompositionDocument.h"
#include "compose/evaluation/ResolvedComposition.h"

#include <filesystem>
#include <memory>
#include <string>

namespace quorvel {

// The one-joint skeleton ("prop", rest identity) every prop is posed on; built once.
std::shared_ptr<const Skeleton> DefaultSkeleton();

// The change stamp of one file: its modification time in nanoseconds, inode and size as text;
// empty when its status cannot be read. A rewrite through a rename shows as a new inode even
// within one timestamp tick.
std::string FileStamp(const std::filesystem::path& file);

// What a pass may read: the files the document names (their stamps and, where these changed,
// their contents), or no file at all.
enum class ResolveReads { kAll, kNone };

// One pass over the document in entity order. `previous` is the last pass's result or null;
// neither it nor the document changes. `loaders` defaults to DefaultResolveLoaders().
// Exceptions other than std::exception, and those of the look-ups, leave the pass.
ResolvedComposition ResolveComposition(const CompositionDocument& document,
                                       const ResolveLookups& lookups,
                                       const ResolvedComposition* previous,
                                       const ResolveLoaders* loaders = nullptr,
                                       ResolveReads reads = ResolveReads::kAll);

}  // namespace quorvel
