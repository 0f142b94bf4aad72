/* The values that cross between the UI engine and the core library.
 *
 * The core builds these objects in its own memory and hands them to the engine's post
 * function, which copies them before it returns; the core then frees its copy. A sync call
 * returns its answer in a record of the same layout, which the UI reads and gives back
 * through free_WireSyncReturn. Plain C so that the core, built apart, includes it too. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tw_posted_type {
  TW_POSTED_NULL = 0,
  TW_POSTED_BOOL = 1,
  TW_POSTED_INT32 = 2,
  TW_POSTED_INT64 = 3,
  TW_POSTED_DOUBLE = 4,
  TW_POSTED_STRING = 5,
  TW_POSTED_ARRAY = 6,
  TW_POSTED_TYPED_DATA = 7
} tw_posted_type;

typedef enum tw_typed_data_type {
  TW_TYPED_UINT8 = 0,
  TW_TYPED_INT32 = 1
} tw_typed_data_type;

typedef struct tw_posted_object {
  int32_t type; /* tw_posted_type */
  union {
    bool as_bool;
    int32_t as_int32;
    int64_t as_int64;
    double as_double;
    const char* as_string; /* NUL-terminated UTF-8 */
    struct {
      intptr_t length;
      struct tw_posted_object** values;
    } as_array;
    struct {
      int32_t type; /* tw_typed_data_type */
      intptr_t length; /* in elements */
      const void* values;
    } as_typed_data;
  } value;
} tw_posted_object;

/* Posts `object` to the receive port `port`; false when no such port is open. Safe to call
 * from any thread; the object is copied before the call returns. */
typedef bool (*tw_post_object_fn)(int64_t port, tw_posted_object* object);

/* The answer of a sync call: an array of two values, the payload and a success flag. */
typedef struct WireSyncReturn {
  tw_posted_object value;
} WireSyncReturn;

/* Argument records allocated by the core's run-time exports and filled by the UI. Only the
 * first field is the UI's business; whatever follows belongs to the core. */
typedef struct wire_uint_8_list {
  uint8_t* ptr;
  int32_t len;
} wire_uint_8_list;

typedef struct wire_StringList {
  wire_uint_8_list** ptr;
  int32_t len;
} wire_StringList;

typedef struct wire_int_32_list {
  int32_t* ptr;
  int32_t len;
} wire_int_32_list;

/* A texture the core draws frames into. The texture plugins hand its address to the UI,
 * which passes it to the core; `present` copies one RGBA frame (4 bytes a pixel, `stride`
 * bytes a row, `length` bytes readable at `rgba`) and may be called from any of the core's
 * threads. A frame whose size the buffer does not hold, or larger than any display, is
 * dropped. */
typedef struct tw_texture_output {
  void* context;
  void (*present)(void* context, const uint8_t* rgba, size_t length, int32_t width, int32_t height, int32_t stride);
} tw_texture_output;

#ifdef __cplusplus
}
#endif
