// <xcb/xkb.h> for C++: the header names a field "explicit", which C++ reserves, so the name is
// renamed while it is read. Clang refuses a macro named after a keyword unless told that it is
// meant.
#pragma once

#include <xcb/xcb.h>
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
