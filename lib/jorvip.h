/*
 * libjorvip: where an IPv4 address is located, from a JorvIP database file.
 *
 * A handle holds one database in memory. Any number of threads may look up
 * through one handle at once, without locks; jorvip_reload switches the
 * handle to a new file while they do (lookups that run during the switch
 * finish on the old database, which is freed when the last of them ends).
 * Results are copied into storage the caller owns, so nothing a caller
 * holds refers to a database that a reload has freed.
 *
 * Every function that can fail returns JORVIP_OK (0) or an error code;
 * jorvip_strerror tells what a code means. Lookups answer with a status:
 * JORVIP_FOUND, JORVIP_NOT_FOUND (a sound address in no range, or in
 * the database's version record, which names no location) or
 * JORVIP_INVALID (not a complete dotted address of four decimal parts
 * 0-255; host names included: resolving them is the caller's business).
 *
 * Plain C (C89 and later) and C++. Link with `pkg-config --libs jorvip`.
 */
#ifndef JORVIP_H
#define JORVIP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(JORVIP_BUILDING_LIBRARY) && defined(__GNUC__)
#define JORVIP_API __attribute__((visibility("default")))
#else
#define JORVIP_API
#endif

#define JORVIP_VERSION_MAJOR 1
#define JORVIP_VERSION_MINOR 0
#define JORVIP_VERSION_PATCH 0

/* Return codes. */
#define JORVIP_OK 0
#define JORVIP_ERROR_INVALID_ARGUMENT 1 /* a null pointer where one is needed */
#define JORVIP_ERROR_FILE_MISSING 2     /* no such file */
#define JORVIP_ERROR_FILE_UNREADABLE 3  /* it could not be opened or read; errno tells why */
#define JORVIP_ERROR_IS_DIRECTORY 4
#define JORVIP_ERROR_NOT_REGULAR_FILE 5 /* a FIFO, a device, a socket */
#define JORVIP_ERROR_TOO_LARGE 6        /* larger than 64 MiB, more than the format can address */
#define JORVIP_ERROR_TOO_SHORT 7        /* shorter than the 8-byte header */
#define JORVIP_ERROR_NO_RECORDS 8       /* the header's index lies outside the file */
#define JORVIP_ERROR_DAMAGED 9          /* offsets outside the file or into other data, texts without an end */
#define JORVIP_ERROR_OUT_OF_MEMORY 10
#define JORVIP_ERROR_NO_FILE 11         /* reloading a handle opened from memory without naming a file */

/* Lookup statuses. */
#define JORVIP_FOUND 0
#define JORVIP_NOT_FOUND 1
#define JORVIP_INVALID 2
/* A host name that did not resolve: the code of jorvip-cli's "unresolved";
 * never an answer of this library, which resolves no names. */
#define JORVIP_UNRESOLVED 3

/* Sizes of the text fields, each with its terminating NUL. A GBK text holds
 * at most 255 bytes; in UTF-8 each of its bytes takes at most three. */
#define JORVIP_GBK_SIZE 256
#define JORVIP_UTF8_SIZE 768
/* Room for a dotted address and its NUL. */
#define JORVIP_ADDRESS_SIZE 16

typedef struct jorvip_db jorvip_db;

/* One answer. Addresses are in host order (1.2.3.4 is 0x01020304). */
typedef struct jorvip_result {
    int status;       /* JORVIP_FOUND, JORVIP_NOT_FOUND or JORVIP_INVALID */
    uint32_t address; /* the address looked up; 0 when invalid */
    uint32_t start;   /* the range that holds it; 0 unless found */
    uint32_t end;
    /* The location texts, NUL-terminated; empty unless found. UTF-8 (bytes
     * that are not GBK become U+FFFD) and the GBK bytes as stored. */
    char country[JORVIP_UTF8_SIZE];
    char area[JORVIP_UTF8_SIZE];
    char country_gbk[JORVIP_GBK_SIZE];
    char area_gbk[JORVIP_GBK_SIZE];
} jorvip_result;

typedef struct jorvip_info {
    uint32_t records; /* records in the file, the version record included */
    char date[11];    /* "YYYY-MM-DD" of the version record, or "" when it has no sound date */
    char version[8];  /* "Jorv" when the version record names it, or "" */
} jorvip_info;

/* The library's version, "MAJOR.MINOR.PATCH". */
JORVIP_API const char *jorvip_lib_version(void);

/* Reads, verifies and prepares a database file (at most 64 MiB). A file
 * whose ranges are out of order, or whose texts are not all GBK, is used
 * as it stands; a damaged one is refused. On success *db is a new handle,
 * to be closed with jorvip_close; otherwise *db is NULL. */
JORVIP_API int jorvip_open(const char *path, jorvip_db **db);
/* The same from bytes in memory, which are copied: the caller may free them. */
JORVIP_API int jorvip_open_memory(const void *bytes, size_t size, jorvip_db **db);
/* Frees the handle. No other call on it may be running or follow. */
JORVIP_API void jorvip_close(jorvip_db *db);

/* Looks up a host-order address. */
JORVIP_API int jorvip_lookup(jorvip_db *db, uint32_t address, jorvip_result *result);
/* Looks up a NUL-terminated text: a complete dotted address, blanks around
 * it allowed; anything else answers JORVIP_INVALID. */
JORVIP_API int jorvip_lookup_text(jorvip_db *db, const char *text, jorvip_result *result);
/* The same for `length` bytes that need no NUL. */
JORVIP_API int jorvip_lookup_text_n(jorvip_db *db, const char *text, size_t length, jorvip_result *result);

/* Record count, date and version of the handle's current database. */
JORVIP_API int jorvip_get_info(jorvip_db *db, jorvip_info *info);

/* Switches the handle to the file at `path` (NULL: the file it was opened
 * from, read again). Safe while other threads look up; returns once no
 * lookup can still read the old database. On failure the handle keeps the
 * database it had. */
JORVIP_API int jorvip_reload(jorvip_db *db, const char *path);
/* Switches the handle to a database in memory (copied). */
JORVIP_API int jorvip_reload_memory(jorvip_db *db, const void *bytes, size_t size);
/* Reloads only when the file at the handle's path is no longer the one it
 * read (renamed over, rewritten); *reloaded (may be NULL) tells whether it
 * did. For a service that polls its file. */
JORVIP_API int jorvip_reload_if_changed(jorvip_db *db, int *reloaded);

/* A short English text for a return code, e.g. "no such file". */
JORVIP_API const char *jorvip_strerror(int code);
/* "found", "not_found", "invalid" or "unresolved": the status words of
 * jorvip-cli --json. */
JORVIP_API const char *jorvip_status_name(int status);
/* Writes the dotted text of a host-order address into `out` (at least
 * JORVIP_ADDRESS_SIZE bytes) and returns `out`. */
JORVIP_API char *jorvip_format_address(uint32_t address, char *out);

#ifdef __cplusplus
}
#endif

#endif /* JORVIP_H */
