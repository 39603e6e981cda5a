// The USB printing class as mingw-w64's headers declare it: the device interface
// GUID_DEVINTERFACE_USBPRINT and IOCTL_PAR_QUERY_DEVICE_ID, which reads a
// printer's IEEE 1284 id.
#pragma once

// The kernel's headers declare what windows.h would: a driver includes ntddk.h first.
#ifndef _NTDDK_
#include <windows.h>
#endif

#include <ntddpar.h>

// usbprint.h declares the GUID with DEFINE_GUID; defined here as a selectany
// constant, every file that includes this one gets the same single definition
// without INITGUID turning the rest of its GUIDs into definitions as well.
#pragma push_macro("DEFINE_GUID")
#undef DEFINE_GUID
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    EXTERN_C const GUID DECLSPEC_SELECTANY name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#ifdef _NTDDK_
// A driver's include path puts the kernel's usbprint.h first, which has the
// control codes but not the interface GUID; the user-mode one sits one folder up.
#include <../usbprint.h>
#else
#include <usbprint.h>
#endif
#pragma pop_macro("DEFINE_GUID")
