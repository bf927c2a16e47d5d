// Internal to the Windows boundary: windows.h as every file here takes it, after os/os.h
// (whose LoadLibrary its macro would rename), lean, without the min and max macros, and
// with its LoadLibrary macro taken back so that os::LoadLibrary keeps its name.
#pragma once

#include "os/os.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#ifdef LoadLibrary
#undef LoadLibrary
#endif
