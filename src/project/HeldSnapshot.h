// A snapshot of the project controller that an open can hold back. While it is held, the
// controller's own reads see what the open builds, and every other reader keeps the value
// published before the hold; Publish hands the newest value to them at once. So an open that is
// refused part-way publishes nothing: the windows and the other controllers never see a moment
// of the folder that was not opened, and nothing they do on seeing it has to be undone.
//
// The controller's side mirrors std::atomic (load, store), so that the controller's code reads
// and writes a held snapshot as it did the plain atomic one.
//
// Thread safety: load, store, Hold and Publish run on the controller thread (or in its
// constructor, before that thread starts); Published may be called from any thread. Both
// values are replaced whole by atomic stores.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace quorvel {

template <typename T>
class HeldSnapshot {
 public:
  explicit HeldSnapshot(std::shared_ptr<const T> value = nullptr)
      : newest_(value), published_(std::move(value)) {}
  HeldSnapshot(const HeldSnapshot&) = delete;
  HeldSnapshot& operator=(const HeldSnapshot&) = delete;

  // The newest value: what the controller itself works with.
  std::shared_ptr<const T> load() const { return newest_.load(); }
  // Replaces the newest value; published at once unless held.
  void store(std::shared_ptr<const T> value) {
    if (!held_) published_.store(value);
    newest_.store(std::move(value));
  }
  // What every other reader sees.
  std::shared_ptr<const T> Published() const { return published_.load(); }

  // Stores keep their values to the controller from now on, until Publish.
  void Hold() { held_ = true; }
  // Publishes the newest value (when it is another than the published one) and ends the hold.
  void Publish() {
    held_ = false;
    std::shared_ptr<const T> newest = newest_.load();
    if (published_.load() != newest) published_.store(std::move(newest));
  }

 private:
  std::atomic<std::shared_ptr<const T>> newest_;
  std::atomic<std::shared_ptr<const T>> published_;
  // Controller thread only.
  bool held_ = false;
};

}  // namespace quorvel
