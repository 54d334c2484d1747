// The take names given out in this process and not let go yet, by takes folder. A take's writer
// names its take on its own thread, between a listing of the takes folder and the making of the
// take's folder, and a share may answer either call late: a name taken here is given to no
// other writer of that folder meanwhile, whatever their listings show and in whatever order
// their calls are answered. A name is held until the writer that took it lets it go, at its end.
//
// The takes folder is known by its device and inode, as its writer holds it open: one folder
// reached by two paths is one folder.
//
// Thread safety: every method may be called from any thread; the book is guarded by its mutex.
// A Reservation is owned by one thread at a time and may be let go on any thread.
#pragma once

#include "core/FolderIdentity.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

class TakeNameReservations {
 public:
  // One name held in one takes folder; let go when destroyed or replaced.
  class Reservation {
   public:
    Reservation() = default;
    ~Reservation() { Release(); }
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    // The name held; empty when none is.
    const std::string& Name() const { return name_; }

   private:
    friend class TakeNameReservations;
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    Reservation(TakeNameReservations* book, Key key, std::string name)
        : book_(book), key_(key), name_(std::move(name)) {}
    void Release();

    TakeNameReservations* book_ = nullptr;
    Key key_{};
    std::string name_;
  };

  // The book every take writer of the process names its takes by.
  static TakeNameReservations& Instance();

  TakeNameReservations() = default;
  TakeNameReservations(const TakeNameReservations&) = delete;
  TakeNameReservations& operator=(const TakeNameReservations&) = delete;

  // Takes and holds the next take name (NextTakeName) of the takes folder `folder` above both
  // the names `listed` there and the names held there now.
  Reservation Reserve(const FolderIdentity& folder, const std::vector<std::string>& listed);

 private:
  void Let(const Reservation::Key& key, const std::string& name);

  std::mutex mutex_;
  // The names held, by takes folder; a name appears once per holder.
  std::map<Reservation::Key, std::multiset<std::string>> held_;  // under `mutex_`
};

}  // namespace quorvel
