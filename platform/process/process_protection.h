#pragma once
// What a program that holds secrets (passwords, tokens, keys) does first, before any thread
// starts, so that they stay in its memory and nowhere else.
namespace tarnwick::platform::process {

// Keeps this process out of core dumps and out of reach of debuggers and memory readers of
// the same account (its memory holds what the user typed and what the services issued).
void keepOutOfCoreDumps();

// The TLS library writes every connection's secrets to the file that SSLKEYLOGFILE names,
// if set when it starts; this process's setting is dropped, so it never starts with one.
void ignoreTlsKeyLog();

}  // namespace tarnwick::platform::process
