// What the vok_app shared library exports. Its code is compiled with hidden
// visibility, so only what is marked VOK_EXPORT is seen by the host: the
// start routine and the few helpers the host shares with the app library.
// The channel, the host's wire, is built with default visibility instead.
#pragma once

#define VOK_EXPORT __attribute__((visibility("default")))
