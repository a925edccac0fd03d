/*
 * libkvgpscpl: the "GPS" settings entry, and the functions through which an
 * outside program (a receiver driver that delivers its own data) feeds the
 * GPS engine.
 *
 * Plain C; link with -lkvgpscpl or load the library with dlopen() and look
 * the four functions up by these names.
 *
 * Feeding the engine:
 *   1. AttachToKavrinGPSEngine() finds the engine (starting it when it does
 *      not run) and attaches as one of its clients. It succeeds only while
 *      the engine's selected and running receiver is the one that takes its
 *      data from outside programs; otherwise it answers NULL and leaves
 *      nothing attached.
 *   2. CopyDataToKavrinGPSEngine() hands raw receiver bytes (NMEA sentences
 *      or SiRF binary, as the receiver sends them) to the engine, any number
 *      of times. It returns once the engine has taken them.
 *   3. DetachFromKavrinGPSEngine() detaches and frees the handle.
 * A program may hold several handles. Every function refuses, without
 * touching anything, a handle that this library did not give out or that
 * was detached already.
 */
#ifndef KVGPS_CPL_KVGPSCPL_H_
#define KVGPS_CPL_KVGPSCPL_H_

#include <stdint.h>

#if defined(__GNUC__)
#define KVGPSCPL_EXPORT __attribute__((visibility("default")))
#else
#define KVGPSCPL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Messages of the settings launcher to CPlApplet(). */
#define CPL_INIT 1       /* answers 1 */
#define CPL_GETCOUNT 2   /* answers 1: one item */
#define CPL_INQUIRE 3    /* old-style inquiry: answers 0, fills nothing */
#define CPL_SELECT 4     /* opens the settings applet on its first page; answers 0 */
#define CPL_DBLCLK 5     /* the same as CPL_SELECT */
#define CPL_NEWINQUIRE 8 /* param1 = item, param2 = KVGPS_NEWCPLINFO*; answers 0 */
#define CPL_IDNAME 100   /* answers 1, supplies no name */

/* What CPL_NEWINQUIRE fills for item 0: dwSize, hIcon, szName and szInfo.
 * The rest is left as the caller set it. Texts are UTF-16 with a NUL. */
typedef struct KVGPS_NEWCPLINFO {
  uint32_t dwSize; /* 468 */
  uint32_t dwFlags;
  uint32_t dwHelpContext;
  uint32_t lData;      /* 0 */
  uint32_t hIcon;      /* the library's icon, resource 101, 32 x 32 */
  uint16_t szName[32]; /* "GPS" */
  uint16_t szInfo[64]; /* "GPS" */
  uint16_t szHelpFile[128];
} KVGPS_NEWCPLINFO;

/* The settings launcher's entry point. Unknown messages answer 0. */
KVGPSCPL_EXPORT int32_t CPlApplet(uint32_t parent_window, uint32_t message, intptr_t param1,
                                  intptr_t param2);

/* An attachment to the engine; opaque. */
typedef void* KVGPS_ATTACH_HANDLE;

/* A new attachment, or NULL (no engine program, engine full, or the running
 * receiver does not take data from outside programs). */
KVGPSCPL_EXPORT KVGPS_ATTACH_HANDLE AttachToKavrinGPSEngine(void);

/* Detaches and frees `handle`; does nothing for a handle that is not a live
 * one. */
KVGPSCPL_EXPORT void DetachFromKavrinGPSEngine(KVGPS_ATTACH_HANDLE handle);

/* Hands `size` bytes at `data` to the engine. 1 when the engine took them;
 * 0 for a handle that is not a live one, a NULL `data`, a `size` of 0, more
 * than the engine takes at once (16 MiB), or an engine that refused. */
KVGPSCPL_EXPORT int CopyDataToKavrinGPSEngine(KVGPS_ATTACH_HANDLE handle, uint32_t size,
                                              const void* data);

#ifdef __cplusplus
}
#endif

#endif /* KVGPS_CPL_KVGPSCPL_H_ */
