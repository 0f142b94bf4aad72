#pragma once
// The gesture contest of touch pointers. Each pointer that goes down opens an arena; every
// recogniser that wants the pointer enters it, and at the end exactly one wins: the first to
// accept, the last one left when the others rejected, or, when the pointer lifts and nobody
// holds the arena open, the first that entered. Pointer events reach the recognisers that
// asked for them through the router.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QPointF>

#include "engine/pointer_events.h"

namespace tarnwick::engine {

// One event of one pointer, in the coordinates of the window and of the receiving view.
struct TouchPointerEvent {
  enum class Type { down, move, up, cancel };
  Type type = Type::down;
  int pointer = 0;
  PointerKind kind = PointerKind::touch;
  QPointF position;       // window coordinates
  QPointF localPosition;  // coordinates of the view that received it
  QPointF delta;          // window-coordinate movement since the pointer's previous event
  int buttons = 1;        // a touching finger presses the primary button
  std::chrono::milliseconds timestamp{0};
};

class GestureArenaMember {
 public:
  virtual ~GestureArenaMember() = default;
  // The member won the pointer's arena.
  virtual void acceptGesture(int pointer) = 0;
  // The member lost it.
  virtual void rejectGesture(int pointer) = 0;
};

enum class GestureDisposition { accepted, rejected };

class GestureArenaManager;

// A member's place in one pointer's arena.
class GestureArenaEntry {
 public:
  GestureArenaEntry(GestureArenaManager* arena, int pointer, GestureArenaMember* member)
      : arena_(arena), pointer_(pointer), member_(member) {}
  void resolve(GestureDisposition disposition);
  int pointer() const { return pointer_; }

 private:
  GestureArenaManager* arena_;
  int pointer_;
  GestureArenaMember* member_;
};

class GestureArenaManager {
 public:
  std::shared_ptr<GestureArenaEntry> add(int pointer, GestureArenaMember* member);
  // No more members after the pointer's down has been handed out.
  void close(int pointer);
  // The pointer lifted: unless the arena is held, its first member wins.
  void sweep(int pointer);
  // Keeps the arena open past the sweep until the member releases it; a member that leaves
  // the arena (rejects) gives up its hold.
  void hold(int pointer, const GestureArenaMember* member);
  void release(int pointer, const GestureArenaMember* member);
  void resolve(int pointer, GestureArenaMember* member, GestureDisposition disposition);
  // A member going away leaves every arena without a verdict on it.
  void forget(GestureArenaMember* member);
  bool isOpen(int pointer) const;

 private:
  struct Arena {
    std::vector<GestureArenaMember*> members;
    bool isOpen = true;
    std::vector<const GestureArenaMember*> holders;
    bool hasPendingSweep = false;
    GestureArenaMember* eagerWinner = nullptr;
  };
  void tryToResolve(int pointer);
  void dropHold(int pointer, const GestureArenaMember* member);
  void resolveByDefault(int pointer);
  void resolveInFavorOf(int pointer, GestureArenaMember* member);

  std::map<int, Arena> arenas_;
};

// Sends each pointer's events to the handlers that asked for that pointer.
class PointerRouter {
 public:
  using Handler = std::function<void(const TouchPointerEvent&)>;
  void addRoute(int pointer, const void* owner, Handler handler);
  void removeRoute(int pointer, const void* owner);
  void route(const TouchPointerEvent& event);
  bool hasRoute(int pointer, const void* owner) const;

 private:
  std::map<int, std::vector<std::pair<const void*, std::shared_ptr<Handler>>>> routes_;
};

// The contest of one touch surface: its router and its arenas.
struct GestureBinding {
  PointerRouter router;
  GestureArenaManager arena;
};

}  // namespace tarnwick::engine
