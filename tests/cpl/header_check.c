/* The library's header is plain C, and its record has the launcher's size. */
#include "cpl/kvgpscpl.h"

_Static_assert(sizeof(KVGPS_NEWCPLINFO) == 468, "the launcher's information record");
