#pragma once
// A window as the functions that build its pages see it: its context, and the pages it holds.
// Pages go before the context they were built with, the last one taken first, and with them
// whatever else was put on the window's view.
#include <memory>
#include <vector>

#include <QPointer>

class QObject;

namespace tarnwick::app {

class WindowContext;

class WindowPages {
 public:
  explicit WindowPages(std::unique_ptr<WindowContext> instance);
  ~WindowPages();
  WindowPages(const WindowPages&) = delete;
  WindowPages& operator=(const WindowPages&) = delete;

  WindowContext& instance() { return *instance_; }

  // Takes a page, or the state object behind a window's pages, into the window. Pages go
  // before everything else of the window, in the reverse of the order they were taken in.
  template <class T>
  T* adopt(T* page) {
    pages_.emplace_back(page);
    return page;
  }

  // The first page taken of type T; null when there is none (or it went).
  template <class T>
  T* pageForTesting() const {
    for (const auto& page : pages_)
      if (auto* found = dynamic_cast<T*>(page.data())) return found;
    return nullptr;
  }

 protected:
  // Deletes the pages and the rest of the window's view; the context stays.
  void destroyPages();

 private:
  std::unique_ptr<WindowContext> instance_;
  std::vector<QPointer<QObject>> pages_;
};

}  // namespace tarnwick::app
