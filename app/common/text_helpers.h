#pragma once
// Small text helpers shared by the pages: sizes, durations, connection kinds.
#include <chrono>
#include <optional>
#include <string>

#include <QImage>

class QLineEdit;

namespace tarnwick::app {

class ShellContext;

// Two decimals and a unit: B, KB, MB or GB.
std::string readableFileSize(double size);
// Blanks become no-break spaces so names do not wrap.
std::string nonBreaking(const std::string& text);
// First character upper-cased (UTF-8 aware).
std::string toCapitalized(const std::string& text);
// Hours, minutes and seconds, each at least two digits: 01:02:05, 100:00:00.
std::string formatDurationToTime(std::chrono::seconds duration);
// The translated kind of a connection, with the stream type ("Relay" shown as TCP).
std::string getConnectionText(ShellContext& ctx, bool secure, bool direct, const std::string& streamType);
// Replaces the field's text; a selected range becomes the whole new text, anything
// else no selection.
void updateTextAndPreserveSelection(QLineEdit& field, const std::string& text);
// Puts a non-empty fingerprint on the clipboard and shows a toast either way.
void onCopyFingerprint(ShellContext& ctx, const std::string& fingerprint);

// Whether the window's input source is the UI's own keyboard handling ("Input source 2").
inline bool isInputSourceUi(const std::string& inputSource) { return inputSource == "Input source 2"; }

// An image of raw RGBA pixels (rows packed); none, with a debug line, when the bytes
// do not describe such an image.
std::optional<QImage> decodeImageFromPixels(ShellContext& ctx, const std::string& pixels, int width, int height);

// The fields of a peer that the peer search looks at.
struct PeerSearchFields {
  std::string id, hostname, username, alias, note;
};
// `search` is already trimmed and lower-cased; the note counts only in the
// address-book and group tabs.
bool matchPeer(const std::string& search, const PeerSearchFields& peer, bool searchNote);

}  // namespace tarnwick::app
