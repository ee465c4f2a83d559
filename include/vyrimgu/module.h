/* What the host reads after loading the module: the information block that mcn_main returns,
 * the module descriptor it points to, and the version record tkvercn1 copies. */
#pragma once
#include <stdint.h>

#define MODULE_INFO_MAGIC 0xB0BDEBEDu
#define MODULE_INFO_TITLE "VYR_Image_Information="
#define MODULE_DESCRIPTOR_COUNT 8

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t (*module_init_fn)(void);

typedef struct module_descriptor {
  uint32_t tag;            /* 0xFFFF0000 */
  uint32_t word4;          /* 1024 */
  uint32_t word8;          /* 1024 */
  char name[8];            /* "vyrimgu " */
  uint32_t word20;         /* 0 */
  module_init_fn init;     /* module_init */
  uint32_t word28;         /* 1 */
  uint32_t host_words[2];  /* the host's own */
  uint32_t word40;         /* 15 */
  uint32_t word44;         /* 0 */
} module_descriptor;

typedef struct module_info {
  char title[24];          /* "VYR_Image_Information=", NUL, zero-filled */
  uint32_t magic;          /* MODULE_INFO_MAGIC */
  uint32_t word28;         /* 8 */
  char release[6];         /* "1.00" */
  char version[20];        /* release + maintenance and build designation */
  char build_date[26];     /* "Mmm dd yyyy" */
  const module_descriptor* const* descriptors; /* MODULE_DESCRIPTOR_COUNT slots */
  const char* rights;
  char tail[4];            /* "001" */
} module_info;

/* 26 words; every text NUL-terminated. */
typedef struct version_record {
  const char* full_version;
  const char* branch;
  const char* empty2;
  uint32_t build_moment;   /* seconds since 1970-01-01 00:00 UTC */
  const char* base;        /* "base" */
  const char* ident5;      /* scrambled build identification */
  const char* image;       /* "image" */
  const char* ident7;
  const char* empty8;
  const char* version_word;/* "version" */
  const char* colons;      /* "::" */
  const char* empty11;
  const char* hotfix;      /* "VYR_VERSION_HOTFIX_NUMBER=" + 39 blanks */
  const char* ident13;
  const char* zodevu;      /* "ZODEVU_RAZAR_UDURIDAZORO=" + 40 blanks */
  const char* platform;
  const char* build_time;  /* "Www Mmm dd hh:mm:ss TZ yyyy" */
  uint32_t zero[9];
} version_record;

/* The first two entry points are exported by the module's shared object. */
const module_info* mcn_main(const void* host_tables, uint32_t module_handle);
void tkvercn1(void* out);

#ifdef __cplusplus
}
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#include <stddef.h>
#ifdef __cplusplus
static_assert(sizeof(module_info) == 96, "module_info is 96 bytes");
static_assert(offsetof(module_info, release) == 32, "release");
static_assert(offsetof(module_info, version) == 38, "version");
static_assert(offsetof(module_info, build_date) == 58, "build date");
static_assert(offsetof(module_info, descriptors) == 84, "descriptor list");
static_assert(offsetof(module_info, tail) == 92, "tail");
static_assert(sizeof(module_descriptor) == 48, "descriptor is 48 bytes");
static_assert(offsetof(module_descriptor, init) == 24, "init");
static_assert(sizeof(version_record) == 104, "version record is 104 bytes");
#endif
#endif
