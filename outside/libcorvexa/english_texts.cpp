// The English wording of the translation keys the viewer shows.
#include "outside/libcorvexa/english_texts.h"

#include <map>
#include <string_view>
#include <vector>

namespace tarnwick::standin {

namespace {

// Keys of the UI's pages, of the stand-in's own answers (input sources, file jobs) and
// patterns with "{}" where the caller's value goes.
const std::map<std::string, std::string, std::less<>>& table() {
  // The map is built on the first call and is constant from then on; C++ lets one thread build a
  // local static while others wait, so readers need no lock of their own. Keys are compared byte
  // for byte, case included. Each key must occur once: of two entries with the same key the map
  // keeps one, and the compiler does not complain. A key with a variable part has to spell that
  // part "{}", because that is the form withEmptyPlaceholders produces for the lookup.
  static const std::map<std::string, std::string, std::less<>> english = {
      // Home page, desktop pane and installation.
      {"desk_tip", "Others can reach this computer with the ID and password below."},
      {"outgoing_only_desk_tip", "This edition connects to other computers only: no one can connect to this computer."},
      {"setup_server_tip", "set up your own server for faster connections"},
      {"install_tip", "Install the program to use every feature, such as starting with the computer and elevated sessions."},
      {"agreement_tip", "Installing means you agree to the end-user license agreement."},
      {"powered_by_me", "Powered by Tarnwick"},
      {"Slogan_tip", "Remote support that keeps every door in order."},
      // The scroll styles of the display menu and the display settings.
      {"ScrollAuto", "Scroll automatically"},
      {"Scrollbar", "Scroll bars"},
      {"ScrollEdge", "Scroll at the edges"},
      {"id_input_tip", "Enter a computer's ID, an IP address, or a domain name with a port. To reach a computer on another server, add @ and that server's address."},
      {"new-version-of-{}-tip", "A new version of {} is available"},
      {"{}-to-update-tip", "{} will close now and install the new version."},
      {"{} Update", "{} Update"},
      {"download-new-version-failed-tip", "The download failed. Try again, or choose \"Download\" to get the new version from its release page and install it yourself."},
      {"Install {} Printer", "Install {} Printer"},
      {"printer-os-requirement-tip", "Printing from the remote computer needs Windows 10 or later."},
      {"printer-requires-installed-{}-client-tip", "To use remote printing, {} must be installed on this computer."},
      {"printer-{}-ready-tip", "The printer is installed and ready to use."},
      {"printer-{}-not-installed-tip", "The {} Printer is not installed."},
      {"Continue with {}", "Continue with {}"},
      {"connecting_status", "Connecting to the network..."},
      {"not_ready_status", "Not ready. Please check your connection"},
      // Empty peer lists.
      {"empty_recent_tip", "No recent sessions yet. The computers you connect to appear here."},
      {"empty_favorite_tip", "No favorites yet. Add a computer to your favorites from its card's menu."},
      {"empty_lan_tip", "No computers found on your local network yet."},
      {"empty_address_book_tip", "This address book has no computers yet."},
      // Account, address books and groups.
      {"logout_tip", "Do you want to sign out?"},
      {"network_error_tip", "Check your network connection, then retry."},
      {"pull_ab_failed_tip", "Could not refresh the address book"},
      {"push_ab_failed_tip", "Could not save the address book to the server"},
      {"pull_group_failed_tip", "Could not refresh the device groups"},
      {"exceed_max_devices", "The account has reached its limit of managed computers."},
      {"synced_peer_readded_tip", "The computers of your recent sessions will be added back to the address book."},
      {"share_warning_tip", "Everyone who shares this address book can see the fields above."},
      {"ab_web_console_tip", "More on the web console"},
      {"upgrade_corvexa_server_pro_to_{}_tip", "Please upgrade the account server to version {} or newer."},
      {"verification_tip", "A verification code was sent to your email address. Enter it to sign in."},
      {"enter-2fa-title", "Two-factor authentication"},
      {"wrong-2fa-code", "The code could not be verified. Check the code, and that this computer's clock is right."},
      {"invalid_http", "must start with http:// or https://"},
      // Security settings and their dialogs.
      {"whitelist_sep", "Separate entries with commas, semicolons, spaces or new lines"},
      {"whitelist_tip", "Only whitelisted IP addresses can access me"},
      {"whitelist_cidr_tip", "An address may be written with a prefix length, such as 192.168.1.0/24."},
      {"id_whitelist_tip", "Only whitelisted IDs can access me"},
      {"id_whitelist_wildcard_tip", "\"*\" stands for any number of characters, for example 123*."},
      {"id_whitelist_caveat_tip", "A connection from a device whose ID is not listed is refused without a prompt."},
      {"id_change_tip", "Use 6 to 16 characters: letters, digits, - and _. The first must be a letter."},
      {"enable-2fa-title", "Turn on two-factor authentication"},
      {"enable-2fa-desc", "Set up an authenticator app on your phone or computer: scan the QR code with it, then enter the code it shows to turn on two-factor authentication."},
      {"cancel-2fa-confirm-tip", "Turn off two-factor authentication?"},
      {"enable-bot-tip", "Receive two-factor codes and connection notices from your Telegram bot."},
      {"enable-bot-desc", "Create a Telegram bot, paste its token below, then send your bot a message that starts with \"/\" so that it can reach you."},
      {"cancel-bot-confirm-tip", "Remove the Telegram bot?"},
      {"enable-trusted-devices-tip", "Trusted devices sign in without the two-factor code"},
      {"password-hidden-tip", "A permanent password is set; it is not shown."},
      {"preset-password-in-use-tip", "The preset password is in use."},
      {"preset_password_warning", "This edition has a preset password: anyone who knows it can take full control of this computer. If you did not expect this, uninstall the program now."},
      {"verify_corvexa_password_tip", "Enter the password of this computer to continue."},
      {"allow-only-conn-window-open-tip", "Accept connections only while the Tarnwick window is open"},
      {"auto_disconnect_option_tip", "Close incoming sessions after the remote user has been idle for a while"},
      {"keep-awake-during-incoming-sessions-label", "Keep screen awake during incoming sessions"},
      {"keep-awake-during-outgoing-sessions-label", "Keep screen awake during outgoing sessions"},
      {"allow-insecure-tls-fallback-tip", "Connections check the server's certificate. With this on, a connection whose check fails goes on without it."},
      {"disable-udp-tip", "Use TCP only: connections no longer use UDP."},
      {"websocket_tip", "Over WebSocket, only relayed connections work."},
      {"server-basic-not-support-tip", "A basic server does not offer this option."},
      {"default_proxy_tip", "Without a scheme and port, Socks5 on port 1080 is used."},
      {"relay-fallback-delay-tip", "How long to try a direct connection before using the relay."},
      {"port-forward-mux-tip", "Carry the port forwards of a peer over one connection."},
      {"texture_render_tip", "Draws the remote picture with textures, which is smoother. Turn it off if the picture shows drawing faults."},
      {"d3d_render_tip", "With D3D rendering, some computers show a black remote screen."},
      {"sync-clipboard-between-sessions-tip", "Share the clipboard between the sessions of this computer."},
      {"show_monitors_tip", "Show monitors in toolbar"},
      {"allow-remote-toolbar-docking-any-edge", "Allow docking the session toolbar on any edge"},
      {"note-at-conn-end-tip", "Ask for a note at the end of the connection"},
      {"dont-show-again-tip", "Don't show this again"},
      // Printing.
      {"auto-print-tip", "Print automatically using the selected printer."},
      {"print-incoming-job-confirm-tip", "The remote computer sent a print job. Print it here?"},
      {"save-settings-tip", "Save settings"},
      {"use-the-default-printer-tip", "Use the default printer"},
      {"use-the-selected-printer-tip", "Use the selected printer"},
      // Sessions.
      {"relay_hint_tip", "A direct connection may not be possible. Try connecting through the relay: add \"/r\" to the ID, or choose \"Always connect via relay\" on the computer's card."},
      {"request_elevation_tip", "If someone is at the remote computer, you can also ask for elevation."},
      {"wait_accept_uac_tip", "Waiting for the remote user to confirm the elevation prompt."},
      {"still_click_uac_tip", "The remote user still has to confirm the elevation prompt on their computer."},
      {"elevation_username_tip", "User name or domain\\user name"},
      {"accept_and_elevate_btn_tooltip", "Accept the connection and elevate UAC permissions."},
      {"screenshot-action-tip", "What do you want to do with the screenshot?"},
      {"screenshot-merged-screen-not-supported-tip", "A screenshot of all displays at once is not possible. Show a single display and try again."},
      {"display_is_plugged_out_msg", "The display was disconnected; the session shows the first display."},
      {"resolution_original_tip", "Original resolution"},
      {"resolution_fit_local_tip", "Fit local resolution"},
      {"resolution_custom_tip", "Custom resolution"},
      {"privacy_mode_impl_mag_tip", "Mode 1 (magnifier)"},
      {"privacy_mode_impl_virtual_display_tip", "Mode 2 (virtual display)"},
      {"swap-left-right-mouse", "Swap left-right mouse button"},
      {"input_source_1_tip", "Input source 1"},
      {"input_source_2_tip", "Input source 2"},
      {"rel-mouse-not-supported-peer-tip", "The remote computer does not support relative mouse mode."},
      {"rel-mouse-not-ready-tip", "Relative mouse mode is not ready yet. Try again in a moment."},
      {"rel-mouse-lock-failed-tip", "The pointer could not be held in the window; relative mouse mode is off."},
      {"rel-mouse-permission-lost-tip", "Keyboard permission was withdrawn; relative mouse mode is off."},
      {"rel-mouse-exit-{}-tip", "Press {} to exit."},
      {"#{} monitor", "Monitor #{}"},
      {"wayland-keyboard-input-disabled-tip", "Keyboard input is disabled"},
      {"wayland-keyboard-input-consent-tip", "The remote computer uses Wayland, which asks its user to allow keyboard input before it reaches the session."},
      {"remember-wayland-keyboard-choice-tip", "Remember my choice for this computer"},
      {"wayland-keyboard-input-reset-choice-tip", "Reset the Wayland keyboard input choice"},
      {"one-way-file-transfer-tip", "One-way file transfer is enabled on the controlled side."},
      {"no_audio_input_device_tip", "No audio input device found."},
      {"not_close_tcp_tip", "Keep this window open while you use the tunnel."},
      {"terminal-clipboard-write-tip", "A program in this terminal wants to write to your clipboard. Allow terminal programs to write to your clipboard?"},
      {"terminal-admin-login-tip", "Please enter the user name and password of the administrator of the controlled side."},
      // File transfer.
      {"identical_file_tip", "This file is the same as the one on the other side."},
      // Keyboard shortcuts.
      {"shortcut-page-description", "Bind key combinations to session actions. They work while a remote session has the keyboard."},
      {"shortcut-reset-confirm-tip", "Replace all bindings by the default shortcuts?"},
      {"shortcut-recording-instruction", "Press the key combination for this action. Escape cancels."},
      {"shortcut-recording-press-keys-tip", "Press keys\u2026"},
      {"shortcut-key-not-supported", "{} cannot be used in a shortcut"},
      {"shortcut-must-include-modifiers", "A shortcut must include {}"},
      {"shortcut-already-bound-to", "Already bound to"},
      {"shortcut-passthrough-tip", "Key combinations reach the remote computer as ordinary keys."},
  };
  // Returning a reference spares a copy of the whole map per lookup. It refers to the static
  // above, so it and the iterators taken from it stay valid until the program exits.
  return english;
}

// The name with every "{...}" part made "{}", and the values those parts held.
std::string withEmptyPlaceholders(std::string_view name, std::vector<std::string>& values) {
  // For example, "rel-mouse-exit-{Ctrl}-tip" becomes "rel-mouse-exit-{}-tip" and "Ctrl" is added
  // to values. The function appends to values without clearing it, so the caller has to pass an
  // empty vector; otherwise the first value would no longer belong to the first mark.
  std::string pattern;
  // Everything before this position has already been copied into the pattern or taken as a value.
  std::size_t at = 0;
  while (at < name.size()) {
    const auto open = name.find('{', at);
    // Without an opening brace there is nothing to close, so this takes over npos and the single
    // test below covers both cases. The search begins behind the opening brace, which leaves an
    // earlier "}" as plain text: in "a}b{c}" the value is "c".
    const auto close = open == std::string_view::npos ? open : name.find('}', open + 1);
    if (close == std::string_view::npos) {
      // A brace that is never closed is no placeholder: "a{b" is copied as it stands and adds no
      // value.
      pattern.append(name.substr(at));
      break;
    }
    pattern.append(name.substr(at, open - at)).append("{}");
    // The first closing brace ends the value, so braces do not nest: "{a{b}" yields the value
    // "a{b". A bare "{}" counts as well and yields an empty value. Each value is copied into its
    // own string, so it does not depend on the storage behind the name.
    values.emplace_back(name.substr(open + 1, close - open - 1));
    // If the closing brace was the last character, this equals the size and the loop ends here
    // instead of at the break.
    at = close + 1;
  }
  return pattern;
}

// The text with its "{}" marks replaced by the values in order; marks beyond the values stay.
std::string filled(std::string_view text, const std::vector<std::string>& values) {
  // With the text "Press {} to exit." and the value "Ctrl", the mark is found at 6; "Press " and
  // "Ctrl" go out, the search resumes at 8, and the remaining " to exit." is copied as the tail.
  std::string out;
  // The first counts the values already used, the second marks the place in the text up to which
  // it has been copied.
  std::size_t next = 0, at = 0;
  while (at < text.size()) {
    const auto mark = text.find("{}", at);
    // Checking for used-up values has to come before values[next++] below, which would otherwise
    // read past the end of the vector. It is also what keeps surplus marks: "{} and {}" with the
    // one value "x" gives "x and {}".
    if (mark == std::string_view::npos || next == values.size()) {
      out.append(text.substr(at));
      break;
    }
    // Only the text is searched, not the output, so a "{}" inside a value would be left as it is
    // and could not use up the next value.
    out.append(text.substr(at, mark - at)).append(values[next++]);
    at = mark + 2;
  }
  // Values without a mark are dropped without notice. The table relies on this: the text of
  // "printer-{}-ready-tip" has no mark, so the name in its key does not show.
  return out;
}

}  // namespace

// Three attempts in a fixed order: the name as given, then its pattern with the values put into
// the table's text, and last the values put back into the pattern itself. The result is a new
// string each time, and an unknown key is not reported: the caller simply gets its own wording
// back.
std::string englishText(const std::string& name) {
  const auto& english = table();
  // The exact match comes first so that a name already written with "{}" gets its text with the
  // marks intact, for a caller that fills them in itself. "rel-mouse-exit-{}-tip" returns "Press
  // {} to exit." here; going through the pattern would put an empty value in place of the mark.
  if (const auto it = english.find(name); it != english.end()) return it->second;
  std::vector<std::string> values;
  const auto pattern = withEmptyPlaceholders(name, values);
  // With no values the pattern equals the name, which was looked up above, so a second search
  // could not succeed. Returning the name also keeps an unclosed brace in it.
  if (values.empty()) return name;
  // Values are matched to marks by position, not by name. "#{2} monitor" is found as "#{}
  // monitor", whose text "Monitor #{}" becomes "Monitor #2". A text that needs its values in
  // another order than its key cannot be expressed this way.
  if (const auto it = english.find(pattern); it != english.end()) return filled(it->second, values);
  // The pattern has exactly one mark for each value, so none is left over: the unknown name "Open
  // {x} now" comes back as "Open x now".
  return filled(pattern, values);
}

}  // namespace tarnwick::standin
