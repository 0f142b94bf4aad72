/*
 * Turns a launch link into a flat argument list such as {"--connect", "123456789"}, and such a
 * list into a ConnectionRequest. The link's authority decides the action: it is an action name,
 * the word before a "/new/" path, or the peer id itself, while the query supplies the key and the
 * options. An empty list and no list are different answers, so a caller of urlLinkToCmdArgs must
 * tell them apart before passing the arguments on.
 */
#include "app/window/uri_link.h"

#include <QUrl>

#include <algorithm>
#include <map>

namespace tarnwick::app {
namespace {

// Query values with lower-cased keys, decoded as form text ("+" is a blank).
std::map<std::string, std::string> queryValues(const QUrl& url) {
  std::map<std::string, std::string> values;
  const QString query = url.query(QUrl::FullyEncoded);
  for (const QString& part : query.split('&', Qt::SkipEmptyParts)) {
    const qsizetype eq = part.indexOf('=');
    QString key = eq < 0 ? part : part.left(eq);
    QString value = eq < 0 ? QString() : part.mid(eq + 1);
    // Plus signs are replaced before percent-decoding, so an encoded plus survives: "a%2Bb+c"
    // becomes "a+b c".
    key.replace('+', ' ');
    value.replace('+', ' ');
    const std::string k = QUrl::fromPercentEncoding(key.toUtf8()).toLower().toStdString();
    // The first of several equal keys wins, compared after lower-casing: "Password=a&password=b"
    // gives "a".
    if (!values.count(k)) values[k] = QUrl::fromPercentEncoding(value.toUtf8()).toStdString();
  }
  return values;
}

const std::vector<std::string> kActions = {"connect", "play", "file-transfer", "view-camera", "port-forward",
                                           "rdp", "terminal", "terminal-admin"};

}  // namespace

std::optional<std::vector<std::string>> urlLinkToCmdArgs(const std::string& link) {
  const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  // The authority as written: QUrl would read an all-digit peer id as an IPv4 address.
  std::string authority;
  if (const size_t scheme = link.find("://"); scheme != std::string::npos) {
    const size_t from = scheme + 3;
    const size_t end = link.find_first_of("/?#", from);
    authority = QUrl::fromPercentEncoding(QByteArray::fromStdString(link.substr(from, end == std::string::npos ? std::string::npos : end - from)))
                    .toStdString();
  }
  const std::string path = url.path(QUrl::FullyDecoded).toStdString();
  std::optional<std::string> action, peer;
  if (authority.empty()) {
    if (std::all_of(path.begin(), path.end(), [](char c) { return c == '/'; })) return std::vector<std::string>{};
  }
  if (authority == "connection" && path.rfind("/new/", 0) == 0) {
    action = "--connect";
    // Drops the five characters of "/new/", so "/new/123" leaves "123".
    peer = path.substr(5);
  } else if (authority == "config") {
    return std::nullopt;
  } else if (authority == "password") {
    // no action and no peer
  } else if (std::find(kActions.begin(), kActions.end(), authority) != kActions.end()) {
    action = "--" + authority;
    // Drops the leading slash. With no path the peer stays unset and the link is refused further
    // down.
    if (path.size() > 1) peer = path.substr(1);
  } else if (authority.size() >= 3) {
    // The authority is the peer here, and only an "/r" or "/r@..." path stays part of it:
    // "123456789/r@host" is kept whole, a lone "/" is dropped, and another path leaves no action.
    if (path.size() <= 1 || path == "/r" || path.rfind("/r@", 0) == 0) {
      action = "--connect";
      peer = authority + (path.size() > 1 ? path : std::string());
    }
  }
  const auto query = queryValues(url);
  if (peer) {
    // The key travels inside the peer text, "123" becoming "123?key=abc", and not as an argument
    // of its own.
    if (auto key = query.find("key"); key != query.end()) *peer += "?key=" + key->second;
  }
  if (!action || !peer || peer->empty()) return std::nullopt;
  std::vector<std::string> args = {*action, *peer};
  if (auto v = query.find("password"); v != query.end()) args.insert(args.end(), {"--password", v->second});
  if (auto v = query.find("switch_uuid"); v != query.end()) args.insert(args.end(), {"--switch_uuid", v->second});
  // Presence alone counts; the value of "relay" is not looked at.
  if (query.count("relay")) args.push_back("--relay");
  return args;
}

std::optional<ConnectionRequest> readConnectionArguments(const std::vector<std::string>& arguments, bool* terminalAdmin) {
  static const std::map<std::string, UriLinkType> kinds = {
      {"--connect", UriLinkType::remoteDesktop}, {"--play", UriLinkType::remoteDesktop},
      {"--file-transfer", UriLinkType::fileTransfer}, {"--view-camera", UriLinkType::viewCamera},
      {"--port-forward", UriLinkType::portForward}, {"--rdp", UriLinkType::rdp},
      {"--terminal", UriLinkType::terminal}, {"--terminal-admin", UriLinkType::terminal}};
  ConnectionRequest request;
  std::optional<UriLinkType> kind;
  std::optional<std::string> peer;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    const bool hasNext = i + 1 < arguments.size();
    if (auto k = kinds.find(a); k != kinds.end()) {
      kind = k->second;
      if (a == "--terminal-admin") request.terminalAdmin = true;
      // The next argument is taken as the peer whatever it looks like, and the increment keeps the
      // loop from reading it again as an option.
      if (hasNext) peer = arguments[++i];
    } else if (a == "--password" && hasNext) {
      request.password = arguments[++i];
    } else if (a == "--switch_uuid" && hasNext) {
      request.switchUuid = arguments[++i];
    } else if (a == "--relay") {
      request.forceRelay = true;
    }
  }
  // Reported ahead of the refusal below, so the caller learns of it even when no peer was given.
  if (terminalAdmin) *terminalAdmin = request.terminalAdmin;
  if (!kind || !peer || peer->empty()) return std::nullopt;
  request.type = *kind;
  request.peer = *peer;
  return request;
}

}  // namespace tarnwick::app
