/* Control surface of the stand-in core, for tests and the demo: script answers, send
 * events and frames, and read back the calls the core received. Look these up with dlsym
 * in the loaded libcorvexa.so. Texts are NUL-terminated UTF-8; JSON where named.
 *
 * The state is saved under CORVEXA_STANDIN_DIR (else a folder beside the library). Left
 * alone, the peer sends 30 frames a second (CORVEXA_STANDIN_FPS); tests call
 * corvexa_standin_reset first, which also makes frames come only when pushed. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The next `times` calls of `call` (a core call name; -1: every call; 0: drop its scripts)
 * answer `plan`: {"value": v}, {"error": {"code", "message", "details"}} (a failed sync
 * call carries the message), or {"raw": envelope} posted (or, for a sync call, returned)
 * exactly as given. In values, {"$bytes": [...]} is a byte array and {"$i32": [...]} an
 * integer array. False when `plan` is not JSON. */
bool corvexa_standin_script(const char* call, const char* plan, int times);

/* The calls received since the last take, as a JSON list of {"call", "mode", "args"};
 * release with corvexa_standin_free. */
char* corvexa_standin_take_calls(void);
void corvexa_standin_free(char* text);

/* Waits until the core's thread has posted everything queued so far. */
void corvexa_standin_flush(void);

/* Sends an app-wide event (a JSON object text) to the streams opened with `stream_id`
 * (the empty text: every app-wide stream). */
void corvexa_standin_emit_event(const char* stream_id, const char* event_json);

/* Session stream items: an event text, the next frame of a display, a cursor, the end. */
void corvexa_standin_session_event(const char* session_id, const char* event_text);
void corvexa_standin_push_frame(const char* session_id, int32_t display);
void corvexa_standin_push_cursor(const char* session_id, const char* cursor_id);
void corvexa_standin_close_session(const char* session_id);
/* A frame notice whose frame is already gone (its size reads 0). */
void corvexa_standin_push_empty_frame(const char* session_id, int32_t display);
/* Frame notices sent and hand-backs (next_rgba) received for a display of a session. */
void corvexa_standin_frame_counts(const char* session_id, int32_t display, int64_t* notices, int64_t* handbacks);
/* The peer's description for the sessions started after it: {"version", "platform", "username",
 * "hostname", "current_display", "displays": [{"x", "y", "width", "height", "scale",
 * "original_width", "original_height", "cursor_embedded"}], "resolutions": [{"width", "height"}],
 * "features", "platform_additions"}; each display gets its own picture of its size, and
 * "switch_display" answers session_switch_display with the first asked display. Also read:
 * "sas_enabled" (bool) and "alternative_codecs" (session_alternative_codecs' answer object).
 * session_change_resolution resizes a display and answers "switch_display";
 * session_toggle_virtual_display plugs virtual displays ("idd_impl" "corvexa_idd" numbers them
 * 1-4, "amyuni_idd" counts them) and answers "sync_platform_additions" and "sync_peer_info";
 * "block-input" and "unblock-input" answer "update_block_input_state"; privacy-mode changes
 * answer "update_privacy_mode"; a voice call request answers "on_voice_call_waiting" and, unless
 * the built-in option "standin-voice-call" is "wait", "on_voice_call_started". Null: one
 * display of the display size. False when the text is neither an object nor null. */
bool corvexa_standin_set_peer_description(const char* description_json);
/* The peer's "cursor_position" and "cursor_id" session events. */
void corvexa_standin_move_cursor(const char* session_id, int32_t x, int32_t y);
void corvexa_standin_select_cursor(const char* session_id, const char* cursor_id);

/* 0: frames only when pushed; > 0: frames a second; < 0: a new frame on each hand-back. */
void corvexa_standin_set_frame_rate(int32_t fps);
void corvexa_standin_set_display_size(int32_t width, int32_t height);

void corvexa_standin_set_app_name(const char* name);
void corvexa_standin_set_buildin_option(const char* key, const char* value);

/* Replaces one section of the saved state (a JSON object or list text) and saves it; the
 * sections "install" (what the installation calls answer) and "downloader" (the update
 * download's script) are described beside their calls. False when `json` is not an object
 * or a list, or the section is unknown or of another type. The log "installs" lists the
 * installation requests received. */
bool corvexa_standin_set_state(const char* section, const char* json);

/* The account server that session_get_audit_server_sync names (its answer is the origin,
 * "/api/audit/" and the type); empty: the account server of the option "api-server". */
void corvexa_standin_set_audit_server(const char* origin);
/* The printers main_get_printer_names lists (a JSON list of texts); false for anything else. */
bool corvexa_standin_set_printer_names(const char* names_json);
/* An "update_quality_status" session event with the given figures (a JSON object whose members
 * go as texts), or with null the figures of the running stream. While a session's toggle
 * "show-quality-monitor" is on, the peer also sends them once a second when it sends frames
 * by itself. False when the text is neither an object nor null. */
bool corvexa_standin_quality_status(const char* session_id, const char* figures_json);

/* Adds a peer to the discovered peers (a Peer JSON object text). */
void corvexa_standin_add_lan_peer(const char* peer_json);

/* Number of sync records handed out and not yet freed. */
int64_t corvexa_standin_live_sync_returns(void);
/* Number of argument records made by the run-time exports and not yet taken over by a call. */
int64_t corvexa_standin_live_argument_records(void);

/* Built-in options also carry the stand-in's own settings: "is_incoming_only" and the other
 * build switches read "Y" as on, "fixed:" + key marks an option fixed, "cm:hide_cm" answers
 * the connection manager's setting, "onlines" lists the peers that are online (commas), and
 * "standin-2fa-code" is the code main_verify2fa takes (default "123456"). A screenshot taken
 * with session_take_screenshot is written by session_handle_screenshot "0:" + path as a PNG of
 * the display's picture (a Windows path maps into the system tree); an unwritable path answers
 * the error text. */

/* Copies of file-transfer sessions: -1 (after a reset) runs each to its end at once; 0 moves
 * them only through corvexa_standin_step_file_jobs; a positive pace steps them every that many
 * milliseconds. Each step moves a running copy by `chunk_bytes` (> 0; otherwise unchanged)
 * or asks its next overwrite question. The built-in option "standin-one-way-file-transfer"
 * ("upload" or "download") makes the peer refuse copies in that direction. */
void corvexa_standin_set_file_pace(int32_t pace, int64_t chunk_bytes);
/* Steps every running copy `steps` times on the core's thread; the number of copies left. */
int32_t corvexa_standin_step_file_jobs(int32_t steps);

/* A "tarnwick_file_clipboard" session event: the copied-file clipboard's state ("receiving",
 * "ready", "sending", "sent", "failed", "cancelled") and percentage (-1: none). */
void corvexa_standin_file_clipboard(const char* session_id, const char* state, int32_t percent);
/* What the peer draws of the session's control: "MOUSE: x,y[ BUTTON DOWN]" and a line of the
 * last keys ("KEYS: A B ENTER"); release with corvexa_standin_free. The built-in option
 * "standin-recovery-status" scripts the status that answers "tarnwick-authorized-reconnect"
 * ("started" by default, then a new description and frame; "none" sends no status, "silent"
 * no answer). */
char* corvexa_standin_control_marks(const char* session_id);

/* Forgets all state in memory, and reads the state folder (CORVEXA_STANDIN_DIR) again; with `wipe_disk` the saved state too. */
void corvexa_standin_reset(bool wipe_disk);

#ifdef __cplusplus
}
#endif
