#pragma once
// The window's registry of live objects, found by their type and a tag: the session
// aggregates of the pages (under the peer id, or "ft_", "pf_", "terminal_" and the peer id),
// the per-peer reactive holders under their tags, and the window's global aggregate under no
// tag. Every window has its own; the same peer in two windows has two independent entries.
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>

namespace tarnwick::app {

class ObjectRegistry {
 public:
  // The object of type T under `tag`, or null.
  template <class T>
  std::shared_ptr<T> find(const std::string& tag) const {
    const auto it = entries_.find(Key{typeid(T), tag});
    return it == entries_.end() ? nullptr : std::static_pointer_cast<T>(it->second.object);
  }
  template <class T>
  bool isRegistered(const std::string& tag) const {
    return entries_.count(Key{typeid(T), tag}) != 0;
  }
  // Registers `object` under `tag`, replacing a removable entry of the same type and tag.
  // A permanent entry stays for the window's life: it is neither replaced nor removed.
  template <class T>
  bool put(const std::string& tag, std::shared_ptr<T> object, bool permanent = false) {
    auto& entry = entries_[Key{typeid(T), tag}];
    if (entry.permanent) return false;
    entry = Entry{std::move(object), permanent};
    return true;
  }
  // Removes the entry when one of type T is registered under `tag` and is not permanent.
  template <class T>
  bool remove(const std::string& tag) {
    const auto it = entries_.find(Key{typeid(T), tag});
    if (it == entries_.end() || it->second.permanent) return false;
    entries_.erase(it);
    return true;
  }
  size_t size() const { return entries_.size(); }

 private:
  using Key = std::pair<std::type_index, std::string>;
  struct Entry {
    std::shared_ptr<void> object;
    bool permanent = false;
  };
  std::map<Key, Entry> entries_;
};

}  // namespace tarnwick::app
