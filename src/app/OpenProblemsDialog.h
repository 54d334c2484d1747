// Tells the user, once per project opening, which files of the project could not be read: the
// project controller publishes a new list at every opening, and a list with lines opens a modal
// that shows it until closed, even while newer lists are published. When no project is open at
// all (none could be opened or made), it says so and offers the New project dialog.
//
// The list is shown until the user closes it, whatever frame it is published in: opened at the
// root while another popup is open (the New project dialog still waiting for the creation it
// posted, the question about unsaved work), it would close that one, so it waits until no
// other popup is open; and when another modal opened at the root closes it, it comes back once
// that one has gone.
//
// Thread safety: GUI thread only, inside an ImGui frame; the list is read through the
// controller's atomic snapshot and kept as a shared pointer to constant data.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class ProjectController;

class OpenProblemsDialog {
 public:
  // `project` outlives the dialog; `new_project` (may be empty) opens the New project dialog.
  explicit OpenProblemsDialog(ProjectController* project, std::function<void()> new_project = {});

  // Opens the dialog when the controller has published another list with lines, and draws it
  // while open.
  void Render();

 private:
  ProjectController* project_;
  std::function<void()> new_project_;
  // The list met last, kept also when empty, so that the same list never opens twice.
  std::shared_ptr<const std::vector<std::string>> shown_;
  // The list the dialog shows: the one that opened it, whatever was published since; null once
  // the user has closed it. Set while it waits for another popup to close.
  std::shared_ptr<const std::vector<std::string>> displayed_;
};

}  // namespace quorvel
