#include "app/desktop/pages/service_access/tarnwick_http_client.h"

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace tarnwick::app {
namespace {

// Transfers block their thread for up to their time-out; they get a pool of their own so
// that a few slow ones cannot hold up the rest of the process's background work.
QThreadPool& transferThreads() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(32);
    return p;
  }();
  return *pool;
}

}  // namespace

QCoro::Task<std::expected<base::http::Response, base::http::Error>> TarnwickHttpClient::perform(base::http::Request request) {
  using Result = std::expected<base::http::Response, base::http::Error>;
  if (closed()) co_return std::unexpected(base::http::Error{base::http::ErrorKind::Aborted, "client closed"});
  if (request.caFile.empty()) request.caFile = _caFile;
  request.stop = _stop.get_token();
  QFuture<Result> future = QtConcurrent::run(&transferThreads(), [request = std::move(request)]() -> Result { return base::http::perform(request); });
  co_return co_await future;
}

}  // namespace tarnwick::app
