/* The check behind LoadSongFile, through the C validator. */
#include "image_check.h"

#include <stdio.h>
#include <stdlib.h>

#include <vuq/vuq.h>

/* The file's bytes, or NULL with size 0 when it cannot be read whole. */
static unsigned char* ReadWhole(FILE* file, long* size) {
    *size = 0;
    /* The order matters: seeking to the end makes ftell give the length, and the last seek rewinds
       so that reading starts at byte 0. An empty file (0) and a failed ftell (-1) both stop here,
       so malloc gets a positive size. */
    if (fseek(file, 0, SEEK_END) != 0 || (*size = ftell(file)) <= 0 || fseek(file, 0, SEEK_SET) != 0) return NULL;
    unsigned char* bytes = malloc((size_t)*size);
    if (bytes != NULL && fread(bytes, 1, (size_t)*size, file) == (size_t)*size) return bytes;
    /* Reached after a failed malloc or a short read; free accepts the null pointer of the first
       case. */
    free(bytes);
    return NULL;
}

void* LoadSongFile(const char* program, const char* path) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        fprintf(stderr, "%s: %s: cannot open\n", program, path);
        return NULL;
    }
    long size = 0;
    unsigned char* bytes = ReadWhole(file, &size);
    fclose(file);
    if (bytes == NULL) {
        fprintf(stderr, "%s: %s: cannot read\n", program, path);
        return NULL;
    }
    char fault[256];
    if (!VuqValidate(bytes, (size_t)size, fault, sizeof fault)) {
        fprintf(stderr, "%s: %s: %s\n", program, path, fault);
        free(bytes);
        return NULL;
    }
    return bytes;
}
