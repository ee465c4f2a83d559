/* Result codes and statuses of the module's operations. */
#pragma once
#include <stdint.h>

/* Zero is the sole plain success. Each IMG_E_ value below has its top bit set, so the cast to
   int32_t makes it negative on the usual two's-complement targets: 0x8003D001 becomes -2147233791.
   A test for less than zero therefore catches the failures and lets the positive statuses through. */
#define IMG_OK 0
#define IMG_E_NOMEM ((int32_t)0x8003D001u)
#define IMG_E_NOTAVAIL ((int32_t)0x8003D002u)
#define IMG_E_BADARG ((int32_t)0x8003D003u)
#define IMG_E_BILEVEL ((int32_t)0x8003D004u)
#define IMG_E_REGISTRY ((int32_t)0x8003D005u)
#define IMG_E_NODISPLAYCMAP ((int32_t)0x8003D006u)
/* The numbering has gaps, here from 0x8003D006 to 0x8003D008, so a table cannot be indexed by code
   minus the first code. */
#define IMG_E_NULLIMG ((int32_t)0x8003D008u)
#define IMG_E_UNSUPPORTED ((int32_t)0x8003D00Au)
#define IMG_E_NOTEMPTY ((int32_t)0x8003D00Bu)
#define IMG_E_BADOPT ((int32_t)0x8003D00Cu)
#define IMG_E_BADDATA ((int32_t)0x8003D00Du)
#define IMG_E_CMAPNAME ((int32_t)0x8003D018u)
#define IMG_E_SYSPALETTE ((int32_t)0x8003D019u)
#define IMG_E_BADCMAP ((int32_t)0x8003D01Au)
#define IMG_E_CUBESIZE ((int32_t)0x8003D01Bu)
#define IMG_E_CMAPSIZE ((int32_t)0x8003D01Cu)
#define IMG_E_MODULES_OFF ((int32_t)0x8003D01Eu)
#define IMG_E_NOCODE ((int32_t)0x8003D023u)
#define IMG_E_BADFILTER ((int32_t)0x8003D024u)
#define IMG_E_DIVZERO ((int32_t)0x8003D025u)
#define IMG_E_GIFTIFF_OFF ((int32_t)0x8003D026u)
#define IMG_E_UNKKEY ((int32_t)0x8003D079u)
#define IMG_E_NOVALUE ((int32_t)0x8003D07Au)
#define IMG_E_FLAGVALUE ((int32_t)0x8003D07Bu)
#define IMG_E_BADBOOL ((int32_t)0x8003D07Cu)
#define IMG_E_BADNUM ((int32_t)0x8003D07Du)
#define IMG_E_BADVALUE ((int32_t)0x8003D07Eu)
#define IMG_E_FMTCONFLICT ((int32_t)0x8003D07Fu)
#define IMG_E_NOTMINE ((int32_t)0x8003D081u)
#define IMG_E_NOREADER ((int32_t)0x8003D083u)
#define IMG_E_NOWRITER ((int32_t)0x8003D084u)
#define IMG_E_NODISPLAY ((int32_t)0x8003D086u)
#define IMG_E_SURFACEOFF ((int32_t)0x8003D087u)
#define IMG_E_NEEDSIZE ((int32_t)0x8003D088u)
#define IMG_E_BADTARGET ((int32_t)0x8003D08Au)
/* IMG_RESULT_CODES is a hand-kept list; a code added here reaches the tables built from it only
   with its own X() entry. */
#define IMG_E_BADDEVICE ((int32_t)0x8003D0A1u)

/* Positive statuses: results, not failures. */
#define IMG_S_DIFFERENT ((int32_t)0x3D00E)
/* Same number series as the failures but without the top bit, so it is positive yet not equal to
   IMG_OK; a caller testing for nonzero would take it for a failure. */
#define IMG_S_MISMATCH ((int32_t)0x3D00F)

/* The host's "in use by another process" status, compared after masking. */
#define HOST_S_INUSE ((int32_t)0x8000280Au)
/* Keeps bit 31 and bits 0 to 21 and clears bits 22 to 30, so 0x8040280A masks to 0x8000280A and
   matches HOST_S_INUSE. */
#define HOST_STATUS_MASK 0x803FFFFFu

/* Every failure code of the module, for tables that must cover them all (the host's
 * message texts, tests). */
#define IMG_RESULT_CODES(X) \
  X(IMG_E_NOMEM) X(IMG_E_NOTAVAIL) X(IMG_E_BADARG) X(IMG_E_BILEVEL) X(IMG_E_REGISTRY) \
  X(IMG_E_NODISPLAYCMAP) X(IMG_E_NULLIMG) X(IMG_E_UNSUPPORTED) X(IMG_E_NOTEMPTY) \
  X(IMG_E_BADOPT) X(IMG_E_BADDATA) X(IMG_E_CMAPNAME) X(IMG_E_SYSPALETTE) X(IMG_E_BADCMAP) \
  X(IMG_E_CUBESIZE) X(IMG_E_CMAPSIZE) X(IMG_E_MODULES_OFF) X(IMG_E_NOCODE) \
  X(IMG_E_BADFILTER) X(IMG_E_DIVZERO) X(IMG_E_GIFTIFF_OFF) X(IMG_E_UNKKEY) X(IMG_E_NOVALUE) \
  X(IMG_E_FLAGVALUE) X(IMG_E_BADBOOL) X(IMG_E_BADNUM) X(IMG_E_BADVALUE) X(IMG_E_FMTCONFLICT) \
  X(IMG_E_NOTMINE) X(IMG_E_NOREADER) X(IMG_E_NOWRITER) X(IMG_E_NODISPLAY) \
  X(IMG_E_SURFACEOFF) X(IMG_E_NEEDSIZE) X(IMG_E_BADTARGET) X(IMG_E_BADDEVICE) \
  X(IMG_S_DIFFERENT) X(IMG_S_MISMATCH)
