/* Control surface of the stand-in core's incoming connections: simulated clients that connect to
 * this computer, are authorized, chat, copy files and end, as the connection manager sees them.
 * Each sends the app-wide event the core would send; the client list the core answers
 * (cm_get_clients_state, cm_check_clients_length) follows. Client records are JSON objects of
 * the core's client keys; missing keys take a default (a plain remote client asking for access).
 *
 * CORVEXA_STANDIN_CM_SCRIPT (else the saved state's "cm_script"), a JSON list of steps, is played
 * when a connection manager starts (cm_init): {"connect": client}, {"authorize": id}, {"chat": {"id", "text"}},
 * {"file_log": {"transfer" | "remove" | "create_dir" | "rename": record}},
 * {"voice_call": {"id", "incoming"}}, {"disconnect": {"id", "close"}}, and {"wait_ms": n} pauses
 * (at most a minute each) between them. The built-in option
 * "standin-cm-can-elevate" = "Y" lets cm_can_elevate answer true; "standin-cm-refuse-permission"
 * names a permission whose switch the core refuses. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A client connects (or, with a listed id, is reported again); false when not a JSON object. */
bool corvexa_standin_cm_connect(const char* client_json);
/* The listed client is authorized (as by its password). */
void corvexa_standin_cm_authorize(int32_t id);
/* The connection ends; with `close` it is also forgotten. */
void corvexa_standin_cm_disconnect(int32_t id, bool close);
/* The peer of a connection writes a chat message. */
void corvexa_standin_cm_chat(int32_t id, const char* text);
/* A file-log event with one record (or a list, for "transfer") under `key`; false when not JSON. */
bool corvexa_standin_cm_file_log(const char* key, const char* record_json);
/* The peer asks for a voice call (incoming) or the call runs (not incoming). */
void corvexa_standin_cm_voice_call(int32_t id, bool incoming);
/* The peer controlling this computer clicks and moves the mouse now (cm_get_click_time and
 * main_get_mouse_time answer this moment until the next such input). */
void corvexa_standin_cm_remote_input(void);
/* The core offers (or stops offering) elevation. */
void corvexa_standin_cm_show_elevation(bool show);

#ifdef __cplusplus
}
#endif
