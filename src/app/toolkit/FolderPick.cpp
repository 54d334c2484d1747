#include "app/toolkit/FolderPick.h"

#include "app/toolkit/DesktopShell.h"

#include <filesystem>
#include <utility>

namespace quorvel {

FolderPick::FolderPick(FolderLook look, std::chrono::milliseconds wait)
    : look_(std::move(look), wait, "the folder picker's look at") {}

void FolderPick::Request(std::string title, std::string start_folder) {
  request_ = Asked{std::move(title), std::move(start_folder)};
}

const std::string& FolderPick::StartFolder() const {
  static const std::string kNone;
  return request_ ? request_->start_folder : kNone;
}

std::optional<std::string> FolderPick::Poll() {
  if (!request_) return std::nullopt;
  std::string start = request_->start_folder;
  if (!start.empty()) {
    const std::filesystem::path folder(start);
    if (!request_->looked) {
      // Another request's look may still run: this one starts once it has ended.
      if (!look_.Start(folder)) return std::nullopt;
      request_->looked = true;
      return std::nullopt;
    }
    const auto last = look_.Last();
    if (look_.Looking() || !last || last->path != folder) return std::nullopt;
    // Gone, or no answer in time: the picker would look at it again, on this thread.
    if (!last->answer || *last->answer == ProjectFolderState::kGone) start.clear();
  }
  const std::string title = std::move(request_->title);
  request_.reset();
  return PickFolder(title, start);
}

}  // namespace quorvel
