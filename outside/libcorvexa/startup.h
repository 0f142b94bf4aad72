#pragma once
// The core's start-up exports, as the viewer runner loads them by name.
//
// This stand-in answers from its environment, so that tests and the demo can play
// every case the runner knows:
//   TARNWICK_CORE_HANDLES_COMMAND_LINE=1  the core took the command line (null result)
//   TARNWICK_CORE_RETURN_ARGS             strings handed back, separated by line feeds
//   TARNWICK_CORE_DISABLE_INSTALLATION=1  installation is switched off
//   TARNWICK_CORE_APP_NAME                the application name (default "TarnwickTechnician")
//   TARNWICK_CORE_APP_NAME_FAILS=1        the name query reports failure
#include <stdint.h>

#if defined(__GNUC__)
#define CORVEXA_EXPORT __attribute__((visibility("default")))
#else
#define CORVEXA_EXPORT
#endif

extern "C" {
// Reads the process's command line itself. Null: the core has handled it and the
// program must stop. Otherwise `*count` strings to release with free_c_args.
CORVEXA_EXPORT char** corvexa_core_main_args(int32_t* count);
CORVEXA_EXPORT void free_c_args(char** args, int32_t count);
CORVEXA_EXPORT int32_t corvexa_is_disable_installation(void);
// Writes the NUL-terminated UTF-16 name into `buffer` (at most `capacity` units);
// 0 on success.
CORVEXA_EXPORT int32_t get_corvexa_app_name(char16_t* buffer, int32_t capacity);
}
