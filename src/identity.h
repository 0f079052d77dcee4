#pragma once

// Where this program listens, which the browser helper, the extension and the packages' texts name too.
inline constexpr const char* SERVER_ADDRESS = "127.0.0.1";
inline constexpr int SERVER_PORT = 7860;

// What a request that names another host is told, before the addresses it may name.
inline constexpr const char* ONLY_THIS_MACHINE = "Only programs on this machine may ask for downloads";
