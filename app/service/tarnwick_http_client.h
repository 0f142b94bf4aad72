#pragma once
// The viewer's HTTP client: the blocking base client run on a worker thread, awaited on
// the window's event loop. `close` aborts every transfer still running.
#include <expected>
#include <memory>
#include <stop_token>
#include <string>

#include <QCoroTask>

#include "base/http/http_client.h"
#include "base/http/stream_limits.h"

namespace tarnwick::app {

class TarnwickHttpClient {
 public:
  explicit TarnwickHttpClient(std::string caFile = {}) : _caFile(std::move(caFile)) {}
  ~TarnwickHttpClient() { close(); }
  TarnwickHttpClient(const TarnwickHttpClient&) = delete;
  TarnwickHttpClient& operator=(const TarnwickHttpClient&) = delete;

  // Resumes on the caller's event loop. A closed client fails at once.
  QCoro::Task<std::expected<base::http::Response, base::http::Error>> perform(base::http::Request request,
                                                                             base::http::StreamLimits limits = {});
  void close() { _stop.request_stop(); }
  bool closed() const { return _stop.stop_requested(); }

 private:
  std::string _caFile;
  std::stop_source _stop;
};

}  // namespace tarnwick::app
