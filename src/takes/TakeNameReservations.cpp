/*
 * Hands out take names so that two writers in one process cannot get the same one for a folder.
 * Reserving picks a name above the listed and held ones and records it; the returned object gives
 * it back when released, destroyed or overwritten. It points to its book, which must outlive it.
 */
#include "takes/TakeNameReservations.h"

#include "takes/TakeNames.h"

namespace quorvel {

TakeNameReservations::Reservation::Reservation(Reservation&& other) noexcept
    : book_(std::exchange(other.book_, nullptr)), key_(other.key_), name_(std::move(other.name_)) {
  other.name_.clear();
}

TakeNameReservations::Reservation& TakeNameReservations::Reservation::operator=(
    Reservation&& other) noexcept {
  if (this == &other) return *this;
  // The name taken in its place is held before this one is let go.
  Release();
  book_ = std::exchange(other.book_, nullptr);
  key_ = other.key_;
  name_ = std::move(other.name_);
  other.name_.clear();
  return *this;
}

// Harmless to repeat: without a book nothing is let go, which also covers moved-from objects.
void TakeNameReservations::Reservation::Release() {
  if (book_ != nullptr) book_->Let(key_, name_);
  book_ = nullptr;
  name_.clear();
}

TakeNameReservations& TakeNameReservations::Instance() {
  static TakeNameReservations book;
  return book;
}

TakeNameReservations::Reservation TakeNameReservations::Reserve(
    const FolderIdentity& folder, const std::vector<std::string>& listed) {
  const Reservation::Key key{folder.device, folder.inode};
  // Choosing and recording the name happen under one lock; with T002 listed and T003 held, the
  // next caller gets T004.
  std::lock_guard<std::mutex> lock(mutex_);
  std::multiset<std::string>& held = held_[key];
  std::vector<std::string> taken = listed;
  taken.insert(taken.end(), held.begin(), held.end());
  std::string name = NextTakeName(taken);
  held.insert(name);
  return Reservation(this, key, std::move(name));
}

void TakeNameReservations::Let(const Reservation::Key& key, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto folder = held_.find(key);
  if (folder == held_.end()) return;
  const auto one = folder->second.find(name);
  // Erasing by iterator removes one holder's entry; erasing by value would drop equal names too.
  if (one != folder->second.end()) folder->second.erase(one);
  if (folder->second.empty()) held_.erase(folder);
}

}  // namespace quorvel
