/*
 * Decides which recogniser gets a touch pointer and passes the pointer's events to its routes.
 * Members are added to an arena while it is open; close settles it if one member is left or one
 * has already accepted, and otherwise a later resolve or sweep does. A decided arena leaves
 * arenas_ before its winner is told, so late calls for that pointer find nothing. Members are raw
 * pointers, so one that is destroyed must call forget first.
 */
#include "engine/gesture_arena.h"

#include <algorithm>

namespace tarnwick::engine {

void GestureArenaEntry::resolve(GestureDisposition disposition) {
  if (arena_) arena_->resolve(pointer_, member_, disposition);
}

std::shared_ptr<GestureArenaEntry> GestureArenaManager::add(int pointer, GestureArenaMember* member) {
  auto& arena = arenas_[pointer];
  arena.members.push_back(member);
  return std::make_shared<GestureArenaEntry>(this, pointer, member);
}

void GestureArenaManager::close(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  it->second.isOpen = false;
  tryToResolve(pointer);
}

void GestureArenaManager::sweep(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  // A held arena only notes the sweep; it is run again when the last holder releases or rejects.
  if (!it->second.holders.empty()) {
    it->second.hasPendingSweep = true;
    return;
  }
  // Taken out of the map before the verdicts, so a member that calls back into the manager cannot
  // disturb this loop.
  Arena arena = std::move(it->second);
  arenas_.erase(it);
  if (arena.members.empty()) return;
  arena.members.front()->acceptGesture(pointer);
  for (size_t i = 1; i < arena.members.size(); ++i) arena.members[i]->rejectGesture(pointer);
}

void GestureArenaManager::hold(int pointer, const GestureArenaMember* member) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  auto& holders = it->second.holders;
  // Holding twice counts once, so a single release is enough.
  if (std::find(holders.begin(), holders.end(), member) == holders.end()) holders.push_back(member);
}

void GestureArenaManager::release(int pointer, const GestureArenaMember* member) { dropHold(pointer, member); }

void GestureArenaManager::dropHold(int pointer, const GestureArenaMember* member) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  auto& holders = it->second.holders;
  holders.erase(std::remove(holders.begin(), holders.end(), member), holders.end());
  if (holders.empty() && it->second.hasPendingSweep) sweep(pointer);
}

bool GestureArenaManager::isOpen(int pointer) const {
  auto it = arenas_.find(pointer);
  return it != arenas_.end() && it->second.isOpen;
}

void GestureArenaManager::resolve(int pointer, GestureArenaMember* member, GestureDisposition disposition) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;  // already resolved
  auto& arena = it->second;
  auto pos = std::find(arena.members.begin(), arena.members.end(), member);
  if (pos == arena.members.end()) return;
  if (disposition == GestureDisposition::rejected) {
    // Removed before being told, so a second rejection made from within rejectGesture finds no
    // such member.
    arena.members.erase(pos);
    std::erase(arena.holders, member);
    member->rejectGesture(pointer);
    // The callback may have ended this arena, which would leave the iterator and reference above
    // dangling, so each step from here looks the pointer up again.
    if (!arenas_.contains(pointer)) return;
    if (!arenas_.at(pointer).isOpen) tryToResolve(pointer);
    // With A, B and C entered, B holding and a sweep pending, B's rejection leaves two members and
    // no decision above; this sweep then lets A win and rejects C.
    if (arenas_.contains(pointer) && arenas_.at(pointer).holders.empty() && arenas_.at(pointer).hasPendingSweep) sweep(pointer);
    return;
  }
  if (arena.isOpen) {
    // While members may still enter, the first to accept is only remembered, and later acceptances
    // do not replace it.
    if (!arena.eagerWinner) arena.eagerWinner = member;
    return;
  }
  resolveInFavorOf(pointer, member);
}

void GestureArenaManager::forget(GestureArenaMember* member) {
  // Settled in a second pass, because tryToResolve erases from arenas_ and calls members, either
  // of which could break the loop over the map.
  std::vector<int> touched;
  for (auto& [pointer, arena] : arenas_) {
    auto& members = arena.members;
    const auto before = members.size();
    members.erase(std::remove(members.begin(), members.end(), member), members.end());
    std::erase(arena.holders, member);
    if (arena.eagerWinner == member) arena.eagerWinner = nullptr;
    if (members.size() != before) touched.push_back(pointer);
  }
  for (int pointer : touched) {
    auto it = arenas_.find(pointer);
    if (it != arenas_.end() && !it->second.isOpen) tryToResolve(pointer);
  }
}

// Two or more members without an eager winner stay undecided here and keep their arena.
void GestureArenaManager::tryToResolve(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  auto& arena = it->second;
  if (arena.members.size() == 1) {
    resolveByDefault(pointer);
  } else if (arena.members.empty()) {
    arenas_.erase(it);
  } else if (arena.eagerWinner) {
    resolveInFavorOf(pointer, arena.eagerWinner);
  }
}

void GestureArenaManager::resolveByDefault(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  GestureArenaMember* winner = it->second.members.front();
  arenas_.erase(it);
  winner->acceptGesture(pointer);
}

void GestureArenaManager::resolveInFavorOf(int pointer, GestureArenaMember* member) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  Arena arena = std::move(it->second);
  arenas_.erase(it);
  // Unlike in sweep, the losers hear first, so they have had their rejection by the time the
  // winner acts.
  for (GestureArenaMember* other : arena.members)
    if (other != member) other->rejectGesture(pointer);
  member->acceptGesture(pointer);
}

void PointerRouter::addRoute(int pointer, const void* owner, Handler handler) {
  auto& list = routes_[pointer];
  for (auto& [o, h] : list)
    if (o == owner) {
      // An owner has one handler per pointer; the new one keeps the old one's place in the order.
      // A fresh object is made, so a handler being run by route is not overwritten.
      h = std::make_shared<Handler>(std::move(handler));
      return;
    }
  list.emplace_back(owner, std::make_shared<Handler>(std::move(handler)));
}

void PointerRouter::removeRoute(int pointer, const void* owner) {
  auto it = routes_.find(pointer);
  if (it == routes_.end()) return;
  auto& list = it->second;
  list.erase(std::remove_if(list.begin(), list.end(), [owner](const auto& r) { return r.first == owner; }), list.end());
  if (list.empty()) routes_.erase(it);
}

bool PointerRouter::hasRoute(int pointer, const void* owner) const {
  auto it = routes_.find(pointer);
  if (it == routes_.end()) return false;
  for (const auto& r : it->second)
    if (r.first == owner) return true;
  return false;
}

void PointerRouter::route(const TouchPointerEvent& event) {
  auto it = routes_.find(event.pointer);
  if (it == routes_.end()) return;
  // A handler may add or remove routes while the event goes round.
  auto copy = it->second;
  // The copy shares ownership of the handlers, so one that removes its own route stays alive until
  // its call returns.
  for (auto& [owner, handler] : copy) {
    // Skips a route that an earlier handler removed during this event; one added meanwhile is not
    // in the copy and waits for the next event.
    if (!hasRoute(event.pointer, owner)) continue;
    (*handler)(event);
  }
}

}  // namespace tarnwick::engine
