/*
 * Loads the UI module, queues the call of its entry, and keeps what the module and the plugins
 * share until the engine ends. The entry gets the engine itself as its host, and plugins reach it
 * through registrars made on first request. Teardown runs in a fixed order: pending entry call,
 * shutdown hooks, delegates, then registrars.
 */
#include "engine/engine_instance.h"

#include <dlfcn.h>

#include <QApplication>
#include <QMetaObject>
#include <QWidget>
#include <cstdio>

#include "platform/gui/window.h"

namespace tarnwick::engine {

BinaryMessenger& PluginRegistrar::messenger() { return engine_.platformMessenger(); }
platform::gui::WindowHandle PluginRegistrar::viewWindow() const { return engine_.viewWindow(); }
void PluginRegistrar::addTopLevelMessageDelegate(TopLevelMessageDelegate delegate) {
  engine_.addTopLevelMessageDelegate(std::move(delegate));
}

std::unique_ptr<Engine> Engine::start(const Project& project, platform::gui::WindowHandle view) {
  const auto path = resolveFromProgramFolder(project.aotLibraryPath);
  // The module stays loaded for the life of the process: its code may still be
  // referenced from queued work of any window.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "[engine] cannot load the UI module %s: %s\n", path.c_str(), ::dlerror());
    return nullptr;
  }
  auto entry = reinterpret_cast<TarnwickUiEntry>(::dlsym(module, kUiEntrySymbol));
  if (!entry) {
    std::fprintf(stderr, "[engine] the UI module %s has no entry %s\n", path.c_str(), kUiEntrySymbol);
    return nullptr;
  }
  std::unique_ptr<Engine> engine(new Engine(project, view, entry));
  // With context_ as the receiver, the raw engine pointer is not used after the destructor has
  // reset context_.
  QMetaObject::invokeMethod(engine->context_.get(), [e = engine.get()] { e->runEntry(); }, Qt::QueuedConnection);
  return engine;
}

Engine::Engine(Project project, platform::gui::WindowHandle view, TarnwickUiEntry entry)
    : project_(std::move(project)), view_(view), entry_(entry), context_(std::make_unique<QObject>()) {}

Engine::~Engine() {
  context_.reset();  // drops the entry call if it has not run yet
  // A hook that adds another appends to the member and not to the vector being walked; the added
  // one is not run.
  auto hooks = std::move(shutdownHooks_);
  for (auto& hook : hooks) hook();
  // Members are destroyed after this body, so delegates and registrars go while messenger_,
  // timers_ and textures_ still exist.
  delegates_.clear();
  registrars_.clear();
}

void Engine::runEntry() {
  std::vector<const char*> argv;
  for (const auto& arg : project_.entryArguments) argv.push_back(arg.c_str());
  // The closing null is not counted: two arguments give a count of 2 and three slots. The strings
  // stay owned by project_.
  argv.push_back(nullptr);
  int rc = entry_(this, static_cast<int>(project_.entryArguments.size()), argv.data());
  if (rc != 0) std::fprintf(stderr, "[engine] the UI entry returned %d\n", rc);
}

QWidget* Engine::rootWidget() { return platform::gui::widgetForWindow(view_); }

PluginRegistrar& Engine::registrar(const std::string& pluginName) {
  for (auto& r : registrars_)
    if (r->pluginName() == pluginName) return *r;
  // Held by pointer so that references handed out earlier survive the vector's growth.
  registrars_.push_back(std::make_unique<PluginRegistrar>(*this, pluginName));
  return *registrars_.back();
}

PluginRegistrar* Engine::findRegistrar(const std::string& pluginName) const {
  for (const auto& r : registrars_)
    if (r->pluginName() == pluginName) return r.get();
  return nullptr;
}

std::vector<std::string> Engine::pluginNames() const {
  std::vector<std::string> names;
  for (const auto& r : registrars_) names.push_back(r->pluginName());
  return names;
}

void Engine::frameDrawn() {
  if (!nextFrame_) return;
  // Moved out and cleared before the call, so the callback can set one for the following frame
  // without it being overwritten here.
  auto callback = std::move(nextFrame_);
  nextFrame_ = nullptr;
  callback();
}

void Engine::reloadSystemFonts() {
  if (auto* root = rootWidget()) root->setFont(QApplication::font());
  ++fontReloads_;
}

std::optional<intptr_t> Engine::handleTopLevelMessage(platform::gui::WindowHandle window, const platform::gui::Message& message) {
  // The optional is tested, not its value, so an answer of 0 also ends the search and later
  // delegates do not see the message.
  for (auto& delegate : delegates_)
    if (auto result = delegate(window, message)) return result;
  return std::nullopt;
}

}  // namespace tarnwick::engine
