// Checking a composition: the problems worded for the user, and the plan by which the document
// is evaluated (entities with parents first, the parent each really hangs from, which aims are
// applied). A composition with problems still plays and renders: faulty references are left
// out of the plan, never thrown.
//
// Thread safety: ValidateComposition is a pure function of a constant document; it runs on the
// composition controller's thread and on the GUI thread at once.
#pragma once

#include "compose/document/CompositionDocument.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct CompositionProblem {
  // The entity the problem belongs to; empty for the composition itself.
  std::string entity;
  // Lower case, without a final full stop.
  std::string message;
};

struct CompositionCheck {
  // In the order the rules find them.
  std::vector<CompositionProblem> problems;
  // The evaluation order: every entity that takes part (the first of each id), each after its
  // parent.
  std::vector<std::string> order;
  // Per entry of `order`: the parent evaluation uses, once missing and cyclic ones are dropped.
  std::vector<std::optional<ParentRef>> parents;
  // Per entry of `order`: it has an aim part that passed every aim rule.
  std::vector<bool> aims;

  void AddProblem(std::string entity, std::string message);
};

// Never throws. Every walk along the parents reuses what earlier walks found, so a long chain
// of parents costs as much as a flat list.
CompositionCheck ValidateComposition(const CompositionDocument& document);

}  // namespace quorvel
