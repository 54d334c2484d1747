// A real compose session over a project and a composition controller whose threads never run,
// for the tests of the composition windows: what the session posts is taken out of their rings,
// what they publish is set by hand.
#pragma once

#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionController.h"
#include "project/ProjectController.h"
#include "support/CompositionControllerTesting.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace quorvel::testing {

class ComposeWindowTest : public ::testing::Test {
 protected:
  using Document = std::shared_ptr<const CompositionDocument>;

  ComposeWindowTest()
      : project_(MakeProjectController(dir_ / "project")),
        controller_(project_.get()),
        session_(std::make_shared<ComposeSession>(project_.get(), &controller_)) {}

  void List(std::vector<Document> documents, std::vector<std::string> failed = {}) {
    CompositionFiles files;
    files.documents = std::move(documents);
    files.problems = std::move(failed);
    ProjectControllerTesting::SetCompositions(*project_, std::move(files));
  }

  // `document` as the project's last composition, opened by the session's next Update; the
  // commands that posted are taken out.
  Document Open(CompositionDocument document) {
    const Document shared = ListAsLastComposition(*project_, std::move(document));
    ui_.Frame([&] { session_->Update(); });
    EXPECT_EQ(session_->document(), shared);
    project_->DrainForTest();
    controller_.DrainForTest();
    return shared;
  }

  // The controller's published playhead and playing flag.
  void SetPlayhead(double t, bool playing = false) {
    auto state = std::make_shared<CompositionState>();
    state->document = session_->document();
    state->time = t;
    state->playing = playing;
    CompositionControllerTesting::SetState(controller_, std::move(state));
  }

  std::vector<Document> Saved() {
    std::vector<Document> saved;
    for (auto& c : TakePosted<ProjectSaveCompositionCommand>(*project_)) {
      saved.push_back(c.document);
    }
    return saved;
  }

  const Entity& Find(const std::string& id) {
    const Entity* entity = session_->document()->FindEntity(id);
    EXPECT_NE(entity, nullptr) << id;
    static const Entity kNone;
    return entity != nullptr ? *entity : kNone;
  }

  TempDir dir_;
  std::unique_ptr<ProjectController> project_;
  CompositionController controller_;
  std::shared_ptr<ComposeSession> session_;
  UiHarness ui_;
};

}  // namespace quorvel::testing
