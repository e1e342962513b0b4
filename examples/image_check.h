/* The examples' check of a song file before the player sees it: the player
 * trusts the image it is given, a file from outside is checked first. */
#ifndef VUQ_EXAMPLES_IMAGE_CHECK_H
#define VUQ_EXAMPLES_IMAGE_CHECK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the file at path whole into memory from malloc and checks it; the
 * caller frees the bytes. On failure prints why on standard error, prefixed
 * with program, and returns NULL. */
void* LoadSongFile(const char* program, const char* path);

#ifdef __cplusplus
}
#endif

#endif
