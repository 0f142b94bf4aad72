#pragma once
// Threads for work that blocks, kept apart from Qt's global pool so that it cannot hold
// up the rest of the process's background work. Each pool is made on first use and kept
// for the life of the process: its threads may still be blocked when statics are torn down.
class QThreadPool;

namespace tarnwick::app {

// Transfers block their thread for up to their time-out (at most 32 at once).
QThreadPool& transferThreads();

// Waiters for the saved sign-in's lock sleep between attempts; they have threads of
// their own so that they never hold up the transfers the current holder waits for.
QThreadPool& lockWaiterThreads();

}  // namespace tarnwick::app
