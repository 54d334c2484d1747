/*
 * Maps a workspace key to the record from which Workspace builds its default docking. Each branch
 * passes its window ids and proportions to MakeWorkspaceLayout, which fixes the left column's
 * width. The ids must match those of the windows, because docking and the centre window's
 * placement go by them. Every value also enters LayoutSignature, so editing one, even a size whose
 * pane is empty, gives that workspace a new dock id and drops the arrangement the user made.
 */
#include "app/WorkspaceLayout.h"

#include <stdexcept>

namespace quorvel {

WorkspaceLayout DefaultWorkspaceLayout(std::string_view key) {
  if (key == "calibration") {
    return MakeWorkspaceLayout("calibration.scene",
                               {"calibration.cameras"},
                               {"calibration.floor_origin"},
                               {"calibration.camera_view"},
                               {},
                               0.4f,
                               0.5f,
                               2);
  }
  if (key == "actor") {
    // With a work area 1920 pixels wide, the left column takes 320 and the right pane about 0.4 *
    // 1600 = 640.
    return MakeWorkspaceLayout("actor.scene",
                               {"actor.actors"},
                               {"actor.measure"},
                               {"actor.camera_view"},
                               {},
                               0.65f,
                               0.4f,
                               2);
  }
  if (key == "capture") {
    // The Transport keeps its two rows with Camera View open beside the scene: under the
    // central area alone it would be too narrow for its two columns.
    WorkspaceLayout layout = MakeWorkspaceLayout("capture.scene",
                                                 {"capture.session"},
                                                 {"capture.actors"},
                                                 {"capture.camera_view"},
                                                 {"capture.transport"},
                                                 0.2f,
                                                 0.4f,
                                                 2);
    // Makes RebuildLayout split the bottom pane off before the right one; MakeWorkspaceLayout
    // leaves the flag false.
    layout.bottom_under_right = true;
    return layout;
  }
  if (key == "post_process") {
    // With no lower-left ids the library fills the whole left column, and 0.4 and 0.5 size
    // nothing.
    return MakeWorkspaceLayout("post_process.scene",
                               {"post_process.library"},
                               {},
                               {},
                               {"post_process.timeline"},
                               0.4f,
                               0.5f,
                               10);
  }
  if (key == "compose") {
    // Sources and Place share the lower-left node as two tabs.
    return MakeWorkspaceLayout("compose.scene",
                               {"compose.outliner"},
                               {"compose.sources", "compose.place"},
                               {"compose.inspector"},
                               {"compose.timeline"},
                               0.5f,
                               0.26f,
                               9);
  }
  throw std::invalid_argument("unknown workspace: " + std::string(key));
}

}  // namespace quorvel
