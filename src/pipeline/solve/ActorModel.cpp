/*
 * Takes over the id, name and skeleton by move; mesh and profile start null.
 */
#include "pipeline/solve/ActorModel.h"

#include <utility>

namespace quorvel {

ActorModel::ActorModel(std::string id, std::string name, std::shared_ptr<const Skeleton> skeleton)
    : id(std::move(id)), name(std::move(name)), skeleton(std::move(skeleton)) {}

}  // namespace quorvel
