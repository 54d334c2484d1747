#include "project/TakeInfo.h"

#include "takes/TakeNames.h"

namespace quorvel {

std::string NextTakeNameFor(const std::vector<TakeInfo>& takes) {
  std::vector<std::string> names;
  names.reserve(takes.size());
  for (const TakeInfo& take : takes) names.push_back(take.name);
  return NextTakeName(names);
}

}  // namespace quorvel
