/*
 * Keeps each pool behind a static pointer that is never deleted, because a QThreadPool's
 * destructor would wait at exit for threads still blocked.
 */
#include "app/service/tarnwick_blocking_threads.h"

#include <QThreadPool>

namespace tarnwick::app {
namespace {

QThreadPool* makePool(int maxThreads) {
  auto* pool = new QThreadPool;
  pool->setMaxThreadCount(maxThreads);
  return pool;
}

}  // namespace

QThreadPool& transferThreads() {
  static QThreadPool* pool = makePool(32);
  return *pool;
}

QThreadPool& lockWaiterThreads() {
  static QThreadPool* pool = makePool(64);
  return *pool;
}

}  // namespace tarnwick::app
